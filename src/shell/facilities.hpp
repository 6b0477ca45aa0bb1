#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lib/app_config.hpp"
#include "shell/access_policy.hpp"
#include "shell/json.hpp"

namespace mk::shell {

class EventFacility;

// What the window backend does for the facility calls; every call arrives on
// the window's own thread.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  // Read-only facts: title, inner_size, is_focused, scale_factor, …; none
  // when the backend cannot answer that query.
  virtual std::optional<Json> query(std::string_view what) = 0;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual std::expected<void, std::string> restart() = 0;
};

// Runs one admitted facility call ("plugin:AREA|COMMAND"). The access check
// happens here too, so no path reaches a facility unchecked.
class Facilities {
 public:
  Facilities(const AppConfig& config, const AccessPolicy& policy, EventFacility& events,
             WindowBackend& window);

  std::expected<Json, std::string> call(std::string_view name, const Json& args,
                                        std::string_view window, std::string_view origin);

 private:
  const AppConfig& config_;
  const AccessPolicy& policy_;
  EventFacility& events_;
  WindowBackend& window_;
};

}  // namespace mk::shell
