// A stand-in for the WebView2 runtime, for the Windows tests under wine, where no real
// runtime exists: the client library of a runtime folder, entered where the real one is.
// It implements the runtime's side of the COM interfaces the program uses (objects.cpp),
// plays a page against the window (page.cpp) and writes what came back as JSON lines to
// the file named by MK_STANDIN_REPORT (report.cpp).
//
// Everything runs on the thread that created the environment, as with the real
// runtime: each step is a thread timer, so the program's message loop keeps turning
// between steps and the program may answer a message whenever it likes.
#include <windows.h>

#include <objbase.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "objects.hpp"
#include "page.hpp"
#include "report.hpp"
#include "session.hpp"
#include "text.hpp"

namespace mk::standin {
namespace {

// What only the end of the process can tell.
void report_at_exit() {
  if (!session_started()) return;
  Session& s = session();
  report().set_exiting();
  if (!s.controller_requested) return;
  if (!s.closed) {
    report().line("closed", false, "the process ended without controller->Close()");
    return;
  }
  if (!s.released_reported) {
    s.released_reported = true;
    report().line("released", false, "still held when the process ended: " + held_objects());
  }
}

}  // namespace
}  // namespace mk::standin

using namespace mk::standin;

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool, int runtime_type, PCWSTR user_data_folder, IUnknown*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  constexpr std::string_view kMethod = "CreateWebViewEnvironmentWithOptionsInternal";
  if (handler == nullptr) return refuse(kMethod, E_POINTER, "null handler");
  Session& s = session();
  if (s.thread != 0) {
    return refuse(kMethod, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "a second environment");
  }
  s.thread = ::GetCurrentThreadId();
  wchar_t fail_call[256];
  if (const DWORD size = ::GetEnvironmentVariableW(L"MK_STANDIN_FAIL_CALL", fail_call, 256);
      size > 0 && size < 256) {
    s.fail_call = utf8(std::wstring_view(fail_call, size));
  }

  const std::wstring folder = user_data_folder != nullptr ? user_data_folder : L"";
  std::string state = "empty";
  bool usable = false;
  if (!folder.empty()) {
    // The runtime makes the folder when it is missing; failing that it fails.
    std::error_code error;
    const bool existed = std::filesystem::is_directory(folder, error);
    if (!existed) std::filesystem::create_directories(folder, error);
    usable = std::filesystem::is_directory(folder, error);
    state = existed ? "exists" : usable ? "created" : "cannot be created: " + error.message();
  }
  report().line(
      "user-data", usable,
      utf8(folder) + " (" + state + ", runtime type " + std::to_string(runtime_type) + ")");

  // The real runtime needs a single-threaded apartment on the window thread.
  APTTYPE apartment{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT apt = ::CoGetApartmentType(&apartment, &qualifier);
  const bool sta = SUCCEEDED(apt) && (apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA);
  report().line("apartment", sta,
                SUCCEEDED(apt) ? "apartment type " + std::to_string(apartment)
                               : "COM is not initialized on this thread (" + hex(apt) + ")");

  auto done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  if (!later(0, [done] {
        auto environment = make_environment();
        done->Invoke(S_OK, environment.get());
      })) {
    return E_FAIL;
  }
  play_page();
  return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) report_at_exit();
  return TRUE;
}
