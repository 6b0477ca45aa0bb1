#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "shell/webview2/webview2_api.hpp"

namespace mk::webview2 {

// The WebView2 runtime this process will use: its client library, loaded, and the entry
// that creates an environment. Found without Microsoft's loader library, where that looks
// (docs/webview2-facts.md): a folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else by
// the BrowserExecutableFolder policy (per machine, then per user; for this program's file
// name, else for all), a relative one taken from the program's folder; else the installed
// runtime of the stable, Beta, Dev and Canary channels in that order (the reverse when
// WEBVIEW2_RELEASE_CHANNEL_PREFERENCE is 1), each per machine and then per user. An
// installed one missing its library or older than 86.0.616.0 is passed over.
struct Runtime {
  std::filesystem::path folder;  // the runtime's version folder
  bool fixed_version = false;    // named by the environment variable, not installed
  HMODULE library = nullptr;
  using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(
      bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  CreateEnvironment create = nullptr;
};

// Fails, naming where it looked and why each was passed over, when no usable runtime is
// found.
[[nodiscard]] Result<Runtime> find_runtime();

// Starts creating an environment whose profile lives in `user_data`; `done` is called on
// this thread's message loop.
[[nodiscard]] Result<> create_environment(
    const Runtime& runtime, const std::filesystem::path& user_data,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace mk::webview2
