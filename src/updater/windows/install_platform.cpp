// What the Windows install step needs of the system: a fresh temporary folder of
// its own and the running program's path. The folder exchange and its lock
// belong to the Linux install and have no part here.
#include <windows.h>

#include <random>
#include <string>
#include <system_error>

#include "updater/install_platform.hpp"

namespace mk::updater::platform {
namespace {

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

}  // namespace

std::expected<std::filesystem::path, std::string> make_private_temp_folder() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(error.message());
  std::random_device seed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path folder =
        base / ("marrowkeeper-update-" + std::to_string(seed()) + std::to_string(seed()));
    // Fails on an existing name, so the folder is this process's alone; it lies in
    // the user's own temporary folder, which other users may not enter.
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(last_error_text());
  }
  return std::unexpected(std::string("no free name for a temporary folder"));
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(last_error_text());
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace mk::updater::platform
