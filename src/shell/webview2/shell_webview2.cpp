// The window on Windows: a Win32 window hosting the page in the WebView2 runtime.
// Everything here runs on the window's thread except post(), which hands its work to it.
#include <windows.h>

#include <dwmapi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"
#include "shell/page_session.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/runtime.hpp"
#include "shell/webview2/window_size.hpp"
#include "shell/window.hpp"

namespace mk::shell {
namespace {

using namespace mk::webview2;
using platform::windows::to_utf8;
using platform::windows::to_wide;

constexpr const wchar_t* kWindowClass = L"MarrowkeeperWindow";
// Work handed to the window's thread (replies, event batches, the environment's end).
constexpr UINT kRunQueued = WM_APP + 1;

// The page's origin in this window: an https origin the runtime treats as secure, on a
// name that never reaches the network (requests under it are answered from memory).
constexpr std::string_view kPageOrigin = build::kPageOriginHttps;

// The system's text for a failed call's HRESULT.
std::string hresult_text(HRESULT result) {
  return platform::os_error_text(std::error_code(static_cast<int>(result), std::system_category()));
}

// Runs work on the window's thread, in the order it was handed over.
class WindowQueue {
 public:
  void attach(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    work_.clear();
  }
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    work_.push_back(std::move(work));
    if (work_.size() == 1) ::PostMessageW(window_, kRunQueued, 0, 0);
  }
  void run_all() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(work_);
    }
    for (auto& work : batch) work();
  }

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> work_;
};

COLORREF parse_color(const std::string& text, COLORREF fallback) {
  if (text.size() != 7 || text[0] != '#') return fallback;
  unsigned value = 0;
  for (char c : text.substr(1)) {
    const std::optional<int> digit = hex_digit(c);
    if (!digit) return fallback;
    value = (value << 4) | static_cast<unsigned>(*digit);
  }
  return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

class Webview2Shell final : public Window {
 public:
  Webview2Shell(const ShellConfig& config, const ShellOptions& options)
      : window_config_(config.windows.front()),
        identifier_(config.identifier),
        automation_(options.automation) {}

  // Window
  std::string page_origin() const override { return std::string(kPageOrigin); }
  PageChannel channel() const override { return PageChannel::messages; }
  void post(std::function<void()> task) override { queue_.post(std::move(task)); }
  void deliver(const std::string& text) override {
    if (view_) view_->PostWebMessageAsJson(to_wide(text).c_str());
  }
  Result<> run(PageSession& page) override;

  // WindowBackend
  void minimize() override { ::ShowWindow(window_, SW_MINIMIZE); }
  void close() override { ::PostMessageW(window_, WM_CLOSE, 0, 0); }
  void start_dragging() override {
    // The page asked on a press in its drag region: the system's own move loop takes over
    // from the button that is down.
    ::ReleaseCapture();
    ::PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }
  std::optional<WindowFacts> facts() override;
  Result<> open_url(const std::string& url) override;

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  Result<HWND> make_window();
  Result<> start_web_view(const Runtime& runtime);
  Result<> create_web_view_environment();
  void on_environment(ICoreWebView2Environment* environment);
  void on_controller(ICoreWebView2Controller* controller);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  void on_frame_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void act_on(const RendererVerdict& verdict);
  void lock_down();
  Result<> add_scripts();
  void on_script_added(const char* which, HRESULT result);
  void fail(std::string text);
  void fit_view();
  UINT dpi() const { return window_ != nullptr ? ::GetDpiForWindow(window_) : 96; }

  const WindowConfig& window_config_;
  std::string identifier_;
  bool automation_;
  PageSession* page_ = nullptr;
  WindowQueue queue_;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  COLORREF background_color_ = RGB(0, 0, 0);
  Ref<ICoreWebView2Environment> environment_;
  // The runtime found at start, and the creations of its environment tried so far.
  std::optional<Runtime> runtime_;
  std::filesystem::path user_data_;
  int environment_attempts_ = 0;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  // Both scripts must be in place before the page loads: their completions still to come.
  int scripts_pending_ = 0;
  std::optional<std::string> failure_;
};

LRESULT CALLBACK Webview2Shell::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<Webview2Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr) return ::DefWindowProcW(window, message, w, l);
  // Messages come before CreateWindowExW has returned the handle.
  shell->window_ = window;
  return shell->handle(message, w, l);
}

