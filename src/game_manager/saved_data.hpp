#pragma once

#include <expected>
#include <string>

namespace mk::game {

// Whether LOCALAPPDATA\Marrowkeeper\Saved exists as a folder. Creates nothing.
[[nodiscard]] std::expected<bool, std::string> saved_dir_exists();
// Deletes the saved-data folder when it exists; succeeds when there is none.
[[nodiscard]] std::expected<void, std::string> remove_saved_dir();
// Deletes the saved-data folder; fails when there is none to delete.
[[nodiscard]] std::expected<void, std::string> clear_launcher_cache();

}  // namespace mk::game
