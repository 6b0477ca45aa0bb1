// What the Windows install step needs of the system: a fresh temporary folder of
// its own and the running program's path. The folder exchange and its lock
// belong to the Linux install and have no part here.
#include <windows.h>

#include <string>
#include <system_error>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/program_install.hpp"

namespace mk::platform {

Result<std::filesystem::path> make_private_temp_folder() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return failure(mk::platform::os_error_text(error));
  // In the user's own temporary folder, which other users may not enter.
  return mk::platform::make_private_folder(base, "marrowkeeper-update-");
}

Result<std::filesystem::path> running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      const std::error_code error(static_cast<int>(::GetLastError()), std::system_category());
      return failure(mk::platform::os_error_text(error));
    }
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace mk::platform