LRESULT Webview2Shell::handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kRunQueued:
      queue_.run_all();
      return 0;
    case WM_SIZE:
      // A minimized window shows nothing: an invisible view stops drawing and lowers its
      // timers, so the launcher costs next to nothing while the game runs beside it.
      if (controller_) controller_->put_IsVisible(w == SIZE_MINIMIZED ? FALSE : TRUE);
      if (w != SIZE_MINIMIZED) fit_view();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the size the system suggests keeps the
      // window's logical size.
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT area;
      ::GetClientRect(window_, &area);
      ::FillRect(reinterpret_cast<HDC>(w), &area, background_);
      return 1;
    }
    case WM_CLOSE:
      ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      if (page_ != nullptr) page_->closed();
      queue_.detach();
      if (controller_) controller_->Close();
      view_ = Ref<ICoreWebView2>();
      controller_ = Ref<ICoreWebView2Controller>();
      environment_ = Ref<ICoreWebView2Environment>();
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, w, l);
}

void Webview2Shell::fit_view() {
  if (!controller_) return;
  RECT area;
  ::GetClientRect(window_, &area);
  controller_->put_Bounds(area);
}

Result<HWND> Webview2Shell::make_window() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  background_color_ = parse_color(window_config_.background_color, RGB(0, 0, 0));
  background_ = ::CreateSolidBrush(background_color_);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  // The system's drop shadow for a window without a frame of its own.
  type.style = CS_DROPSHADOW;
  type.lpfnWndProc = &window_procedure;
  type.hInstance = instance;
  type.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON),
                                               ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  type.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = background_;
  type.lpszClassName = kWindowClass;
  if (::RegisterClassExW(&type) == 0) {
    return failure("cannot register the window class: " +
                   platform::os_error_text(std::error_code(static_cast<int>(::GetLastError()),
                                                           std::system_category())));
  }

  // Frameless, not resizable or maximizable; minimizable, and closable from the taskbar
  // and with Alt+F4 through its system menu.
  DWORD style = WS_POPUP | WS_SYSMENU | WS_CLIPCHILDREN;
  if (window_config_.minimizable) style |= WS_MINIMIZEBOX;
  // Placed on the primary monitor at its scale, centred in its work area.
  const UINT system_dpi = ::GetDpiForSystem();
  const PhysicalSize size = physical_size(window_config_.width, window_config_.height, system_dpi);
  RECT work{0, 0, size.width, size.height};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + std::max(0L, (work.right - work.left - size.width) / 2);
  const int y = work.top + std::max(0L, (work.bottom - work.top - size.height) / 2);
  HWND window =
      ::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, to_wide(window_config_.title).c_str(), style,
                        x, y, size.width, size.height, nullptr, nullptr, instance, this);
  if (window == nullptr) {
    return failure("cannot make the window: " +
                   platform::os_error_text(std::error_code(static_cast<int>(::GetLastError()),
                                                           std::system_category())));
  }
  // The monitor the window landed on may have another scale than the system's.
  const PhysicalSize placed =
      physical_size(window_config_.width, window_config_.height, ::GetDpiForWindow(window));
  if (!(placed == size)) {
    ::SetWindowPos(window, nullptr, 0, 0, placed.width, placed.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Let the compositor draw the shadow around the whole frameless window.
  const MARGINS shadow{1, 1, 1, 1};
  ::DwmExtendFrameIntoClientArea(window, &shadow);
  return window;
}

// A folder of the web view's under the user's local data: its profile (cookies, storage)
// holds the player's session across restarts.
Result<std::filesystem::path> user_data_folder(const std::string& identifier) {
  auto local = platform::local_app_data();
  if (!local) return failure("LOCALAPPDATA environment variable not found.");
  const std::filesystem::path folder = *local / to_wide(identifier) / L"webview";
  if (auto made = platform::make_owner_only_folder(folder); !made) {
    return failure(to_utf8(folder.native()) + ": " + made.error());
  }
  return folder;
}

Result<> Webview2Shell::start_web_view(const Runtime& runtime) {
  auto folder = user_data_folder(identifier_);
  if (!folder) return failure(folder.error());
  runtime_ = runtime;
  user_data_ = *folder;
  // The profile holds the player's session, so it stays in the folder made for it, which
  // only the player may open: a WEBVIEW2_USER_DATA_FOLDER set by anything in the player's
  // session does not move it somewhere nobody checked.
  ::SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", nullptr);
  return create_web_view_environment();
}

Result<> Webview2Shell::create_web_view_environment() {
  ++environment_attempts_;
  // A runtime being updated or a browser process still closing from a previous run can
  // fail one creation; the second answer is the one the player hears.
  const auto retry_or_fail = [this](const std::string& text) {
    if (environment_attempts_ >= 2) return fail(text);
    if (auto again = create_web_view_environment(); !again) fail(again.error());
  };
  auto done = EnvironmentCompleted::make(
      [this, retry_or_fail](HRESULT result, ICoreWebView2Environment* made) {
        if (FAILED(result) || made == nullptr) {
          retry_or_fail("the WebView2 runtime could not start: " + hresult_text(result));
          return S_OK;
        }
        on_environment(made);
        return S_OK;
      });
  if (!runtime_) return failure("no WebView2 runtime to start");
  auto started = create_environment(*runtime_, user_data_, done.get());
  if (!started && environment_attempts_ < 2) return create_web_view_environment();
  return started;
}

void Webview2Shell::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void Webview2Shell::on_environment(ICoreWebView2Environment* environment) {
  environment_ = Ref<ICoreWebView2Environment>::share(environment);
  auto done = ControllerCompleted::make([this](HRESULT result, ICoreWebView2Controller* made) {
    if (FAILED(result) || made == nullptr) {
      fail("the web view could not be made: " + hresult_text(result));
      return S_OK;
    }
    on_controller(made);
    return S_OK;
  });
  if (HRESULT asked = environment_->CreateCoreWebView2Controller(window_, done.get());
      FAILED(asked)) {
    fail("the web view could not be made: " + hresult_text(asked));
  }
}

void Webview2Shell::on_controller(ICoreWebView2Controller* controller) {
  controller_ = Ref<ICoreWebView2Controller>::share(controller);
  // Before the first paint, the view shows the page's colour rather than white.
  if (auto coloured = controller_.as<ICoreWebView2Controller2>()) {
    coloured->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, GetRValue(background_color_),
                                                            GetGValue(background_color_),
                                                            GetBValue(background_color_)});
  }
  fit_view();
  controller_->put_IsVisible(TRUE);
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
    fail("the web view has no page view");
    return;
  }
  page_->opened();
  lock_down();

  EventRegistrationToken token{};
  view_->AddWebResourceRequestedFilter(to_wide(std::string(kPageOrigin) + "/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(
      ResourceRequested::make([this](ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs* a) {
        serve(a);
        return S_OK;
      }).get(),
      &token);
  view_->add_WebMessageReceived(
      MessageReceived::make([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
        on_message(a);
        return S_OK;
      }).get(),
      &token);
  view_->add_NavigationStarting(
      NavigationStarting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
        on_navigation(a);
        return S_OK;
      }).get(),
      &token);
  view_->add_FrameNavigationStarting(
      NavigationStarting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
        on_frame_navigation(a);
        return S_OK;
      }).get(),
      &token);
  view_->add_NewWindowRequested(
      NewWindowRequested::make([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
        on_new_window(a);
        return S_OK;
      }).get(),
      &token);
  view_->add_ProcessFailed(
      ProcessFailed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
        on_process_failed(a);
        return S_OK;
      }).get(),
      &token);
  // A renderer that begins to show a document runs: a hang, if there was one, is over.
  view_->add_ContentLoading(
      ContentLoading::make([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        page_->renderer_answered();
        return S_OK;
      }).get(),
      &token);

  // The page navigates once both scripts are in (on_script_added).
  if (auto added = add_scripts(); !added) fail(added.error());
}

