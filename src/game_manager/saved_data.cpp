#include "game_manager/saved_data.hpp"

#include "game_manager/layout.hpp"
#include "platform/fs.hpp"

namespace mk::game {

std::expected<bool, std::string> saved_dir_exists() {
  auto folder = saved_dir();
  if (!folder) return std::unexpected(folder.error());
  return is_folder(*folder);
}

std::expected<void, std::string> remove_saved_dir() {
  auto folder = saved_dir();
  if (!folder) return std::unexpected(folder.error());
  if (!is_folder(*folder)) return {};
  if (auto removed = platform::remove_tree(*folder); !removed) {
    return std::unexpected("Failed to remove Saved folder: " + removed.error());
  }
  return {};
}

std::expected<void, std::string> clear_launcher_cache() {
  auto exists = saved_dir_exists();
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(std::string("No Saved folder to remove."));
  return remove_saved_dir();
}

}  // namespace mk::game
