#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/access_policy.hpp"
#include "shell/arguments.hpp"
#include "shell/config.hpp"
#include "shell/reply.hpp"
#include "shell/window_facts.hpp"

namespace mk::shell {

class EventFacility;

// The window operations behind the facility calls; every call arrives on the
// window's own thread.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  // What the window is now, the window queries' answers; none without a window.
  virtual std::optional<WindowFacts> facts() = 0;
  // Opens an address the opener's rules allowed in the system's browser.
  [[nodiscard]] virtual Result<> open_url(const std::string& url) = 0;
};

// What a restart starts: the launcher's executable as its install folder names it
// (after an update that is the new one, whatever this process was started from),
// with the arguments this process was given. No executable: no restart.
struct RestartTarget {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

// One admitted facility call.
struct FacilityCall {
  std::string_view name;     // "plugin:AREA|COMMAND"
  std::string_view command;  // COMMAND
  const FacilityArgs& args;  // read by type; refusals name COMMAND
};

// Answers the call exactly once through `reply`, at once on the window thread or
// later from a worker (long work must not hold the window thread).
using FacilityHandler = std::function<void(const FacilityCall& call, const ReplySlot& reply)>;

// The facility calls ("plugin:AREA|COMMAND") by area. The built-in areas are
// event, window, app, opener and process; more are added with `add`.
class Facilities {
 public:
  Facilities(const ShellConfig& config, const AccessPolicy& policy, EventFacility& events,
             WindowBackend& window, RestartTarget restart = {});

  // Takes over AREA: every call "plugin:AREA|…" goes to `handler`.
  void add(std::string area, FacilityHandler handler);

  // Runs the admit check and then the area's handler; exactly one answer goes to `reply`.
  void call(std::string_view name, const Json& args, std::string_view window,
            std::string_view origin, const ReplySlot& reply);

 private:
  [[nodiscard]] Outcome builtin(std::string_view area, const FacilityCall& call);

  const ShellConfig& config_;
  const AccessPolicy& policy_;
  EventFacility& events_;
  WindowBackend& window_;
  RestartTarget restart_;
  std::map<std::string, FacilityHandler, std::less<>> areas_;
};

// "plugin:AREA|COMMAND is not provided by this launcher".
std::string not_provided_text(std::string_view call);

}  // namespace mk::shell
