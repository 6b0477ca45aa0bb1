#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mk::game {

namespace fs = std::filesystem;

inline constexpr std::string_view kMissingLocalAppData =
    "LOCALAPPDATA environment variable not found.";
inline constexpr std::string_view kExeName = "Marrowkeeper.exe";
inline constexpr std::string_view kArchiveName = "Marrowkeeper.zip";
inline constexpr std::string_view kPartialArchiveName = "Marrowkeeper.zip.download";
inline constexpr std::string_view kRecordName = "installed.json";
// The launcher's own files in the install folder: no archive may write these names.
inline constexpr std::array<std::string_view, 3> kOwnNames = {kRecordName, kArchiveName,
                                                              kPartialArchiveName};

// LOCALAPPDATA\Marrowkeeper
[[nodiscard]] Result<fs::path> product_dir();
// LOCALAPPDATA\Marrowkeeper\Game, created with its parents. The first call of
// the run also removes the former install folder.
[[nodiscard]] Result<fs::path> install_dir();
// LOCALAPPDATA\Marrowkeeper\Saved; nothing is created.
[[nodiscard]] Result<fs::path> saved_dir();

// Path tests that follow links: a regular file, a directory.
bool is_file_present(const fs::path& path);
bool is_folder(const fs::path& path);

// Makes room at one of the launcher's own names: whatever stands there (its file, a link, a
// folder an archive made there before such names were refused) is removed, never followed.
[[nodiscard]] Result<> clear_own_name(const fs::path& path);

// The version recorded in installed.json, as stored; none when the record is
// missing or malformed.
std::optional<std::string> read_installed_version(const fs::path& install_folder);
[[nodiscard]] Result<> write_installed_version(const fs::path& install_folder,
                                               std::string_view version);

}  // namespace mk::game
