/*
 * Keeps two separate accounts: ended spends restores from a sliding window of times, while
 * unresponsive and answered set and clear hung_, which lets one reload through per hang.
 */
#include "shell/renderer_watch.hpp"

#include <string>

namespace mk::shell {
namespace {

std::string spoken(RendererWatch::Clock::duration window) {
  using std::chrono::duration_cast;
  const auto seconds = duration_cast<std::chrono::seconds>(window).count();
  if (seconds == 60) return "a minute";
  // 120 s reads "2 minutes"; 90 s stays "90 s".
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " minutes";
  return std::to_string(seconds) + " s";
}

}  // namespace

RendererVerdict RendererWatch::ended(Clock::time_point now) {
  // Whatever hung went with it: the page's next renderer starts afresh.
  hung_ = false;
  while (!restores_.empty() && now - restores_.front() > budget_.window) restores_.pop_front();
  // With the default budget, ends at 0, 10 and 20 s reload and one at 30 s gives up. Had it come
  // at 61 s, the entry from 0 would have expired and it would reload.
  if (restores_.size() >= budget_.restores) {
    return {.action = RendererAction::give_up,
            .reason = "the page's renderer ended " + std::to_string(budget_.restores + 1) +
                      " times within " + spoken(budget_.window)};
  }
  restores_.push_back(now);
  return {.action = RendererAction::reload, .reason = {}};
}

RendererVerdict RendererWatch::unresponsive() {
  if (hung_) return {.action = RendererAction::wait, .reason = {}};
  hung_ = true;
  return {.action = RendererAction::reload, .reason = {}};
}

bool RendererWatch::answered() {
  const bool was_hung = hung_;
  hung_ = false;
  return was_hung;
}

}  // namespace mk::shell