// What the runtime would otherwise do on the page's behalf: the browser's own keys
// (print, find, reload, history, zoom among them), forms remembered in the profile (the
// sign-in e-mail would be), files dropped in from outside, downloads, and prompts for
// camera, location and the like. The game needs none of it. A runtime too old to offer
// one of these switches, or one that refuses a call, still shows the page; the log names
// what it lacks and each call refused, with the runtime's reason.
void Webview2Shell::lock_down() {
  std::string missing;
  const auto lacks = [&missing](const char* what) {
    missing += (missing.empty() ? "" : ", ") + std::string(what);
  };
  const auto check = [](const char* call, HRESULT result) {
    if (FAILED(result)) {
      logging::warning("window",
                       std::string("the web view's ") + call + " failed: " + hresult_text(result));
    }
  };
  Ref<ICoreWebView2Settings> settings;
  const HRESULT got_settings = view_->get_Settings(settings.put());
  check("get_Settings", got_settings);
  if (SUCCEEDED(got_settings) && settings) {
    check("put_AreDevToolsEnabled", settings->put_AreDevToolsEnabled(automation_ ? TRUE : FALSE));
    check("put_AreDefaultContextMenusEnabled", settings->put_AreDefaultContextMenusEnabled(FALSE));
    check("put_IsStatusBarEnabled", settings->put_IsStatusBarEnabled(FALSE));
    check("put_IsZoomControlEnabled",
          settings->put_IsZoomControlEnabled(window_config_.zoom_hotkeys ? TRUE : FALSE));
    check("put_IsBuiltInErrorPageEnabled", settings->put_IsBuiltInErrorPageEnabled(FALSE));
    if (auto keys = settings.as<ICoreWebView2Settings3>()) {
      check("put_AreBrowserAcceleratorKeysEnabled",
            keys->put_AreBrowserAcceleratorKeysEnabled(FALSE));
    } else {
      lacks("browser keys switch");
    }
    if (auto forms = settings.as<ICoreWebView2Settings4>()) {
      check("put_IsGeneralAutofillEnabled", forms->put_IsGeneralAutofillEnabled(FALSE));
      check("put_IsPasswordAutosaveEnabled", forms->put_IsPasswordAutosaveEnabled(FALSE));
    } else {
      lacks("autofill switches");
    }
  } else if (SUCCEEDED(got_settings)) {
    lacks("settings");
  }
  if (auto drop = controller_.as<ICoreWebView2Controller4>()) {
    check("put_AllowExternalDrop", drop->put_AllowExternalDrop(FALSE));
  } else {
    lacks("external drop switch");
  }

  EventRegistrationToken token{};
  if (auto downloads = view_.as<ICoreWebView2_4>()) {
    check("add_DownloadStarting",
          downloads->add_DownloadStarting(
              DownloadStarting::make([](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* a) {
                a->put_Cancel(TRUE);
                a->put_Handled(TRUE);  // and no download bar for it either
                return S_OK;
              }).get(),
              &token));
  } else {
    lacks("download event");
  }
  check("add_PermissionRequested",
        view_->add_PermissionRequested(
            PermissionRequested::make([](ICoreWebView2*,
                                         ICoreWebView2PermissionRequestedEventArgs* a) {
              a->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
              return S_OK;
            }).get(),
            &token));
  if (!missing.empty()) {
    logging::warning("window", "the WebView2 runtime is too old to switch off: " + missing);
  }
}

