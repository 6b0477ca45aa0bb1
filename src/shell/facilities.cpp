#include "shell/facilities.hpp"

#include "shell/event_facility.hpp"

namespace mk::shell {
namespace {

std::expected<std::string, std::string> string_arg(const Json& args, const char* key,
                                                   std::string_view call) {
  auto found = args.is_object() ? args.find(key) : args.end();
  if (found == args.end() || !found->is_string()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                           std::string(call) + "`: expected a string");
  }
  return found->get<std::string>();
}

std::string not_provided(std::string_view call) {
  return std::string(call) + " is not provided by this launcher";
}

}  // namespace

Facilities::Facilities(const AppConfig& config, const AccessPolicy& policy, EventFacility& events,
                       WindowBackend& window)
    : config_(config), policy_(policy), events_(events), window_(window) {}

std::expected<Json, std::string> Facilities::call(std::string_view name, const Json& args,
                                                  std::string_view window,
                                                  std::string_view origin) {
  if (auto admitted = policy_.admit(name, window, origin); !admitted) {
    return std::unexpected(admitted.error());
  }
  const std::string_view prefix = "plugin:";
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t bar = rest.find('|');
  const std::string_view area = rest.substr(0, bar);
  const std::string_view command = rest.substr(bar + 1);

  if (area == "event") {
    auto event = string_arg(args, "event", name);
    if (!event) return std::unexpected(event.error());
    if (!valid_event_name(*event)) {
      return std::unexpected("invalid event name: " + *event);
    }
    if (command == "listen") {
      // Listeners live in the page; the answer is the identity it chose.
      auto handler = args.find("handler");
      return handler != args.end() ? *handler : Json(nullptr);
    }
    if (command == "unlisten") return Json(nullptr);
    if (command == "emit" || command == "emit_to") {
      auto payload = args.find("payload");
      auto sent = events_.send(*event, payload != args.end() ? *payload : Json(nullptr));
      if (!sent) return std::unexpected(sent.error());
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
    if (auto fact = window_.query(command)) return *fact;
  } else if (area == "app") {
    if (command == "name") return Json(config_.product_name);
    if (command == "version") return Json(config_.version);
    if (command == "identifier") return Json(config_.identifier);
    if (command == "shell_version") return Json(config_.version);
    if (command == "supports_multiple_windows") return Json(false);
  } else if (area == "opener" && command == "open_url") {
    auto url = string_arg(args, "url", name);
    if (!url) return std::unexpected(url.error());
    if (auto allowed = policy_.check_open_url(*url); !allowed) {
      return std::unexpected(allowed.error());
    }
    if (auto opened = window_.open_url(*url); !opened) return std::unexpected(opened.error());
    return Json(nullptr);
  } else if (area == "process" && command == "restart") {
    if (auto restarted = window_.restart(); !restarted) {
      return std::unexpected(restarted.error());
    }
    return Json(nullptr);
  }
  return std::unexpected(not_provided(name));
}

}  // namespace mk::shell
