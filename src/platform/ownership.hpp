#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace mk::platform {

// Whether `folder` is a folder this user made for itself, as make_private_temp_folder
// makes them: on a shared machine the temporary folder also holds other users' folders,
// whatever their names. The entry itself, never what a link leads to: a link is not one.
// On Linux the folder is the effective user's and neither its group nor others may do
// anything with it (mkdtemp's 0700). On Windows its owner is the user of this process's
// token; a folder owned by anyone else, the Administrators group included, is not one.
// A failure when the entry cannot be looked at.
[[nodiscard]] Result<bool> is_own_private_folder(const std::filesystem::path& folder);

}  // namespace mk::platform
