// The window on Windows: a Win32 window hosting the page in the WebView2 runtime.
// Everything here runs on the window's thread except EventChannel::deliver and the
// reply sinks, which post their work to it.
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
#include "base/result.hpp"
#include "build_settings.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_script.hpp"
#include "shell/event_facility.hpp"
#include "shell/facilities.hpp"
#include "shell/host.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/runtime.hpp"
#include "shell/webview2/window_size.hpp"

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

bool is_page_address(std::string_view uri) {
  return uri == kPageOrigin ||
         (uri.starts_with(kPageOrigin) && uri.substr(kPageOrigin.size()).starts_with('/'));
}

// "scheme://host[:port]" of an address, or the address itself when it has no path.
std::string origin_of(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const std::size_t path = uri.find_first_of("/?#", scheme + 3);
  return std::string(uri.substr(0, path));
}

// The relay between the page's bridge (DOM events) and the runtime's message channel,
// and back; the runtime only carries messages of the main frame's document, and the
// sender's address comes with each.
constexpr const char* kRelayScript = R"JS((() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  document.addEventListener('mk-call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    channel.postMessage({ id: call.id, message: call.message });
  });
  channel.addEventListener('message', (event) => {
    const data = event.data;
    if (data && Array.isArray(data.events)) {
      if (window.__MK_INTERNALS__) window.__MK_INTERNALS__.dispatch(data.events);
      return;
    }
    if (data && typeof data.id === 'number') {
      document.dispatchEvent(new CustomEvent('mk-reply', { detail: JSON.stringify({ id: data.id, reply: data.reply }) }));
    }
  });
})();)JS";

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

// Events reach the page in batches: whatever arrived before the window's thread next
// turns goes out in one message.
class EventChannel final : public EventFacility {
 public:
  explicit EventChannel(WindowQueue& queue) : queue_(queue) {}
  void attach(Ref<ICoreWebView2> view) {
    std::lock_guard lock(mutex_);
    view_ = std::move(view);
  }
  void detach() {
    std::lock_guard lock(mutex_);
    view_ = Ref<ICoreWebView2>();
    pending_.clear();
    closed_ = true;
  }

 protected:
  Result<> deliver(std::string_view, std::string event_json) override {
    std::lock_guard lock(mutex_);
    if (closed_) return failure("the launcher window is closed");
    pending_.push_back(std::move(event_json));
    if (pending_.size() == 1) queue_.post([this] { flush(); });
    return {};
  }

 private:
  void flush() {
    std::vector<std::string> batch;
    Ref<ICoreWebView2> view;
    {
      std::lock_guard lock(mutex_);
      batch.swap(pending_);
      view = view_;
    }
    if (!view || batch.empty()) return;
    std::string message = R"({"events":[)";
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i > 0) message += ',';
      message += batch[i];
    }
    message += "]}";
    view->PostWebMessageAsJson(to_wide(message).c_str());
  }

  WindowQueue& queue_;
  std::mutex mutex_;
  Ref<ICoreWebView2> view_;
  std::vector<std::string> pending_;
  bool closed_ = false;
};

COLORREF parse_color(const std::string& text, COLORREF fallback) {
  if (text.size() != 7 || text[0] != '#') return fallback;
  unsigned value = 0;
  for (char c : text.substr(1)) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return fallback;
    }
  }
  return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

class Webview2Shell final : public WindowBackend {
 public:
  Webview2Shell(const ShellConfig& config, std::span<const CommandEntry> commands,
                const AssetTable& assets, ShellOptions options)
      : config_(config),
        window_config_(config.windows.front()),
        options_(std::move(options)),
        assets_(assets, config.csp),
        events_(queue_),
        host_(config, std::string(kPageOrigin), commands, events_, *this) {
    if (options_.extend) options_.extend(host_);
  }

  Result<> run();

