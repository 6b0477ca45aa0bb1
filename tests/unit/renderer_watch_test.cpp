// What a window does about its page's renderer, played as the reports its web view makes,
// with their times, without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/renderer_watch.hpp"

namespace mk::shell {
namespace {

using Clock = RendererWatch::Clock;

enum class Report { ended, unresponsive, answered };
enum class Expect { reload, wait, give_up, hang_over, no_hang };

struct Step {
  Report report;
  int at_s;  // seconds after the first report
  Expect expect;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

const char* text(Expect e) {
  switch (e) {
    case Expect::reload:
      return "reload";
    case Expect::wait:
      return "wait";
    case Expect::give_up:
      return "give up";
    case Expect::hang_over:
      return "a hang over";
    case Expect::no_hang:
      return "no hang over";
  }
  return "?";
}

Expect outcome(const RendererVerdict& verdict) {
  switch (verdict.action) {
    case RendererAction::reload:
      return Expect::reload;
    case RendererAction::wait:
      return Expect::wait;
    case RendererAction::give_up:
      return Expect::give_up;
  }
  return Expect::wait;
}

// WebView2 repeats an unresponsive renderer every few seconds: every 2 s here, from
// `from` to `to` seconds, the first report of a fresh hang included.
std::vector<Step> repeated_hang(int from, int to) {
  std::vector<Step> steps;
  for (int at = from; at <= to; at += 2) {
    steps.push_back({Report::unresponsive, at, at == from ? Expect::reload : Expect::wait});
  }
  return steps;
}

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RendererWatch, OnlyRenderersThatEndedSpendTheRestores) {
  using enum Report;
  using enum Expect;
  const std::vector<Case> cases = {
      {"three ends within a minute are restored, the fourth gives up",
       {{ended, 0, reload}, {ended, 10, reload}, {ended, 20, reload}, {ended, 30, give_up}}},
      {"an end exactly a minute after the first still counts it",
       {{ended, 0, reload}, {ended, 1, reload}, {ended, 2, reload}, {ended, 60, give_up}}},
      {"ends older than a minute no longer count",
       {{ended, 0, reload},
        {ended, 30, reload},
        {ended, 59, reload},
        {ended, 61, reload},
        {ended, 91, reload},
        {ended, 100, give_up}}},
      {"a hang longer than the window is one hang, and leaves every restore",
       joined(repeated_hang(0, 130), {{answered, 131, hang_over},
                                      {ended, 132, reload},
                                      {ended, 133, reload},
                                      {ended, 134, reload},
                                      {ended, 135, give_up}})},
      {"a hang that never answers leaves every restore to the ends that follow it",
       joined(
           repeated_hang(0, 70),
           {{ended, 71, reload}, {ended, 72, reload}, {ended, 73, reload}, {ended, 74, give_up}})},
      {"a hang is over once the renderer answers; the next one is brought back again",
       {{unresponsive, 0, reload},
        {unresponsive, 3, wait},
        {answered, 5, hang_over},
        {answered, 6, no_hang},
        {unresponsive, 10, reload},
        {unresponsive, 12, wait},
        {answered, 13, hang_over}}},
      {"an end during a hang brings the page back; its new renderer may hang anew",
       {{unresponsive, 0, reload},
        {ended, 1, reload},
        {answered, 2, no_hang},
        {unresponsive, 3, reload},
        {unresponsive, 5, wait}}},
      {"hangs between the ends are not counted with them",
       {{ended, 0, reload},
        {unresponsive, 1, reload},
        {answered, 2, hang_over},
        {ended, 3, reload},
        {unresponsive, 4, reload},
        {answered, 5, hang_over},
        {ended, 6, reload},
        {unresponsive, 7, reload},
        {unresponsive, 8, wait},
        {ended, 9, give_up}}},
  };
  for (const Case& c : cases) {
    RendererWatch watch;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const Clock::time_point now = start + std::chrono::seconds(step.at_s);
      Expect got{};
      switch (step.report) {
        case Report::ended:
          got = outcome(watch.ended(now));
          break;
        case Report::unresponsive:
          got = outcome(watch.unresponsive());
          break;
        case Report::answered:
          got = watch.answered() ? Expect::hang_over : Expect::no_hang;
          break;
      }
      ASSERT_EQ(std::string(text(got)), text(step.expect))
          << c.name << ": step " << i << " at " << step.at_s << " s";
    }
  }
}

TEST(RendererWatch, GivingUpSaysHowOftenWithinWhat) {
  struct ReasonCase {
    RendererWatch::Budget budget;
    std::string reason;
  };
  const std::vector<ReasonCase> cases = {
      {{}, "the page's renderer ended 4 times within a minute"},
      {{.restores = 1, .window = std::chrono::seconds(30)},
       "the page's renderer ended 2 times within 30 s"},
      {{.restores = 2, .window = std::chrono::minutes(5)},
       "the page's renderer ended 3 times within 5 minutes"},
  };
  for (const ReasonCase& c : cases) {
    RendererWatch watch(c.budget);
    const Clock::time_point now = Clock::now();
    RendererVerdict verdict;
    for (std::size_t i = 0; i <= c.budget.restores; ++i) verdict = watch.ended(now);
    EXPECT_EQ(verdict.action, RendererAction::give_up) << c.reason;
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

}  // namespace
}  // namespace mk::shell
