#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace mk::shell {

// What a window does about its page after its web view told of the page's renderer.
enum class RendererAction {
  reload,   // loads the page again at its own address
  wait,     // nothing: the page was already brought back for this hang
  give_up,  // closes the window; the launcher ends with the reason, as a failed start
};

struct RendererVerdict {
  RendererAction action = RendererAction::wait;
  std::string reason;  // why the window gives up; empty otherwise
};

// Decides, the same for every toolkit, what becomes of a page whose renderer ended or
// stopped answering. The backend reports what its web view says; the times are the
// window's own, so that a table of reports can be played without a window.
//
// A renderer that ended is gone and the window is blank: the page is brought back, at
// most `restores` times within `window`. One more and the page would only fail again
// while the player watched it flicker, so the window gives up.
//
// A renderer that stops answering is one hang until it answers again, however often the
// web view repeats that it does not (WebView2 says so every few seconds). A busy machine
// (an extraction on two cores) can keep a renderer from answering for longer than a
// minute, and that is no crash: the first report brings the page back once, the rest
// wait, and none of it counts towards the restores.
class RendererWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Budget {
    std::size_t restores = 3;
    Clock::duration window = std::chrono::minutes(1);
  };

  RendererWatch() = default;
  explicit RendererWatch(Budget budget) : budget_(budget) {}

  // The renderer ended: crashed, killed, out of memory.
  RendererVerdict ended(Clock::time_point now);
  // The renderer does not answer.
  RendererVerdict unresponsive();
  // The renderer showed it runs: a message from the page, a document it began to show.
  // True when this ends a hang.
  bool answered();

 private:
  Budget budget_;
  std::deque<Clock::time_point> restores_;  // within the window, oldest first
  bool hung_ = false;
};

}  // namespace mk::shell