// The bridge before the page's own scripts, then its relay to the message channel.
Result<> Webview2Shell::add_scripts() {
  const std::pair<const char*, std::string> scripts[] = {{"bridge", page_->bridge_script()},
                                                         {"relay", page_->relay_script()}};
  scripts_pending_ = static_cast<int>(std::size(scripts));
  for (const auto& [which, text] : scripts) {
    auto done = ScriptAdded::make([this, which](HRESULT result, LPCWSTR) {
      on_script_added(which, result);
      return S_OK;
    });
    if (HRESULT asked =
            view_->AddScriptToExecuteOnDocumentCreated(to_wide(text).c_str(), done.get());
        FAILED(asked)) {
      scripts_pending_ = -1;
      return failure(std::string("the page's ") + which +
                     " script could not be added: " + hresult_text(asked));
    }
  }
  return {};
}

// The runtime promises an added script only to documents made after its completion: the
// page, which needs both, loads after the second.
void Webview2Shell::on_script_added(const char* which, HRESULT result) {
  if (scripts_pending_ <= 0 || !view_) return;  // one has failed already, or the view is gone
  if (FAILED(result)) {
    scripts_pending_ = -1;
    fail(std::string("the page's ") + which +
         " script could not be added: " + hresult_text(result));
    return;
  }
  if (--scripts_pending_ == 0) view_->Navigate(to_wide(page_->start_address()).c_str());
}

