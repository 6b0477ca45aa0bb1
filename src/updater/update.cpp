#include "updater/update.hpp"

#include "platform/fs.hpp"
#include "platform/program_install.hpp"

namespace mk::updater {

DownloadedRelease::~DownloadedRelease() {
  if (!folder_.empty()) (void)mk::platform::remove_tree(folder_);
}

std::expected<InstallTarget, std::string> running_install_target() {
  auto executable = platform::running_executable();
  if (!executable) return std::unexpected(executable.error());
  return InstallTarget{executable->parent_path(), executable->filename().string()};
}

std::expected<DownloadedRelease, std::string> download_release(const Settings& settings,
                                                               const Release& release,
                                                               const Progress& progress) {
  auto folder = platform::make_private_temp_folder();
  if (!folder)
    return std::unexpected("the update could not make a temporary folder: " + folder.error());
  DownloadedRelease downloaded(*folder, *folder / "release.download");
  if (auto fetched = download_verified(settings, release, downloaded.file(), progress); !fetched) {
    return std::unexpected(fetched.error());
  }
  return downloaded;
}

std::expected<void, std::string> download_and_install(const Settings& settings,
                                                      const Release& release,
                                                      const InstallTarget& target,
                                                      const Progress& progress) {
  auto downloaded = download_release(settings, release, progress);
  if (!downloaded) return std::unexpected(downloaded.error());
  return install_release(*downloaded, target);
}

}  // namespace mk::updater
