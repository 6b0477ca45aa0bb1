#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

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
  // searched for along PATH or in the working folder. It inherits none of our handles:
  // a download's socket or a file in use is nothing the game should hold.
  if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr,
                        /*bInheritHandles=*/FALSE, /*dwCreationFlags=*/0, nullptr,
                        working_folder.c_str(), &startup, &process)) {
    return failure(os_error_text(windows::last_error()));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(windows::to_utf8(wide[i]));
  ::LocalFree(static_cast<HLOCAL>(wide));
  return out;
}

void use_binary_standard_streams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

Result<> replace_process(const std::filesystem::path& executable,
                         const std::vector<std::string>& args) {
  // Windows has no exec: the new process starts and this one ends.
  if (auto started = start_process(executable, args, executable.parent_path()); !started) {
    return started;
  }
  exit_now(0);
}

void exit_now(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace mk::platform
