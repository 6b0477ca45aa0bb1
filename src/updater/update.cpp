#include "updater/update.hpp"

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/program_install.hpp"

namespace mk::updater {

DownloadedRelease::~DownloadedRelease() {
  if (!folder_.empty()) (void)mk::platform::remove_tree(folder_);
}

Result<InstallTarget> running_install_target() {
  auto executable = platform::running_executable();
  if (!executable) return failure(executable.error());
  return InstallTarget{executable->parent_path(), executable->filename().string()};
}

Result<DownloadedRelease> download_release(const Settings& settings, const Release& release,
                                           const Progress& progress) {
  auto folder = platform::make_private_temp_folder();
  if (!folder) return failure("the update could not make a temporary folder: " + folder.error());
  DownloadedRelease downloaded(*folder, *folder / "release.download");
  if (auto fetched = download_verified(settings, release, downloaded.file(), progress); !fetched) {
    return failure(fetched.error());
  }
  return downloaded;
}

Result<> download_and_install(const Settings& settings, const Release& release,
                              const InstallTarget& target, const Progress& progress) {
  auto downloaded = download_release(settings, release, progress);
  if (!downloaded) return failure(downloaded.error());
  return install_release(*downloaded, target);
}

}  // namespace mk::updater
