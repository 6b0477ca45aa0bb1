#pragma once

#include <string_view>

#include "base/events.hpp"
#include "base/result.hpp"

namespace mk::game {

// "game-phase" with "downloading", "extracting", "ready" or "error".
[[nodiscard]] Result<> emit_game_phase(EventSink& events, std::string_view phase);

}  // namespace mk::game
