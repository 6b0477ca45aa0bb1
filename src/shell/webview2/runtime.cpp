#include "shell/webview2/runtime.hpp"

#include <optional>
#include <string_view>
#include <system_error>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/windows/wide.hpp"

namespace mk::webview2 {
namespace {

// The Evergreen runtime's client in the updater's registry keys.
constexpr const wchar_t* kClientState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientLibrary = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr const char* kEntry = "CreateWebViewEnvironmentWithOptionsInternal";
// What the entry's second argument says about the folder.
constexpr int kInstalledRuntime = 0;
constexpr int kFixedVersionRuntime = 1;

// The installed runtime's version folder as the updater recorded it, from the 32-bit
// view of the registry, where the updater writes on 64-bit Windows.
std::optional<std::wstring> installed_folder(HKEY root) {
  DWORD size = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  if (::RegGetValueW(root, kClientState, L"EBWebView", flags, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, kClientState, L"EBWebView", flags, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  if (value.empty()) return std::nullopt;
  return value;
}

Result<Runtime> load(const std::filesystem::path& folder, bool fixed_version) {
  const std::filesystem::path library = folder / kClientLibrary;
  HMODULE module = ::LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const std::error_code error(static_cast<int>(::GetLastError()), std::system_category());
    return failure(platform::windows::to_utf8(library.native()) + ": " +
                   platform::os_error_text(error));
  }
  auto create = reinterpret_cast<Runtime::CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(module, kEntry)));
  if (create == nullptr) {
    ::FreeLibrary(module);
    return failure(platform::windows::to_utf8(library.native()) + " has no " + kEntry);
  }
  return Runtime{
      .folder = folder, .fixed_version = fixed_version, .library = module, .create = create};
}

}  // namespace

Result<Runtime> find_runtime() {
  // A folder named by the variable is the one to use: no falling back to another.
  if (auto named = platform::environment_variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
      named && !named->empty()) {
    auto loaded = load(platform::windows::to_wide(*named), true);
    if (!loaded)
      return failure("no WebView2 runtime in WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: " +
                     loaded.error());
    return loaded;
  }
  std::string tried;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    auto folder = installed_folder(root);
    if (!folder) continue;
    auto loaded = load(*folder, false);
    if (loaded) return loaded;
    tried += "; " + loaded.error();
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
