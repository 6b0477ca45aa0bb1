/*
 * Holds the outcome of a game status check; a version that could not be learned is left empty and
 * becomes null in the JSON form.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "game_manager/api.hpp"

namespace mk::game {

struct GameStatus {
  std::optional<std::string> remote_version;
  std::optional<std::string> installed_version;
  bool exe_present = false;
  bool update_available = false;

  Json to_json() const;
};

[[nodiscard]] Result<GameStatus> get_game_status(const ApiConfig& api, std::string_view token);

}  // namespace mk::game
