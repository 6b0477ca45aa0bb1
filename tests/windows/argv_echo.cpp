// Records what this program was started with, for the process tests: the raw
// command line, the working folder and the arguments as CommandLineToArgvW
// splits them (the program's own path first). Each is written as its UTF-8
// length in decimal, a colon, the bytes and a line feed, to the file named by
// MK_ECHO_FILE, which the test reads once it appears whole. With MK_ECHO_HANDLE set to a
// handle's number in the parent, it first writes to MK_ECHO_FILE + ".handle" the path of
// the file that number names in this process, if any: whether the handle was inherited.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

void field(std::string& out, std::wstring_view value) {
  const std::string bytes = utf8(value);
  out += std::to_string(bytes.size()) + ":" + bytes + "\n";
}

}  // namespace

int main() {
  wchar_t target[32768];
  if (GetEnvironmentVariableW(L"MK_ECHO_FILE", target, 32768) == 0) return 2;

  const wchar_t* line = GetCommandLineW();
  int count = 0;
  wchar_t** args = CommandLineToArgvW(line, &count);
  if (args == nullptr) return 3;
  wchar_t folder[32768];
  const DWORD folder_length = GetCurrentDirectoryW(32768, folder);

  std::string out;
  field(out, line);
  field(out, std::wstring_view(folder, folder_length));
  for (int i = 0; i < count; ++i) field(out, args[i]);
  LocalFree(args);

  wchar_t handle_text[32];
  if (GetEnvironmentVariableW(L"MK_ECHO_HANDLE", handle_text, 32) > 0) {
    const auto number = static_cast<std::uintptr_t>(_wcstoui64(handle_text, nullptr, 10));
    wchar_t path[32768];
    // A handle is told to a child as its number: the cast back is the only way to it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto handle = reinterpret_cast<HANDLE>(number);
    const DWORD length = GetFinalPathNameByHandleW(handle, path, 32768, 0);
    const std::string seen = length > 0 && length < 32768 ? utf8({path, length}) : "";
    const std::wstring report = std::wstring(target) + L".handle";
    HANDLE file = CreateFileW(report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 7;
    DWORD written = 0;
    WriteFile(file, seen.data(), static_cast<DWORD>(seen.size()), &written, nullptr);
    CloseHandle(file);
  }

  // Written aside and renamed, so that the file is never seen half-written.
  const std::wstring part = std::wstring(target) + L".part";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != out.size()) return 5;
  if (!MoveFileExW(part.c_str(), target, MOVEFILE_REPLACE_EXISTING)) return 6;
  return 0;
}
