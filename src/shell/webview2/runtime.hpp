#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "shell/webview2/webview2_api.hpp"

namespace mk::webview2 {

// The WebView2 runtime this process will use: its client library, loaded, and the entry
// that creates an environment. Found without Microsoft's loader library, in the order it
// documents (docs/windows-build.md): a folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
// else the installed Evergreen runtime, per machine, then per user.
struct Runtime {
  std::filesystem::path folder;  // the runtime's version folder
  bool fixed_version = false;    // named by the environment variable, not installed
  HMODULE library = nullptr;
  using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(
      bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  CreateEnvironment create = nullptr;
};

// Fails, naming where it looked, when no usable runtime is found.
[[nodiscard]] Result<Runtime> find_runtime();

// Starts creating an environment whose profile lives in `user_data`; `done` is called on
// this thread's message loop.
[[nodiscard]] Result<> create_environment(
    const Runtime& runtime, const std::filesystem::path& user_data,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace mk::webview2
