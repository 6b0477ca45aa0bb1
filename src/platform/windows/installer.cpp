#include "platform/installer.hpp"

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/program_install.hpp"

#include <system_error>

namespace mk::platform {
namespace {

namespace fs = std::filesystem;

// The system's own text, worded as everywhere else in the launcher.
std::string last_error_text(std::string_view what) {
  const std::error_code error(static_cast<int>(::GetLastError()), std::system_category());
  return std::string(what) + ": " + mk::platform::os_error_text(error);
}

}  // namespace

std::optional<ReleaseKind> classify(std::string_view head) {
  constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (head.starts_with("MZ")) return ReleaseKind::program;
  if (head.starts_with(kCompoundFile)) return ReleaseKind::installer_package;
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) return ReleaseKind::zip;
  return std::nullopt;
}

Result<fs::path> stage_installer(const fs::path& file, ReleaseKind kind) {
  if (kind == ReleaseKind::zip) return failure("a ZIP is not an installer");
  auto folder = platform::make_private_temp_folder();
  if (!folder) return failure("the installer's folder could not be made: " + folder.error());
  const fs::path target =
      *folder / (kind == ReleaseKind::program ? L"marrowkeeper-setup.exe" : L"marrowkeeper.msi");
  if (!::MoveFileExW(file.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) {
    return failure(last_error_text("the installer could not be put in place"));
  }
  return target;
}

Result<> start_installer(const fs::path& file, ReleaseKind kind) {
  std::wstring program;
  std::wstring parameters;
  switch (kind) {
    case ReleaseKind::program:
      program = file.wstring();
      parameters = L"/P";
      break;
    case ReleaseKind::installer_package: {
      // The system's own installer, by its full path: never one found beside us or on PATH.
      std::wstring system(MAX_PATH, L'\0');
      const UINT length = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
      if (length == 0 || length >= system.size()) {
        return failure(last_error_text("the system folder could not be found"));
      }
      system.resize(length);
      program = system + L"\\msiexec.exe";
      parameters = L"/i \"" + file.wstring() + L"\" /passive";
      break;
    }
    case ReleaseKind::zip:
      return failure("a ZIP is not an installer");
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    return failure(last_error_text("the installer could not be started"));
  }
  return {};
}

}  // namespace mk::platform
