// What the stand-in's COM objects and its scripted page share: one program, one window,
// one page, all on the thread that created the environment, as with the real runtime.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/webview2/webview2_api.hpp"

namespace mk::standin {

using namespace mk::webview2;
using Json = nlohmann::json;

constexpr std::wstring_view kPageUri = L"https://app.localhost/index.html";

// Holds one reference of a COM object.
template <class T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* raw) {
    Ref out;
    out.raw_ = raw;
    return out;
  }
  static Ref share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  Ref(const Ref& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  Ref(Ref&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* old = std::exchange(raw_, nullptr)) old->Release();
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  T* raw_ = nullptr;
};

// Runs `task` from the calling thread's message loop after `ms` milliseconds; a
// thread timer needs no window of ours and its WM_TIMER comes only once the
// program's own queue is empty, as a browser's work would.
bool later(DWORD ms, std::function<void()> task);

enum class Event {
  kNavigationStarting,
  kFrameNavigationStarting,
  kWebResourceRequested,
  kWebMessageReceived,
  kNewWindow,
  kDownloadStarting,
  kPermissionRequested,
  kProcessFailed,
  kContentLoading,
  kOther
};

struct Registration {
  Event event;
  std::int64_t token;
  IUnknown* handler;  // one reference held until removed or Close()
};

// The runtime's defaults: everything on.
struct SettingsValues {
  BOOL script = TRUE;
  BOOL web_message = TRUE;
  BOOL script_dialogs = TRUE;
  BOOL status_bar = TRUE;
  BOOL dev_tools = TRUE;
  BOOL context_menus = TRUE;
  BOOL host_objects = TRUE;
  BOOL zoom_control = TRUE;
  BOOL error_page = TRUE;
  BOOL accelerator_keys = TRUE;
  BOOL password_autosave = TRUE;
  BOOL general_autofill = TRUE;
  BOOL external_drop = TRUE;  // the controller's, kept here with the rest
};

struct Session {
  DWORD thread = 0;
  std::string step = "startup";  // what the page was doing, for a close that comes early
  // The one method that fails as the runtime's own failures would, "Interface::method"
  // (MK_STANDIN_FAIL_CALL); empty when none does.
  std::string fail_call;

  bool controller_requested = false;
  HWND parent = nullptr;
  ICoreWebView2* view = nullptr;  // not owning: cleared when it goes
  bool closed = false;
  bool close_asked = false;
  bool released_reported = false;

  std::optional<RECT> bounds;
  std::optional<BOOL> visible;
  std::optional<COREWEBVIEW2_COLOR> background;
  bool asked_controller2 = false;
  bool fetched_view = false;
  double zoom = 1.0;
  SettingsValues settings;

  std::vector<std::wstring> scripts;
  std::size_t scripts_before_navigate = 0;
  // Completions of AddScriptToExecuteOnDocumentCreated invoked so far, and by the first
  // Navigate: the runtime guarantees a script only to documents made after its completion.
  std::size_t scripts_completed = 0;
  std::size_t scripts_completed_before_navigate = 0;
  int reloads = 0;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  std::vector<std::wstring> navigations;
  std::set<Event> handlers_before_navigate;
  std::vector<Registration> registrations;
  std::int64_t next_token = 1;
  std::uint64_t next_navigation = 1;
  int next_script = 1;

  bool delivering = false;       // inside the program's WebMessageReceived handler
  bool drag_in_handler = false;  // a move loop ran inside that handler
  std::vector<Json> inbox;       // every message the program posted to the page
  std::set<std::int64_t> answered_ids;
};

// Made on first use and never destroyed: it is read while the process exits.
Session& session();
bool session_started();

// Thrown into the scripted page once the controller is closed: the page is gone.
struct SessionOver {};

}  // namespace mk::standin
