#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace mk::shell {

// Event names are ASCII letters, digits and '-', '/', ':', '_'.
bool valid_event_name(std::string_view name);

// Broadcasts named events to every listener the page has registered. Safe to use
// from any thread.
class EventFacility {
 public:
  virtual ~EventFacility() = default;

  // Checks the name, encodes {"event":name,"payload":payload} and hands it on.
  std::expected<void, std::string> send(std::string_view name, const Json& payload);

 protected:
  // Delivers one encoded event object; the backend decides how it reaches the page.
  virtual std::expected<void, std::string> deliver(std::string_view name,
                                                   std::string event_json) = 0;
};

}  // namespace mk::shell
