/*
 * Recognises a release file by its leading bytes, moves it under a fixed name into a fresh folder,
 * and starts it through the Windows shell. The kind found first steers the later two steps: it
 * picks the file's extension, then the command line. Staging comes before starting, because the
 * path it returns is the one to start. Failures come back as text that joins the failed step to
 * the system's message.
 */
#include "updater/windows/installer.hpp"

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <random>
#include <system_error>

namespace mk::updater::windows {
namespace {

namespace fs = std::filesystem;

// The error code is read before any string is built, since later calls may overwrite the thread's
// last error.
std::string last_error_text(std::string_view what) {
  const DWORD code = ::GetLastError();
  return std::string(what) + ": " + std::system_category().message(static_cast<int>(code));
}

}  // namespace

// A head shorter than a signature does not match it, so empty input gives nullopt.
std::optional<ReleaseKind> classify(std::string_view head) {
  constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (head.starts_with("MZ")) return ReleaseKind::program;
  if (head.starts_with(kCompoundFile)) return ReleaseKind::installer_package;
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) return ReleaseKind::zip;
  return std::nullopt;
}

// On success the file has left its old path, and the caller must use the returned one.
std::expected<fs::path, std::string> stage_installer(const fs::path& file, ReleaseKind kind) {
  if (kind == ReleaseKind::zip) return std::unexpected(std::string("a ZIP is not an installer"));
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return std::unexpected("the temporary folder: " + error.message());
  std::random_device seed;
  fs::path folder;
  for (int attempt = 0;; ++attempt) {
    folder = base / ("marrowkeeper-installer-" + std::to_string(seed()) + std::to_string(seed()));
    // CreateDirectory fails on an existing name, so the folder is ours alone.
    if (::CreateDirectoryW(folder.c_str(), nullptr)) break;
    // Only a name clash is worth another try. Attempts run from 0 to 8, so nine names are tried.
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt == 8) {
      return std::unexpected(last_error_text("the installer's folder could not be made"));
    }
  }
  const fs::path target =
      folder / (kind == ReleaseKind::program ? L"marrowkeeper-setup.exe" : L"marrowkeeper.msi");
  // The temporary folder may lie on another volume, where a plain move would fail; the flag lets
  // Windows copy instead.
  if (!::MoveFileExW(file.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) {
    return std::unexpected(last_error_text("the installer could not be put in place"));
  }
  return target;
}

std::expected<void, std::string> start_installer(const fs::path& file, ReleaseKind kind) {
  std::wstring program;
  std::wstring parameters;
  switch (kind) {
    case ReleaseKind::program:
      program = file.wstring();
      parameters = L"/P";
      break;
    case ReleaseKind::installer_package:
      program = L"msiexec.exe";
      // The quotes keep a path with spaces together as one argument.
      parameters = L"/i \"" + file.wstring() + L"\" /passive";
      break;
    case ReleaseKind::zip:
      return std::unexpected(std::string("a ZIP is not an installer"));
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC finishes the launch before the call returns, so the caller may exit soon afterwards.
  // NO_UI leaves errors to the returned text instead of a dialog.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  // The structure only borrows these pointers, so both strings must live until ShellExecuteExW
  // returns.
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    return std::unexpected(last_error_text("the installer could not be started"));
  }
  return {};
}

}  // namespace mk::updater::windows