  // WindowBackend
  void minimize() override { ::ShowWindow(window_, SW_MINIMIZE); }
  void close() override { ::PostMessageW(window_, WM_CLOSE, 0, 0); }
  void start_dragging() override {
    // The page asked on a press in its drag region: the system's own move loop takes over
    // from the button that is down.
    ::ReleaseCapture();
    ::PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }
  std::optional<Json> query(std::string_view what) override;
  Result<> open_url(const std::string& url) override;
  Result<> restart() override;

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  Result<HWND> make_window();
  Result<> start_web_view(const Runtime& runtime);
  void on_environment(ICoreWebView2Environment* environment);
  void on_controller(ICoreWebView2Controller* controller);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  void fail(std::string text);
  void fit_view();
  UINT dpi() const { return window_ != nullptr ? ::GetDpiForWindow(window_) : 96; }

  const ShellConfig& config_;
  const WindowConfig& window_config_;
  ShellOptions options_;
  AssetServer assets_;
  WindowQueue queue_;
  EventChannel events_;
  Host host_;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  COLORREF background_color_ = RGB(0, 0, 0);
  Ref<ICoreWebView2Environment> environment_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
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
      fit_view();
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
      events_.detach();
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
  auto folder = user_data_folder(config_.identifier);
  if (!folder) return failure(folder.error());
  auto done = EnvironmentCompleted::make([this](HRESULT result, ICoreWebView2Environment* made) {
    if (FAILED(result) || made == nullptr) {
      fail("the WebView2 runtime could not start: " +
           platform::os_error_text(
               std::error_code(static_cast<int>(result), std::system_category())));
      return S_OK;
    }
    on_environment(made);
    return S_OK;
  });
  return create_environment(runtime, *folder, done.get());
}

void Webview2Shell::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void Webview2Shell::on_environment(ICoreWebView2Environment* environment) {
  environment_ = Ref<ICoreWebView2Environment>::share(environment);
  auto done = ControllerCompleted::make([this](HRESULT result, ICoreWebView2Controller* made) {
    if (FAILED(result) || made == nullptr) {
      fail("the web view could not be made: " +
           platform::os_error_text(
               std::error_code(static_cast<int>(result), std::system_category())));
      return S_OK;
    }
    on_controller(made);
    return S_OK;
  });
  if (HRESULT asked = environment_->CreateCoreWebView2Controller(window_, done.get());
      FAILED(asked)) {
    fail("the web view could not be made: " +
         platform::os_error_text(std::error_code(static_cast<int>(asked), std::system_category())));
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
  events_.attach(view_);

  Ref<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(options_.automation ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(window_config_.zoom_hotkeys ? TRUE : FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
  }

  // The bridge before the page's own scripts, then its relay to the message channel.
  const auto ignore_id = [] { return ScriptAdded::make([](HRESULT, LPCWSTR) { return S_OK; }); };
  view_->AddScriptToExecuteOnDocumentCreated(
      to_wide(bridge_script(config_.global_script_interface)).c_str(), ignore_id().get());
  view_->AddScriptToExecuteOnDocumentCreated(to_wide(kRelayScript).c_str(), ignore_id().get());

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
  view_->add_NewWindowRequested(
      NewWindowRequested::make([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
        on_new_window(a);
        return S_OK;
      }).get(),
      &token);
  const std::string start = std::string(kPageOrigin) + "/" + window_config_.url;
  view_->Navigate(to_wide(start).c_str());
}

void Webview2Shell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Ref<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  TaskText uri_text;
  if (FAILED(request->get_Uri(uri_text.put()))) return;
  const std::string uri = to_utf8(uri_text.view());
  // Only the page's own origin is answered here; the filter asks for nothing else.
  if (!is_page_address(uri)) return;
  std::string path = uri.substr(kPageOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  ServedFile file = assets_.serve(path);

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
  const Json call = Json::parse(to_utf8(json.view()), nullptr, /*allow_exceptions=*/false);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer() ||
      !call.contains("message")) {
    return;
  }
  const long long id = call["id"].get<long long>();
  // Answers exactly once, always on the window's thread.
  ReplySlot slot([this, id](bool ok, const std::string& value) {
    std::string reply =
        R"({"id":)" + std::to_string(id) +
        (ok ? R"(,"reply":{"ok":true,"value":)" : R"(,"reply":{"ok":false,"error":)") + value +
        "}}";
    queue_.post([this, reply = std::move(reply)] {
      if (view_) view_->PostWebMessageAsJson(to_wide(reply).c_str());
    });
  });
  // The sender is the document the runtime names: only the page's own origin is admitted.
  host_.handle(call["message"].dump(),
               Caller{.window = window_config_.label, .origin = origin_of(to_utf8(source.view()))},
               slot);
}

// The window shows the page and nothing else: a navigation anywhere but the page's own
// origin is refused. A link the player followed opens in the system's browser instead,
// under the opener's rules.
void Webview2Shell::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  TaskText uri_text;
  if (FAILED(args->get_Uri(uri_text.put()))) {
    args->put_Cancel(TRUE);
    return;
  }
  const std::string uri = to_utf8(uri_text.view());
  if (is_page_address(uri)) return;
  args->put_Cancel(TRUE);
  BOOL by_user = FALSE;
  args->get_IsUserInitiated(&by_user);
  if (by_user && host_.policy().check_open_url(uri)) (void)open_url(uri);
}

