#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "updater/fetch.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"

namespace mk::updater {

// The launcher that is running: its folder and its executable's name.
[[nodiscard]] Result<InstallTarget> running_install_target();

// A release downloaded and verified, in a private temporary folder of its own
// that goes with this object. The file is held from its check on, so that on Windows no
// other program may change or swap it before it is installed; its hash stands for the
// bytes that were verified, for the install to check again.
class DownloadedRelease {
 public:
  DownloadedRelease(std::filesystem::path folder, std::filesystem::path file, Hasher::Hash hash,
                    std::optional<platform::InputFile> held = std::nullopt)
      : folder_(std::move(folder)), file_(std::move(file)), hash_(hash), held_(std::move(held)) {}
  DownloadedRelease(DownloadedRelease&& other) noexcept
      : folder_(std::move(other.folder_)),
        file_(std::move(other.file_)),
        hash_(other.hash_),
        held_(std::move(other.held_)) {
    other.folder_.clear();
  }
  DownloadedRelease& operator=(DownloadedRelease&&) = delete;
  DownloadedRelease(const DownloadedRelease&) = delete;
  DownloadedRelease& operator=(const DownloadedRelease&) = delete;
  ~DownloadedRelease();

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& file() const { return file_; }
  const Hasher::Hash& hash() const { return hash_; }
  // Lets the file go and removes the folder now rather than with this object.
  void discard();

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  Hasher::Hash hash_;
  std::optional<platform::InputFile> held_;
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
[[nodiscard]] Result<> install_release(DownloadedRelease& release, const InstallTarget& target);

// Both of the above in one step.
[[nodiscard]] Result<> download_and_install(const Settings& settings, const Release& release,
                                            const InstallTarget& target,
                                            const Progress& progress = {});

}  // namespace mk::updater
