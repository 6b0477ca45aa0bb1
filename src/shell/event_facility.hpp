#pragma once

#include <string>
#include <string_view>

#include "base/events.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace mk::shell {

// Event names are ASCII letters, digits and '-', '/', ':', '_'; the failure
// names the rule and the name.
[[nodiscard]] Result<> check_event_name(std::string_view name);

// Broadcasts named events to every listener the page has registered. Safe to use
// from any thread.
class EventFacility : public EventSink {
 public:
  // Checks the name, encodes {"event":name,"payload":payload} and hands it on.
  [[nodiscard]] Result<> send(std::string_view name, const Json& payload) final;

 protected:
  // Delivers one encoded event object; the backend decides how it reaches the page.
  [[nodiscard]] virtual Result<> deliver(std::string_view name, std::string event_json) = 0;
};

}  // namespace mk::shell
