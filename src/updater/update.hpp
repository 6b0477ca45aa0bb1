#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "updater/fetch.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"

namespace mk::updater {

// The launcher that is running: its folder and its executable's name.
[[nodiscard]] Result<InstallTarget> running_install_target();

// A release downloaded and verified, in a private temporary folder of its own
// that goes with this object.
class DownloadedRelease {
 public:
  DownloadedRelease(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  DownloadedRelease(DownloadedRelease&& other) noexcept
      : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
    other.folder_.clear();
  }
  DownloadedRelease& operator=(DownloadedRelease&&) = delete;
  DownloadedRelease(const DownloadedRelease&) = delete;
  DownloadedRelease& operator=(const DownloadedRelease&) = delete;
  ~DownloadedRelease();

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// Fetches the offered release into a fresh private temporary folder, checking it
// against its signature as it arrives; a release that fails the check is gone
// before this returns.
[[nodiscard]] Result<DownloadedRelease> download_release(const Settings& settings,
                                                         const Release& release,
                                                         const Progress& progress = {});

// Installs a verified release the way this system takes one: on Linux a ZIP of
// the launcher's folder takes that folder's place (install_zip); on Windows the
// installer inside is started and the process ends. Other content is refused.
[[nodiscard]] Result<> install_release(const DownloadedRelease& release,
                                       const InstallTarget& target);

// Both of the above in one step.
[[nodiscard]] Result<> download_and_install(const Settings& settings, const Release& release,
                                            const InstallTarget& target,
                                            const Progress& progress = {});

}  // namespace mk::updater
