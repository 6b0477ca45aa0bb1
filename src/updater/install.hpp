#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace mk::updater {

// A launcher installed as one folder holding its executable.
struct InstallTarget {
  std::filesystem::path folder;
  std::string executable;  // file name inside the folder
};

// Replaces the launcher's folder by the content of a verified release ZIP. The ZIP
// is unpacked beside the folder, then the two folders are exchanged in one step,
// so the folder's path names one complete launcher at every moment, whatever is
// interrupted; the former content is deleted afterwards. A folder this process
// may not change is left alone with a text that says how to update instead.
[[nodiscard]] Result<> install_zip(const std::filesystem::path& verified_zip,
                                   const InstallTarget& target);

// Leftovers of an install cut short (the staging folder, the former content)
// are named with this prefix after a dot and the folder's name.
inline constexpr std::string_view kStagingInfix = ".update-";
// A launcher installed as a folder of its own carries this file (every release ZIP does).
// The update replaces the whole folder, so a launcher without it (one a package manager
// put into a shared folder such as /usr/bin) is never updated this way, whoever runs it.
inline constexpr std::string_view kFolderMarker = ".marrowkeeper-folder";

}  // namespace mk::updater
