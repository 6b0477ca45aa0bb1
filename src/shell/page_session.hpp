#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_server.hpp"
#include "shell/event_batcher.hpp"
#include "shell/host.hpp"
#include "shell/navigation.hpp"
#include "shell/options.hpp"
#include "shell/page_address.hpp"
#include "shell/renderer_watch.hpp"
#include "shell/window.hpp"

namespace mk::shell {

// The page in one window, whatever the toolkit: what it is served, which scripts it
// gets, its calls and their answers, its events, and where it may navigate. A backend
// reports what its web view does; everything decided about it is decided here.
class PageSession {
 public:
  // Gets the reply envelope of one call, on the window's thread.
  using Answer = std::function<void(const std::string& envelope)>;

  PageSession(const ShellConfig& config, std::span<const CommandEntry> commands,
              const AssetTable& assets, const ShellOptions& options, Window& window,
              Dispatcher::Pools pools = {});
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  const ShellConfig& config() const { return config_; }
  const WindowConfig& window_config() const { return config_.windows.front(); }
  const PageAddress& address() const { return address_; }
  Host& host() { return host_; }
  // Where the native side's events for this page go.
  EventSink& events() { return events_; }

  // The address the window opens with.
  std::string start_address() const { return address_.entry(window_config().url); }
  // The bridge, and the relay for the window's channel: both for the page's own
  // documents in the main frame only.
  std::string bridge_script() const;
  std::string relay_script() const;

  // A request of the web view: answered from the page's files when it is one of the
  // page's addresses, else none.
  std::optional<ServedFile> serve(std::string_view uri) const;

  // One call of the page with its own reply handle (PageChannel::call_with_reply), from
  // the document at `sender`.
  void call(std::string_view message, std::string_view sender, Answer answer);
  // One message of the relay (PageChannel::messages), {"id":N,"message":CALL}, from the
  // document at `sender`; anything else is dropped. The reply goes back as a message.
  void receive(std::string_view message, std::string_view sender);

  // Whether the web view may go where it is about to; a link the player followed
  // elsewhere is opened in the system's browser.
  bool navigate(const NavigationAttempt& attempt);

  // What the web view told of the page's renderer, and what the window does about it
  // (RendererWatch: the same restores and the same giving up on every system). Every call
  // or message of the page's tells that its renderer answers, without a backend's word.
  RendererVerdict renderer_ended();
  RendererVerdict renderer_unresponsive();
  void renderer_answered();

  // Events reach the page between these two: once the web view can take them, until the
  // window is gone.
  void opened() { events_.open(); }
  void closed() { events_.close(); }

 private:
  void deliver_events(const std::string& batch);

  const ShellConfig& config_;
  Window& window_;
  PageAddress address_;
  AssetServer assets_;
  EventBatcher events_;
  Host host_;
  RendererWatch renderer_;
};

}  // namespace mk::shell
