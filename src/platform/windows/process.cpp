#include <windows.h>

#include <cstdio>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace mk::platform {

Result<> start_process(const std::filesystem::path& executable,
                       const std::vector<std::string>& args,
                       const std::filesystem::path& working_folder) {
  // The path goes in as the system's own text, so that no conversion can alter
  // it; the arguments are UTF-8 and written with the standard quoting.
  std::wstring command_line = L"\"" + executable.native() + L"\"";
  for (const std::string& arg : args) {
    command_line += L' ';
    command_line += windows::to_wide(quote_windows_argument(arg));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is named explicitly, so the command line's first word is never
  // searched for along PATH or in the working folder.
  if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr,
                        /*bInheritHandles=*/TRUE, /*dwCreationFlags=*/0, nullptr,
                        working_folder.c_str(), &startup, &process)) {
    return failure(os_error_text(windows::last_error()));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

void exit_now(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace mk::platform
