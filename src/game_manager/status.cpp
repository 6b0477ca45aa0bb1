#include "game_manager/status.hpp"

#include "base/result.hpp"
#include "base/text.hpp"
#include "game_manager/layout.hpp"
#include "game_manager/manifest.hpp"

namespace mk::game {

Json GameStatus::to_json() const {
  Json out;
  out["remoteVersion"] = remote_version ? Json(*remote_version) : Json(nullptr);
  out["installedVersion"] = installed_version ? Json(*installed_version) : Json(nullptr);
  out["exePresent"] = exe_present;
  out["updateAvailable"] = update_available;
  return out;
}

namespace {

// Whether the page should offer a download, from what was found.
bool update_available(bool exe_present, const std::optional<std::string>& installed,
                      const std::optional<std::string>& remote) {
  if (!remote) return !exe_present;
  return !(exe_present && installed && trim_white_space(*installed) == trim_white_space(*remote));
}

}  // namespace

Result<GameStatus> get_game_status(const ApiConfig& api, std::string_view token) {
  auto folder = install_dir();
  if (!folder) return failure(folder.error());
  GameStatus status;
  status.exe_present = is_file_present(*folder / kExeName);
  status.installed_version = read_installed_version(*folder);
  // Any failure to learn the remote version is an answer, not an error: offline play stays
  // possible.
  if (auto manifest = fetch_remote_manifest(api, token)) status.remote_version = manifest->version;
  status.update_available =
      update_available(status.exe_present, status.installed_version, status.remote_version);
  return status;
}

}  // namespace mk::game
