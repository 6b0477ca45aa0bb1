#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace mk::shell {

// What a window is at the moment the page asks, in physical pixels. A backend fills
// what its toolkit can observe; what the window was made to be (maximizable,
// minimizable, closable) comes from its configuration, the same on every system.
struct WindowFacts {
  struct Size {
    int width = 0;
    int height = 0;
  };
  struct Position {
    int x = 0;
    int y = 0;
  };
  std::string title;
  Size inner_size;
  Size outer_size;
  Position inner_position;
  Position outer_position;
  double scale_factor = 1.0;
  bool resizable = false;
  bool decorated = false;
  bool visible = false;
  bool focused = false;
  bool enabled = true;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool always_on_top = false;
};

struct WindowConfig;

// The answer to the window query `what` ("title", "inner_size", "is_focused", …) for
// the window `config` describes; none when there is no such query.
std::optional<Json> answer_window_query(std::string_view what, const WindowFacts& facts,
                                        const WindowConfig& config);

}  // namespace mk::shell
