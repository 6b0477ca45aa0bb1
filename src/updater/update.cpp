/*
 * Downloads a release into a private temporary folder and wraps it in a DownloadedRelease, which
 * owns that folder until discard() or its destructor removes it. download_and_install() passes the
 * object straight to install_release(), so the folder is gone once it returns, whether or not the
 * install worked.
 */
#include "updater/update.hpp"

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/program_install.hpp"

namespace mk::updater {

DownloadedRelease::~DownloadedRelease() {
  discard();
}

// May be called repeatedly: with folder_ cleared, a later call or the destructor removes nothing.
// The move constructor clears the source's folder_ for the same reason.
void DownloadedRelease::discard() {
  // Windows removes no file that is still open.
  held_.reset();
  if (!folder_.empty()) (void)mk::platform::remove_tree(folder_);
  folder_.clear();
}

Result<InstallTarget> running_install_target() {
  auto executable = platform::running_executable();
  if (!executable) return failure(executable.error());
  return InstallTarget{executable->parent_path(), executable->filename().string()};
}

Result<DownloadedRelease> download_release(const Settings& settings, const Release& release,
                                           const Progress& progress) {
  // Until the DownloadedRelease at the end exists, nothing owns this folder, so each failure after
  // this point has to remove it itself.
  auto folder = platform::make_private_temp_folder();
  if (!folder) return failure("the update could not make a temporary folder: " + folder.error());
  const std::filesystem::path file = *folder / "release.download";
  auto hash = download_verified(settings, release, file, progress);
  if (!hash) {
    (void)mk::platform::remove_tree(*folder);
    return failure(hash.error());
  }
  auto held = platform::InputFile::hold(file);
  if (!held) {
    (void)mk::platform::remove_tree(*folder);
    return failure("the downloaded release could not be opened: " + held.error());
  }
  return DownloadedRelease(*folder, file, *hash, std::move(*held));
}

Result<> download_and_install(const Settings& settings, const Release& release,
                              const InstallTarget& target, const Progress& progress) {
  auto downloaded = download_release(settings, release, progress);
  if (!downloaded) return failure(downloaded.error());
  return install_release(*downloaded, target);
}

}  // namespace mk::updater
