// Work spread over threads must report what a plain loop would, and lose no exception.
#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mk {
namespace {

// The later failure is known first (the earlier one sleeps), and a hand-off reports one of
// its own after its index's body is done: the lowest index wins all the same, and every
// index below it ran exactly once.
TEST(RunInOrder, TheLowestFailureWinsWhateverIsKnownFirst) {
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    for (std::size_t handed_failure : {std::size_t{300}, std::size_t{900}}) {
      SCOPED_TRACE(handed_failure);
      std::vector<std::atomic<int>> runs(2000);
      FirstFailure failures;
      {
        HandOff<std::size_t> handed(4, failures, [&](std::size_t& index) -> Result<> {
          if (index == handed_failure) return failure("handed on " + std::to_string(index));
          return {};
        });
        run_in_order(runs.size(), threads, failures,
                     [&](std::size_t index, unsigned worker) -> Result<> {
                       EXPECT_LT(worker, threads);
                       ++runs[index];
                       if (index == 1500) return failure("late");
                       if (index == 700) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         return failure("early");
                       }
                       handed.give(index, std::size_t{index});
                       return {};
                     });
        handed.finish();
      }
      auto first = failures.first();
      ASSERT_TRUE(first);
      const std::size_t want = std::min<std::size_t>(handed_failure, 700);
      EXPECT_EQ(first->index, want);
      EXPECT_EQ(first->text, want == 700 ? "early" : "handed on 300");
      EXPECT_FALSE(first->thrown);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        ASSERT_LE(runs[i].load(), 1) << i;
        if (i <= want) {
          ASSERT_EQ(runs[i].load(), 1) << i;
        }
      }
    }
  }
}

// An exception ends no thread: in a body or in a hand-off's handling, on the calling thread
// or another, it is its index's failure, marked as thrown and described.
TEST(RunInOrder, AnExceptionIsItsIndexsFailure) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory"},
      {"a standard exception", [] { throw std::runtime_error("the disk went away"); },
       "the disk went away"},
      {"something else", [] { throw 42; }, "an exception of an unknown type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(threads);
      for (bool in_hand_off : {false, true}) {
        SCOPED_TRACE(in_hand_off);
        FirstFailure failures;
        std::atomic<int> ran_after{0};
        {
          HandOff<int> handed(2, failures, [&](int&) -> Result<> {
            c.raise();
            return {};
          });
          run_in_order(100, threads, failures, [&](std::size_t index, unsigned) -> Result<> {
            if (index > 60) ++ran_after;
            if (index != 60) return {};
            if (!in_hand_off) c.raise();
            handed.give(index, 0);
            return {};
          });
        }
        auto first = failures.first();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->index, 60u);
        EXPECT_EQ(first->text, c.text);
        EXPECT_TRUE(first->thrown);
        // One thread takes nothing past a failure it has seen.
        if (threads == 1 && !in_hand_off) {
          EXPECT_EQ(ran_after.load(), 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace mk
