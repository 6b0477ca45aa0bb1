#include <windows.h>

#include <string>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/windows/wide.hpp"

namespace mk::platform {
namespace {

// The live process environment: what SetEnvironmentVariableW changed and what a
// started game inherits (the C runtime's _wgetenv keeps a copy taken at start).
std::optional<std::wstring> variable(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is also the length of a variable that is set to nothing.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size asked for, terminator included
  }
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  auto value = variable(L"LOCALAPPDATA");
  if (!value || !windows::to_utf8_strict(*value)) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::string> environment_variable(const std::string& name) {
  auto value = variable(windows::to_wide(name).c_str());
  if (!value) return std::nullopt;
  return windows::to_utf8_strict(*value);
}

Result<> set_environment_variable(const std::string& name, const std::string& value) {
  // The process environment itself, which GetEnvironmentVariableW and started
  // programs see (the C runtime's copy is not read here).
  if (!::SetEnvironmentVariableW(windows::to_wide(name).c_str(), windows::to_wide(value).c_str())) {
    return failure(
        os_error_text(std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
  }
  return {};
}

}  // namespace mk::platform
