/*
 * Turns a window query from the page into JSON: the query's name is compared with the known ones
 * in turn, and the first match decides the answer. What can change while the window is open comes
 * from the facts passed in, and what was settled when it was made comes from the configuration.
 * Nothing is kept between calls.
 */
#include "shell/window_facts.hpp"

#include "shell/config.hpp"

namespace mk::shell {
namespace {

Json size_json(const WindowFacts::Size& size) {
  return Json{{"width", size.width}, {"height", size.height}};
}

Json position_json(const WindowFacts::Position& position) {
  return Json{{"x", position.x}, {"y", position.y}};
}

}  // namespace

std::optional<Json> answer_window_query(std::string_view what, const WindowFacts& facts,
                                        const WindowConfig& config) {
  if (what == "title") return Json(facts.title);
  if (what == "inner_size") return size_json(facts.inner_size);
  if (what == "outer_size") return size_json(facts.outer_size);
  if (what == "inner_position") return position_json(facts.inner_position);
  if (what == "outer_position") return position_json(facts.outer_position);
  if (what == "scale_factor") return Json(facts.scale_factor);
  if (what == "is_resizable") return Json(facts.resizable);
  if (what == "is_maximizable") return Json(config.maximizable);
  if (what == "is_minimizable") return Json(config.minimizable);
  if (what == "is_closable") return Json(config.closable);
  if (what == "is_decorated") return Json(facts.decorated);
  if (what == "is_visible") return Json(facts.visible);
  if (what == "is_focused") return Json(facts.focused);
  if (what == "is_enabled") return Json(facts.enabled);
  if (what == "is_maximized") return Json(facts.maximized);
  if (what == "is_minimized") return Json(facts.minimized);
  if (what == "is_fullscreen") return Json(facts.fullscreen);
  if (what == "is_always_on_top") return Json(facts.always_on_top);
  // An array of one: the configured label, whatever the facts hold.
  if (what == "get_all_windows") return Json::array({config.label});
  // No value at all, which the caller can tell apart from a query answered with false or an empty
  // title.
  return std::nullopt;
}

}  // namespace mk::shell
