/*
 * Picks the path of the player's log and opens it, creating the folder first; a failure at either
 * step returns before logging is switched on.
 */
#include "app/player_log.hpp"

#include "base/log.hpp"
#include "build_settings.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace mk {

Result<std::filesystem::path> player_log_path() {
  auto data = platform::local_app_data();
  if (!data) return failure("no per-user data folder to keep the log in");
  return *data / build::kIdentifier / "logs" / "launcher.log";
}

Result<std::filesystem::path> open_player_log() {
  auto path = player_log_path();
  if (!path) return path;
  // Only the parent is made here, since the path ends in the file's name.
  if (auto made = platform::make_owner_only_folder(path->parent_path()); !made) {
    return failure("the log's folder: " + made.error());
  }
  logging::open(*path);
  return path;
}

}  // namespace mk
