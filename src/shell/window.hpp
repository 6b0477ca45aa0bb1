#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/config.hpp"
#include "shell/facilities.hpp"

namespace mk::shell {

class PageSession;
struct ShellOptions;

// How a toolkit's web view carries calls and their answers.
enum class PageChannel {
  // Each call comes with a reply handle of its own, answered with the reply envelope;
  // event batches go to the page as a script to evaluate.
  call_with_reply,
  // Calls, replies and event batches alike are JSON messages to and from the relay.
  messages,
};

// What a window backend supplies: its toolkit's window and web view, and nothing of the
// page's protocol, which PageSession speaks for every backend.
class Window : public WindowBackend {
 public:
  // The page's origin in this toolkit's web view.
  virtual std::string page_origin() const = 0;
  virtual PageChannel channel() const = 0;
  // Runs `task` on the window's thread, after what was posted before; from any thread.
  // Dropped once the window is gone.
  virtual void post(std::function<void()> task) = 0;
  // Hands text to the page, on the window's thread: an event batch, or (messages) a reply.
  virtual void deliver(const std::string& text) = 0;
  // Opens the window with the page and runs its loop until the window is closed. A
  // failure means no window.
  virtual Result<> run(PageSession& page) = 0;
};

// The window of the backend the build chose (src/shell/gtk on Linux, src/shell/webview2
// on Windows).
std::unique_ptr<Window> make_window(const ShellConfig& config, const ShellOptions& options);

}  // namespace mk::shell
