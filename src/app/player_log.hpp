#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace mk {

// Where the player's log lives: "logs/launcher.log" in the launcher's per-user data folder,
// beside the web view's profile. That folder is <LOCALAPPDATA>\<identifier> on Windows;
// elsewhere LOCALAPPDATA still wins when set (as for the game's folders), then
// $XDG_DATA_HOME or ~/.local/share stands in for it.
[[nodiscard]] Result<std::filesystem::path> player_log_path();

// Starts the process's log there, its folder made the user's alone, and answers where it
// is. On a failure the log stays off: the launcher runs without one.
[[nodiscard]] Result<std::filesystem::path> open_player_log();

}  // namespace mk
