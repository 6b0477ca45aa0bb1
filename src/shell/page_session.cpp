/*
 * Joins one window to the command host. The page's calls enter through call or receive, run in
 * host_, and come back through a ReplySlot whose sink posts the finished envelope to the window.
 * Events take their own path: events_ hands over batches, which deliver_events wraps in the form
 * the window's channel takes. Serving and navigation are both judged against address_, read from
 * the window once at construction.
 */
#include "shell/page_session.hpp"

#include "base/log.hpp"
#include "shell/bridge_script.hpp"

namespace mk::shell {

// Members are built in the order the class declares them, not the order written here: host_ takes
// address_.origin() and events_, so both must stay declared ahead of it.
PageSession::PageSession(const ShellConfig& config, std::span<const CommandEntry> commands,
                         const AssetTable& assets, const ShellOptions& options, Window& window,
                         Dispatcher::Pools pools)
    : config_(config),
      window_(window),
      address_(window.page_origin()),
      assets_(assets, config.csp),
      events_([&window](std::function<void()> task) { window.post(std::move(task)); },
              [this](const std::string& batch) { deliver_events(batch); }),
      host_(config, address_.origin(), commands, events_, window, pools,
            RestartTarget{.executable = options.executable, .arguments = options.arguments}) {
  if (options.extend) options.extend(host_);
}

std::string PageSession::bridge_script() const {
  return shell::bridge_script(config_.global_script_interface);
}

std::string PageSession::relay_script() const {
  return window_.channel() == PageChannel::messages ? webview2_relay_script(window_.page_origin())
                                                    : webkit_relay_script();
}

std::optional<ServedFile> PageSession::serve(std::string_view uri) const {
  if (!address_.contains(uri)) return std::nullopt;
  return assets_.serve(address_.path_of(uri));
}

void PageSession::call(std::string_view message, std::string_view sender, Answer answer) {
  renderer_answered();
  // Answers exactly once, always on the window's thread.
  ReplySlot slot([this, answer = std::move(answer)](bool ok, const std::string& encoded) {
    // The envelope is encoded on the answering thread; the posted task carries only finished text.
    window_.post([answer, envelope = dump_json(reply_envelope(ok, encoded))] { answer(envelope); });
  });
  host_.handle(message, Caller{.window = window_config().label, .origin = origin_of(sender)}, slot);
}

void PageSession::receive(std::string_view message, std::string_view sender) {
  renderer_answered();
  Json call = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse yields a discarded value, which is no object, so it is dropped here
  // too. Without an integer id there is nothing to address a reply to.
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer() ||
      !call.contains("message")) {
    return;
  }
  const auto id = call["id"].get<std::int64_t>();
  ReplySlot slot([this, id](bool ok, const std::string& encoded) {
    // Call 7 answered with the value 3 goes back as {"id":7,"reply":{"ok":true,"value":3}}.
    std::string reply = dump_json(Json{{"id", id}, {"reply", reply_envelope(ok, encoded)}});
    window_.post([this, reply = std::move(reply)] { window_.deliver(reply); });
  });
  host_.handle_read(std::move(call["message"]),
                    Caller{.window = window_config().label, .origin = origin_of(sender)}, slot);
}

bool PageSession::navigate(const NavigationAttempt& attempt) {
  switch (decide_navigation(attempt, address_, host_.policy())) {
    case NavigationVerdict::allow:
      return true;
    case NavigationVerdict::open_outside:
      // Whether the system's browser came up is the player's to see: the window stays.
      (void)window_.open_url(std::string(attempt.uri));
      return false;
    case NavigationVerdict::refuse:
      return false;
  }
  // Reached only by a value outside the enumerators, which is refused as well.
  return false;
}

RendererVerdict PageSession::renderer_ended() {
  return renderer_.ended(RendererWatch::Clock::now());
}

RendererVerdict PageSession::renderer_unresponsive() {
  return renderer_.unresponsive();
}

void PageSession::renderer_answered() {
  if (renderer_.answered()) logging::info("window", "the page's renderer answers again");
}

void PageSession::deliver_events(const std::string& batch) {
  if (window_.channel() == PageChannel::messages) {
    window_.deliver(R"({"events":)" + batch + "}");
  } else {
    // The batch is spliced in as source text, so it must already be JSON; the && skips it in a
    // document without the bridge object.
    window_.deliver("window.__MK_INTERNALS__&&window.__MK_INTERNALS__.dispatch(" + batch + ");");
  }
}

}  // namespace mk::shell
