#include "shell/webview2/runtime.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/program_install.hpp"
#include "platform/windows/wide.hpp"

namespace mk::webview2 {
namespace {

namespace fs = std::filesystem;
using platform::windows::to_utf8;
using platform::windows::to_wide;

// The runtime's channels, in the order they are preferred (docs/webview2-facts.md).
struct Channel {
  const char* name;
  const wchar_t* client;
};
constexpr std::array<Channel, 4> kChannels{{
    {"stable", L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {"Beta", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {"Dev", L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {"Canary", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
}};
constexpr std::wstring_view kClientState = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr const wchar_t* kFolderPolicy =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
constexpr const wchar_t* kClientLibrary = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr const char* kEntry = "CreateWebViewEnvironmentWithOptionsInternal";
// The oldest runtime whose environment entry takes the arguments given here.
constexpr std::array<unsigned, 4> kOldestVersion{86, 0, 616, 0};
// What the entry's second argument says about the folder.
constexpr int kInstalledRuntime = 0;
constexpr int kFixedVersionRuntime = 1;

// A string value. The keys are opened with KEY_WOW64_32KEY, not read with
// RRF_SUBKEY_WOW6432KEY, which systems before Windows 10 ignore: the runtime's updater
// writes its keys in the 32-bit view on 64-bit Windows, and a policy lives in both.
std::optional<std::wstring> string_value(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> found;
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(wchar_t)) {
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                           &size) == ERROR_SUCCESS) {
      value.resize(size / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      if (type == REG_EXPAND_SZ && !value.empty()) {
        const DWORD needed = ::ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        std::wstring expanded(needed, L'\0');
        if (needed > 0 &&
            ::ExpandEnvironmentStringsW(value.c_str(), expanded.data(), needed) == needed) {
          expanded.resize(needed - 1);
          value = std::move(expanded);
        }
      }
      if (!value.empty()) found = std::move(value);
    }
  }
  ::RegCloseKey(key);
  return found;
}

// A folder named by a variable or a policy: relative ones are the program's own.
fs::path resolved(const std::wstring& folder) {
  fs::path path(folder);
  if (path.is_absolute()) return path;
  auto program = platform::running_executable();
  return program ? program->parent_path() / path : path;
}

// "120.0.2210.91" → its four numbers; none for anything else.
std::optional<std::array<unsigned, 4>> version_of(std::wstring_view text) {
  const std::string narrow = to_utf8(text);
  std::array<unsigned, 4> parts{};
  const char* at = narrow.data();
  const char* end = narrow.data() + narrow.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
    if (i + 1 < parts.size()) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return parts;
}

Result<Runtime> load(const fs::path& folder, bool fixed_version) {
  const fs::path library = folder / kClientLibrary;
  std::error_code ignored;
  if (!fs::is_regular_file(library, ignored)) {
    return failure(to_utf8(folder.native()) + " holds no " + to_utf8(kClientLibrary));
  }
  HMODULE module = ::LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const std::error_code error(static_cast<int>(::GetLastError()), std::system_category());
    return failure(to_utf8(library.native()) + ": " + platform::os_error_text(error));
  }
  auto create = reinterpret_cast<Runtime::CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(module, kEntry)));
  if (create == nullptr) {
    ::FreeLibrary(module);
    return failure(to_utf8(library.native()) + " has no " + kEntry);
  }
  return Runtime{
      .folder = folder, .fixed_version = fixed_version, .library = module, .create = create};
}

// An installed runtime's version folder: its name is its version, which must be one
// whose entry we know how to call.
Result<Runtime> load_installed(const fs::path& folder) {
  const auto version = version_of(folder.filename().native());
  if (!version) {
    return failure(to_utf8(folder.native()) + " is not named by a version");
  }
  if (*version < kOldestVersion) {
    return failure(to_utf8(folder.native()) + " is older than 86.0.616.0, the oldest this " +
                   "launcher can start");
  }
  return load(folder, false);
}

// The policy's folder for this program: named by the program's file name, else by "*";
// per machine first.
std::optional<std::pair<std::string, fs::path>> policy_folder() {
  std::vector<std::wstring> names;
  if (auto program = platform::running_executable(); program) {
    names.push_back(program->filename().native());
  }
  names.emplace_back(L"*");
  for (const auto& [root, where] :
       {std::pair{HKEY_LOCAL_MACHINE, "HKLM"}, std::pair{HKEY_CURRENT_USER, "HKCU"}}) {
    for (const std::wstring& name : names) {
      if (auto folder = string_value(root, kFolderPolicy, name.c_str()); folder) {
        return std::pair{std::string(where) + " policy (" + to_utf8(name) + ")", resolved(*folder)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Runtime> find_runtime() {
  // A folder named by the variable, else by the policy, is the one to use: no falling
  // back to an installed runtime the administrator or the player chose against.
  if (auto named = platform::environment_variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
      named && !named->empty()) {
    auto loaded = load(resolved(to_wide(*named)), true);
    if (!loaded) {
      return failure("no WebView2 runtime in WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: " +
                     loaded.error());
    }
    return loaded;
  }
  if (auto policy = policy_folder(); policy) {
    auto loaded = load(policy->second, true);
    if (!loaded) {
      return failure("no WebView2 runtime in the folder the " + policy->first +
                     " names: " + loaded.error());
    }
    return loaded;
  }

  std::vector<Channel> channels(kChannels.begin(), kChannels.end());
  if (platform::environment_variable("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE") == "1") {
    std::reverse(channels.begin(), channels.end());
  }
  std::string tried;
  for (const Channel& channel : channels) {
    const std::wstring key = std::wstring(kClientState) + channel.client;
    for (const auto& [root, where] :
         {std::pair{HKEY_LOCAL_MACHINE, "per machine"}, std::pair{HKEY_CURRENT_USER, "per user"}}) {
      auto folder = string_value(root, key, L"EBWebView");
      if (!folder) continue;
      auto loaded = load_installed(*folder);
      if (loaded) return loaded;
      tried += std::string("; ") + channel.name + " " + where + ": " + loaded.error();
    }
  }
  return failure("no WebView2 runtime is installed (per machine or per user)" + tried);
}

Result<> create_environment(const Runtime& runtime, const std::filesystem::path& user_data,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  const HRESULT started =
      runtime.create(true, runtime.fixed_version ? kFixedVersionRuntime : kInstalledRuntime,
                     user_data.c_str(), nullptr, done);
  if (FAILED(started)) {
    const std::error_code error(static_cast<int>(started), std::system_category());
    return failure("the WebView2 runtime did not start: " + platform::os_error_text(error));
  }
  return {};
}

}  // namespace mk::webview2