void Webview2Shell::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);  // never a second window
  TaskText uri_text;
  if (FAILED(args->get_Uri(uri_text.put()))) return;
  const std::string uri = to_utf8(uri_text.view());
  BOOL by_user = FALSE;
  args->get_IsUserInitiated(&by_user);
  if (by_user && !is_page_address(uri) && host_.policy().check_open_url(uri)) (void)open_url(uri);
}

std::optional<Json> Webview2Shell::query(std::string_view what) {
  RECT client{};
  RECT frame{};
  ::GetClientRect(window_, &client);
  ::GetWindowRect(window_, &frame);
  POINT origin{0, 0};
  ::ClientToScreen(window_, &origin);
  const LONG style = ::GetWindowLongW(window_, GWL_STYLE);
  if (what == "title") {
    std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(window_)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window_, title.data(), static_cast<int>(title.size()))));
    return Json(to_utf8(title));
  }
  if (what == "inner_size") return Json{{"width", client.right}, {"height", client.bottom}};
  if (what == "outer_size") {
    return Json{{"width", frame.right - frame.left}, {"height", frame.bottom - frame.top}};
  }
  if (what == "inner_position") return Json{{"x", origin.x}, {"y", origin.y}};
  if (what == "outer_position") return Json{{"x", frame.left}, {"y", frame.top}};
  if (what == "scale_factor") return Json(static_cast<double>(dpi()) / 96.0);
  if (what == "is_resizable") return Json((style & WS_THICKFRAME) != 0);
  if (what == "is_maximizable") return Json((style & WS_MAXIMIZEBOX) != 0);
  if (what == "is_minimizable") return Json((style & WS_MINIMIZEBOX) != 0);
  if (what == "is_closable") return Json(window_config_.closable);
  if (what == "is_decorated") return Json((style & WS_CAPTION) != 0);
  if (what == "is_visible") return Json(::IsWindowVisible(window_) != FALSE);
  if (what == "is_focused") return Json(::GetForegroundWindow() == window_);
  if (what == "is_enabled") return Json(::IsWindowEnabled(window_) != FALSE);
  if (what == "is_maximized") return Json(::IsZoomed(window_) != FALSE);
  if (what == "is_minimized") return Json(::IsIconic(window_) != FALSE);
  if (what == "is_fullscreen") return Json(false);
  if (what == "is_always_on_top") {
    return Json((::GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
  }
  if (what == "get_all_windows") return Json::array({window_config_.label});
  return std::nullopt;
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

Result<> Webview2Shell::restart() {
  if (options_.executable.empty()) return failure("cannot find the launcher's executable");
  auto started = platform::start_process(options_.executable, options_.arguments,
                                         options_.executable.parent_path());
  if (!started) return failure("failed to restart: " + started.error());
  platform::exit_now(0);
}

Result<> Webview2Shell::run() {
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

Result<> run_shell(const ShellConfig& config, std::span<const CommandEntry> commands,
                   const AssetTable& assets, ShellOptions options) {
  // Never destroyed once the window ran: see below.
  auto shell = std::make_unique<Webview2Shell>(config, commands, assets, std::move(options));
  auto result = shell->run();
  if (!result) return result;
  // Closing the window ends the process at once: work still in flight (a download, an
  // extraction) ends with it rather than being waited for.
  platform::exit_now(0);
}

}  // namespace mk::shell
