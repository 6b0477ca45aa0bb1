/*
 * Tells a release file's kind from its first bytes, gives the installer file name for that kind,
 * and starts the installer. A program is run directly, while an installer package is handed to the
 * system's msiexec. A ZIP is recognised, but both the naming and the starting step refuse it with
 * the same message.
 */
#include "platform/installer.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace mk::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAnInstaller = "a ZIP is not an installer";

// The system's own installer, by its full path: never one found beside us or on PATH.
Result<fs::path> system_installer() {
  std::wstring system(MAX_PATH, L'\0');
  const UINT length = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  // On success the length leaves out the terminating null and so stays below the buffer's size; a
  // buffer too small gives the size needed instead, which is refused like a zero.
  if (length == 0 || length >= system.size()) {
    return failure("the system folder could not be found: " + os_error_text(windows::last_error()));
  }
  system.resize(length);
  return fs::path(system) / L"msiexec.exe";
}

}  // namespace

// A head shorter than a signature cannot match it, so an empty one gives nullopt.
std::optional<ReleaseKind> classify(std::string_view head) {
  constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (head.starts_with("MZ")) return ReleaseKind::program;
  if (head.starts_with(kCompoundFile)) return ReleaseKind::installer_package;
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) return ReleaseKind::zip;
  return std::nullopt;
}

Result<fs::path> installer_name(ReleaseKind kind) {
  switch (kind) {
    case ReleaseKind::program:
      return fs::path(L"marrowkeeper-setup.exe");
    case ReleaseKind::installer_package:
      return fs::path(L"marrowkeeper.msi");
    case ReleaseKind::zip:
      break;
  }
  return failure(std::string(kNotAnInstaller));
}

Result<> start_installer(const fs::path& file, ReleaseKind kind) {
  Result<> started;
  switch (kind) {
    case ReleaseKind::program:
      started = start_process(file, {"/P"}, file.parent_path());
      break;
    case ReleaseKind::installer_package: {
      auto msiexec = system_installer();
      if (!msiexec) return failure(msiexec.error());
      // start_process takes UTF-8 arguments and quotes each one, so a path with spaces reaches
      // msiexec whole.
      started = start_process(*msiexec, {"/i", windows::to_utf8(file.native()), "/passive"},
                              file.parent_path());
      break;
    }
    case ReleaseKind::zip:
      return failure(std::string(kNotAnInstaller));
  }
  // Success means that the process was created; start_process does not wait for it to end.
  if (!started) return failure("the installer could not be started: " + started.error());
  return {};
}

}  // namespace mk::platform
