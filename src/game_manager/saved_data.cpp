/*
 * Checks for and deletes the saved-data folder, asking saved_dir() for the path anew in each step.
 */
#include "game_manager/saved_data.hpp"

#include "base/result.hpp"
#include "game_manager/layout.hpp"
#include "platform/fs.hpp"

namespace mk::game {

Result<bool> saved_dir_exists() {
  auto folder = saved_dir();
  if (!folder) return failure(folder.error());
  return is_folder(*folder);
}

Result<> remove_saved_dir() {
  auto folder = saved_dir();
  if (!folder) return failure(folder.error());
  // A plain file of that name is left alone, and the call still succeeds.
  if (!is_folder(*folder)) return {};
  if (auto removed = platform::remove_tree(*folder); !removed) {
    return failure("Failed to remove Saved folder: " + removed.error());
  }
  return {};
}

Result<> clear_launcher_cache() {
  auto exists = saved_dir_exists();
  if (!exists) return failure(exists.error());
  // Needed here because remove_saved_dir() reports success when there is no folder.
  if (!*exists) return failure("No Saved folder to remove.");
  return remove_saved_dir();
}

}  // namespace mk::game
