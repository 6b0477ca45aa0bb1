#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mk::shell {
class EventFacility;
}

namespace mk::game {

namespace fs = std::filesystem;

inline constexpr std::string_view kMissingLocalAppData =
    "LOCALAPPDATA environment variable not found.";
inline constexpr std::string_view kExeName = "Marrowkeeper.exe";
inline constexpr std::string_view kArchiveName = "Marrowkeeper.zip";
inline constexpr std::string_view kPartialArchiveName = "Marrowkeeper.zip.download";
inline constexpr std::string_view kRecordName = "installed.json";

// LOCALAPPDATA\Marrowkeeper
std::expected<fs::path, std::string> product_dir();
// LOCALAPPDATA\Marrowkeeper\Game, created with its parents. The first call of
// the run also removes the former install folder.
std::expected<fs::path, std::string> install_dir();
// LOCALAPPDATA\Marrowkeeper\Saved; nothing is created.
std::expected<fs::path, std::string> saved_dir();

// Path tests that follow links: a regular file, a directory.
bool is_file_present(const fs::path& path);
bool is_folder(const fs::path& path);

// The version recorded in installed.json, as stored; none when the record is
// missing or malformed.
std::optional<std::string> read_installed_version(const fs::path& install_folder);
std::expected<void, std::string> write_installed_version(const fs::path& install_folder,
                                                         std::string_view version);

// bytesDone × 100 ÷ bytesTotal rounded down, capped at 100; 0 when bytesTotal is 0.
std::uint8_t download_percent(std::uint64_t done, std::uint64_t total);

std::expected<void, std::string> emit_game_phase(shell::EventFacility& events,
                                                 std::string_view phase);
std::expected<void, std::string> emit_download_progress(shell::EventFacility& events,
                                                        std::uint64_t done, std::uint64_t total);

}  // namespace mk::game
