#pragma once

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/installer.hpp"
#include "updater/update.hpp"

namespace mk::updater {

// A verified release's installer made ready to start on Windows: written from the held
// download (checked again against the verified hash) into a fresh private folder under
// the name its kind is started by, and held there, checked once more, so that what starts
// is what was verified. The folder goes with this object unless the installer started.
class StagedInstaller {
 public:
  StagedInstaller(std::filesystem::path file, platform::ReleaseKind kind)
      : file_(std::move(file)), kind_(kind) {}
  StagedInstaller(StagedInstaller&& other) noexcept
      : file_(std::move(other.file_)), kind_(other.kind_), held_(std::move(other.held_)) {
    other.file_.clear();
  }
  StagedInstaller& operator=(StagedInstaller&&) = delete;
  StagedInstaller(const StagedInstaller&) = delete;
  StagedInstaller& operator=(const StagedInstaller&) = delete;
  ~StagedInstaller();

  const std::filesystem::path& file() const { return file_; }
  platform::ReleaseKind kind() const { return kind_; }

 private:
  friend Result<StagedInstaller> stage_installer(const DownloadedRelease& release);
  std::filesystem::path file_;
  platform::ReleaseKind kind_;
  std::optional<platform::InputFile> held_;
};

// The installer the release is, or the one installer at the top of the release ZIP.
[[nodiscard]] Result<StagedInstaller> stage_installer(const DownloadedRelease& release);

}  // namespace mk::updater
