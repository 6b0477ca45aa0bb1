#pragma once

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

// The version recorded in installed.json, as stored; none when the record is
// missing or malformed.
std::optional<std::string> read_installed_version(const fs::path& install_folder);
[[nodiscard]] Result<> write_installed_version(const fs::path& install_folder,
                                               std::string_view version);

}  // namespace mk::game
