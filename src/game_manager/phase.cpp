/*
 * Sends the given phase name as a JSON string, without checking it.
 */
#include "game_manager/phase.hpp"

namespace mk::game {

Result<> emit_game_phase(EventSink& events, std::string_view phase) {
  return events.send("game-phase", Json(phase));
}

}  // namespace mk::game