void Webview2Shell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Ref<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  TaskText uri_text;
  if (FAILED(request->get_Uri(uri_text.put()))) return;
  // Only the page's own origin is answered here; the filter asks for nothing else.
  std::optional<ServedFile> served = page_->serve(to_utf8(uri_text.view()));
  if (!served) return;
  const ServedFile& file = *served;

  std::string headers = "Content-Type: " + file.content_type;
  if (file.content_security_policy) {
    headers += "\r\nContent-Security-Policy: " + *file.content_security_policy;
  }
  Ref<IStream> body(::SHCreateMemStream(reinterpret_cast<const BYTE*>(file.body.data()),
                                        static_cast<UINT>(file.body.size())));
  Ref<ICoreWebView2WebResourceResponse> response;
  const wchar_t* reason = file.status == 200 ? L"OK" : L"Not Found";
  if (SUCCEEDED(environment_->CreateWebResourceResponse(
          body.get(), file.status, reason, to_wide(headers).c_str(), response.put()))) {
    args->put_Response(response.get());
  }
}

void Webview2Shell::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskText source;
  TaskText json;
  if (FAILED(args->get_Source(source.put())) || FAILED(args->get_WebMessageAsJson(json.put()))) {
    return;
  }
  // The sender is the document the runtime names: only the page's own origin is admitted.
  page_->receive(to_utf8(json.view()), to_utf8(source.view()));
}

// Every navigation and new window the view is about to make goes to the page session;
// a new window is never made here.
void Webview2Shell::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  TaskText uri_text;
  if (FAILED(args->get_Uri(uri_text.put()))) {
    args->put_Cancel(TRUE);
    return;
  }
  BOOL by_user = FALSE;
  args->get_IsUserInitiated(&by_user);
  const std::string uri = to_utf8(uri_text.view());
  if (!page_->navigate({.uri = uri, .new_window = false, .by_player = by_user != FALSE})) {
    args->put_Cancel(TRUE);
  }
}

void Webview2Shell::on_frame_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  TaskText uri_text;
  if (FAILED(args->get_Uri(uri_text.put()))) {
    args->put_Cancel(TRUE);
    return;
  }
  const std::string uri = to_utf8(uri_text.view());
  if (!page_->navigate(NavigationAttempt{.uri = uri, .in_frame = true})) args->put_Cancel(TRUE);
}

// A renderer that died or hung leaves the window blank: the page starts again at its own
// address (whatever it held is gone with the renderer), as often as the page session
// allows. Without the browser process the environment and everything made from it are
// gone, and the launcher ends with the reason rather than show a window that can never
// work again; the player starts it anew.
void Webview2Shell::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Closing the controller is left until the runtime's handler has returned.
      queue_.post([this] { fail("the WebView2 browser process ended"); });
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: {
      const RendererVerdict verdict = page_->renderer_ended();
      if (verdict.action == RendererAction::reload) {
        logging::warning("window", "the page's renderer ended; the page starts again");
      }
      act_on(verdict);
      return;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
      // Said again every few seconds for as long as the renderer does not answer.
      const RendererVerdict verdict = page_->renderer_unresponsive();
      if (verdict.action == RendererAction::reload) {
        logging::warning("window", "the page's renderer hung; the page starts again");
      }
      act_on(verdict);
      return;
    }
    default:
      return;  // a frame's, the GPU's or a helper's: the runtime starts another itself
  }
}

