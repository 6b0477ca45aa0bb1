// The window's logical 1280 × 720 on monitors of each common scale.
#include <gtest/gtest.h>

#include "shell/webview2/window_size.hpp"

namespace mk::webview2 {
namespace {

TEST(WindowSize, LogicalPixelsScaleWithTheMonitorsDpi) {
  struct Case {
    unsigned dpi;
    PhysicalSize expected;
  };
  const Case cases[] = {
      {96, {1280, 720}},    // 100 %
      {120, {1600, 900}},   // 125 %
      {144, {1920, 1080}},  // 150 %
      {168, {2240, 1260}},  // 175 %
      {192, {2560, 1440}},  // 200 %
  };
  for (const Case& c : cases) {
    EXPECT_EQ(physical_size(1280, 720, c.dpi), c.expected) << c.dpi;
  }
  // Halves round as Windows' MulDiv rounds them: away from zero.
  EXPECT_EQ(to_physical(1, 144), 2);
  EXPECT_EQ(to_physical(3, 120), 4);
}

}  // namespace
}  // namespace mk::webview2
