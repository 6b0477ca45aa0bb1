/*
 * Turns the downloaded archive into an installed game: it fetches the manifest, unpacks, checks
 * for the executable, empties the saved data if asked, records the version and drops the archive.
 * The order matters, since each step runs only if the earlier checks passed, and the version is
 * recorded only for a game whose executable is there.
 */
#include "game_manager/extract.hpp"

#include "archive/unpack.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "game_manager/layout.hpp"
#include "game_manager/phase.hpp"
#include "game_manager/saved_data.hpp"
#include "platform/fs.hpp"

namespace mk::game {

bool should_clear_saved(const std::optional<std::string>& previous,
                        const RemoteGameJson& manifest) {
  if (!manifest.clear_cache) return false;
  // A missing record counts as a change; "1.2" against " 1.2 " does not.
  return !previous || trim_white_space(*previous) != trim_white_space(manifest.version);
}

Result<> extract_game(const ApiConfig& api, EventSink& events, std::string_view token) {
  auto folder = install_dir();
  if (!folder) return failure(folder.error());
  const fs::path archive = *folder / kArchiveName;
  if (!is_file_present(archive)) {
    return failure("Marrowkeeper.zip not found. Download first.");
  }
  if (auto sent = emit_game_phase(events, "extracting"); !sent) return sent;
  auto manifest = fetch_remote_manifest(api, token);
  if (!manifest) return failure(manifest.error());
  // Must be read before the new version is recorded, or the comparison below would find no change.
  const std::optional<std::string> previous = read_installed_version(*folder);

  archive::UnpackOptions options;
  options.reserved_names.assign(kOwnNames.begin(), kOwnNames.end());
  if (auto unpacked = archive::unpack_archive(archive, *folder, options); !unpacked) {
    return unpacked;
  }

  if (!is_file_present(*folder / kExeName)) {
    (void)emit_game_phase(events, "error");
    return failure("Marrowkeeper.exe not found after extraction.");
  }
  // Done before the version is recorded: if removal fails, the old version stays on record and a
  // later extraction still sees a change.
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
