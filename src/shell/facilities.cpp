/*
 * Routes a page call to the handler of its area once the access policy has admitted it. The
 * built-in areas share one function whose outcome is settled on the reply by a small wrapper,
 * while handlers registered with add receive the reply slot and answer it themselves. The
 * configuration, policy, event facility and window are held by reference and must outlive this
 * object.
 */
#include "shell/facilities.hpp"

#include "platform/process.hpp"
#include "shell/event_facility.hpp"

namespace mk::shell {
std::string not_provided_text(std::string_view call) {
  return std::string(call) + " is not provided by this launcher";
}

Facilities::Facilities(const ShellConfig& config, const AccessPolicy& policy, EventFacility& events,
                       WindowBackend& window, RestartTarget restart)
    : config_(config),
      policy_(policy),
      events_(events),
      window_(window),
      restart_(std::move(restart)) {
  // Each wrapper keeps its own copy of the area name, since the call it receives has no separate
  // field for it.
  for (const char* area : {"event", "window", "app", "opener", "process"}) {
    areas_.emplace(
        area, [this, area = std::string(area)](const FacilityCall& call, const ReplySlot& reply) {
          reply.settle(builtin(area, call));
        });
  }
}

// Replaces an existing handler, so adding a built-in area's name takes over all its commands, with
// no fallback to the built-in ones.
void Facilities::add(std::string area, FacilityHandler handler) {
  areas_.insert_or_assign(std::move(area), std::move(handler));
}

void Facilities::call(std::string_view name, const Json& args, std::string_view window,
                      std::string_view origin, const ReplySlot& reply) {
  if (auto admitted = policy_.admit(name, window, origin); !admitted) {
    reply.fail(admitted.error());
    return;
  }
  const std::string_view prefix = "plugin:";
  const std::string_view rest = name.substr(prefix.size());
  // For "plugin:window|close" the rest is "window|close" and the bar is at 6, giving area "window"
  // and command "close". Without a bar the whole rest is the area and the command is empty.
  const std::size_t bar = rest.find('|');
  const std::string_view area = rest.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
  auto handler = areas_.find(area);
  if (handler == areas_.end()) {
    reply.fail(not_provided_text(name));
    return;
  }
  const FacilityArgs typed(args, command);
  // The call holds views and a reference to the local `typed`, so a handler that answers later
  // must first copy what it needs.
  handler->second(FacilityCall{.name = name, .command = command, .args = typed}, reply);
}

Outcome Facilities::builtin(std::string_view area, const FacilityCall& call) {
  const std::string_view command = call.command;
  const FacilityArgs& args = call.args;
  if (area == "event") {
    // Read before the command is looked at: listen and unlisten need a valid event name as well.
    auto event = args.text("event");
    if (!event) return failure(event.error());
    if (auto checked = check_event_name(*event); !checked) return failure(checked.error());
    if (command == "listen") {
      // Listeners live in the page; the answer is the identity it chose.
      return args.value("handler");
    }
    if (command == "unlisten") return Json(nullptr);
    // No target is read for emit_to, so it goes out exactly as emit does.
    if (command == "emit" || command == "emit_to") {
      if (auto sent = events_.send(*event, args.value("payload")); !sent) {
        return failure(sent.error());
      }
      return Json(nullptr);
    }
  } else if (area == "window") {
    if (command == "minimize") {
      window_.minimize();
      return Json(nullptr);
    }
    if (command == "close") {
      window_.close();
      return Json(nullptr);
    }
    if (command == "start_dragging") {
      window_.start_dragging();
      return Json(nullptr);
    }
    // The window is not resizable, so the maximize toggle leaves it as it is.
    if (command == "internal_toggle_maximize") return Json(nullptr);
    // Without a configured window front() would have nothing to return, so the facts stay empty
    // and the query ends in the not-provided answer below.
    const auto facts = config_.windows.empty() ? std::nullopt : window_.facts();
    if (facts) {
      if (auto fact = answer_window_query(command, *facts, config_.windows.front())) return *fact;
    }
  } else if (area == "app") {
    if (command == "name") return Json(config_.product_name);
    if (command == "version") return Json(config_.version);
    if (command == "identifier") return Json(config_.identifier);
    if (command == "shell_version") return Json(config_.version);
    if (command == "supports_multiple_windows") return Json(false);
  } else if (area == "opener" && command == "open_url") {
    auto url = args.text("url");
    if (!url) return failure(url.error());
    // The policy must pass the address before the window backend is asked to open it.
    if (auto allowed = policy_.check_open_url(*url); !allowed) return failure(allowed.error());
    if (auto opened = window_.open_url(*url); !opened) return failure(opened.error());
    return Json(nullptr);
  } else if (area == "process" && command == "restart") {
    if (restart_.executable.empty()) return failure("cannot find the launcher's executable");
    // Returns only when the new process could not be started.
    auto restarted = platform::replace_process(restart_.executable, restart_.arguments);
    return failure("failed to restart: " + restarted.error());
  }
  // Reached when the area is known but none of its branches answered the command.
  return failure(not_provided_text(call.name));
}

}  // namespace mk::shell
