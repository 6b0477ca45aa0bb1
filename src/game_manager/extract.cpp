#include "game_manager/extract.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <fstream>

#include "game_manager/layout.hpp"
#include "game_manager/saved_data.hpp"
#include "game_manager/text.hpp"
#include "game_manager/zip/reader.hpp"
#include "platform/fs.hpp"

namespace mk::game {
namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;

std::expected<void, std::string> create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(platform::os_error_text(error));
  return {};
}

// Copies one entry's data into its target, block by block.
std::expected<void, std::string> write_entry(zip::EntryReader& data, const fs::path& target,
                                             std::span<std::byte> buffer) {
  if (auto made = create_folders(target.parent_path()); !made) return made;
  auto file = platform::OutputFile::create(target);
  if (!file) return std::unexpected(file.error());
  for (;;) {
    auto count = data.read(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    if (auto written = file->write_all(buffer.data(), *count); !written) return written;
  }
  return file->close();
}

std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& folder) {
  // A file that cannot be opened is the system's failure, not the archive's.
  if (!std::ifstream(archive_path, std::ios::binary)) {
    return std::unexpected(platform::os_error_text({errno, std::generic_category()}));
  }
  auto archive = zip::Reader::open(archive_path);
  if (!archive) return std::unexpected("Invalid ZIP archive: " + archive.error());
  std::vector<std::byte> buffer(kCopyBlock);
  const auto& entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto data = archive->open_entry(i);
    if (!data) return std::unexpected(data.error());
    auto name = zip::safe_name(entries[i].name);
    // Names that would leave the install folder are skipped, and so is an empty
    // name: it denotes the install folder itself, which no entry may replace.
    if (!name || name->empty()) continue;
    const fs::path target = folder / fs::path(std::u8string(name->begin(), name->end()));
    if (entries[i].is_directory()) {
      if (auto made = create_folders(target); !made) return made;
      continue;
    }
    if (auto written = write_entry(*data, target, buffer); !written) return written;
  }
  return {};
}

}  // namespace

bool should_clear_saved(const std::optional<std::string>& previous,
                        const RemoteGameJson& manifest) {
  if (!manifest.clear_cache) return false;
  return !previous || trim_white_space(*previous) != trim_white_space(manifest.version);
}

std::expected<void, std::string> extract_game(const ApiConfig& api, shell::EventFacility& events,
                                              std::string_view token) {
  auto folder = install_dir();
  if (!folder) return std::unexpected(folder.error());
  const fs::path archive = *folder / kArchiveName;
  if (!is_file_present(archive)) {
    return std::unexpected(std::string("Marrowkeeper.zip not found. Download first."));
  }
  if (auto sent = emit_game_phase(events, "extracting"); !sent) return sent;
  auto manifest = fetch_remote_manifest(api, token);
  if (!manifest) return std::unexpected(manifest.error());
  const std::optional<std::string> previous = read_installed_version(*folder);

  if (auto unpacked = unpack(archive, *folder); !unpacked) return unpacked;

  if (!is_file_present(*folder / kExeName)) {
    (void)emit_game_phase(events, "error");
    return std::unexpected(std::string("Marrowkeeper.exe not found after extraction."));
  }
  if (should_clear_saved(previous, *manifest)) {
    if (auto removed = remove_saved_dir(); !removed) return removed;
  }
  if (auto recorded = write_installed_version(*folder, manifest->version); !recorded) {
    return recorded;
  }
  (void)platform::remove_file(archive);
  return emit_game_phase(events, "ready");
}

}  // namespace mk::game
