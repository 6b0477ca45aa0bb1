#pragma once

#include <string>

#include "base/result.hpp"

namespace mk::game {

// Whether LOCALAPPDATA\Marrowkeeper\Saved exists as a folder. Creates nothing.
[[nodiscard]] Result<bool> saved_dir_exists();
// Deletes the saved-data folder when it exists; succeeds when there is none.
[[nodiscard]] Result<> remove_saved_dir();
// Deletes the saved-data folder; fails when there is none to delete.
[[nodiscard]] Result<> clear_launcher_cache();

}  // namespace mk::game