// After the runtime's handler has returned, not from inside it.
void Webview2Shell::act_on(const RendererVerdict& verdict) {
  switch (verdict.action) {
    case RendererAction::reload:
      queue_.post([this] {
        if (view_) view_->Navigate(to_wide(page_->start_address()).c_str());
      });
      return;
    case RendererAction::wait:
      return;
    case RendererAction::give_up:
      queue_.post([this, reason = verdict.reason] { fail(reason); });
      return;
  }
}

void Webview2Shell::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);  // never a second window
  TaskText uri_text;
  if (FAILED(args->get_Uri(uri_text.put()))) return;
  BOOL by_user = FALSE;
  args->get_IsUserInitiated(&by_user);
  const std::string uri = to_utf8(uri_text.view());
  (void)page_->navigate({.uri = uri, .new_window = true, .by_player = by_user != FALSE});
}

std::optional<WindowFacts> Webview2Shell::facts() {
  RECT client{};
  RECT frame{};
  ::GetClientRect(window_, &client);
  ::GetWindowRect(window_, &frame);
  POINT origin{0, 0};
  ::ClientToScreen(window_, &origin);
  const LONG style = ::GetWindowLongW(window_, GWL_STYLE);
  WindowFacts facts;
  std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(window_)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window_, title.data(), static_cast<int>(title.size()))));
  facts.title = to_utf8(title);
  facts.inner_size = {.width = client.right, .height = client.bottom};
  facts.outer_size = {.width = frame.right - frame.left, .height = frame.bottom - frame.top};
  facts.inner_position = {.x = origin.x, .y = origin.y};
  facts.outer_position = {.x = frame.left, .y = frame.top};
  facts.scale_factor = static_cast<double>(dpi()) / 96.0;
  facts.resizable = (style & WS_THICKFRAME) != 0;
  facts.decorated = (style & WS_CAPTION) != 0;
  facts.visible = ::IsWindowVisible(window_) != FALSE;
  facts.focused = ::GetForegroundWindow() == window_;
  facts.enabled = ::IsWindowEnabled(window_) != FALSE;
  facts.maximized = ::IsZoomed(window_) != FALSE;
  facts.minimized = ::IsIconic(window_) != FALSE;
  facts.fullscreen = false;
  facts.always_on_top = (::GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  return facts;
}

Result<> Webview2Shell::open_url(const std::string& url) {
  const auto started = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(window_, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are errors, most of them system error codes.
  if (started <= 32) {
    return failure("Failed to open url " + url + ": " +
                   platform::os_error_text(
                       std::error_code(static_cast<int>(started), std::system_category())));
  }
  return {};
}

Result<> Webview2Shell::run(PageSession& page) {
  page_ = &page;
  // Before any window: without a runtime there is nothing to show.
  auto runtime = find_runtime();
  if (!runtime) return failure(runtime.error());
  if (HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(com)) {
    return failure("COM could not start on the window's thread");
  }
  auto window = make_window();
  if (!window) return failure(window.error());
  window_ = *window;
  queue_.attach(window_);
  // The window goes up first, in the page's colour: the runtime and the page take a moment
  // to start, and the player should not look at nothing meanwhile.
  if (window_config_.visible) {
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
    if (window_config_.focus) ::SetForegroundWindow(window_);
  }
  if (auto started = start_web_view(*runtime); !started) {
    ::DestroyWindow(window_);
    return started;
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (failure_) return failure(*failure_);
  return {};
}

}  // namespace

std::unique_ptr<Window> make_window(const ShellConfig& config, const ShellOptions& options) {
  return std::make_unique<Webview2Shell>(config, options);
}

}  // namespace mk::shell
