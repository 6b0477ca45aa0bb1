// What is checked here is the window backend's use of the runtime: how it sets the web
// view up, that each kind of event the runtime raises reaches the page session and that
// what the session decides goes back through the runtime's interfaces, and the real
// Win32 window behind it. What the session decides (reply texts, which calls are
// refused, where the page may go, which files are served) is tested without a window.
#include "page.hpp"

#include <windows.h>

#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "objects.hpp"
#include "report.hpp"
#include "session.hpp"
#include "text.hpp"

namespace mk::standin {
namespace {

constexpr std::wstring_view kForeignUri = L"https://evil.example/page.html";
constexpr std::wstring_view kAwayUri = L"https://example.com/";
constexpr std::wstring_view kPageOriginText = L"https://app.localhost";
constexpr DWORD kAnswerMs = 10000;  // for a reply, an event or an expected call
constexpr DWORD kIconicMs = 2000;
constexpr DWORD kPollMs = 10;
// How often the runtime says again that a renderer does not answer, while it does not.
constexpr DWORD kHangReportMs = 2000;

// ---------------------------------------------------------------------------
// The page's messages and what came back to it

// One call of the page's relay, as the document at `source` posts it.
void post_call(std::int64_t id, std::wstring_view source, std::string_view call) {
  raise_web_message(source, Json{{"id", id}, {"message", Json::parse(call)}}.dump());
}

std::optional<Json> reply_to(std::int64_t id) {
  for (const Json& message : session().inbox) {
    if (message.is_object() && message.contains("reply") && message.value("id", Json()) == id) {
      return message["reply"];
    }
  }
  return std::nullopt;
}

bool event_since(std::size_t from, std::string_view name, const Json& payload) {
  const auto& inbox = session().inbox;
  for (std::size_t i = from; i < inbox.size(); ++i) {
    if (!inbox[i].is_object() || !inbox[i].contains("events")) continue;
    const Json& events = inbox[i]["events"];
    if (!events.is_array()) continue;
    for (const Json& event : events) {
      if (event.is_object() && event.value("event", Json()) == name &&
          event.value("payload", Json()) == payload) {
        return true;
      }
    }
  }
  return false;
}

bool reply_ok(const std::optional<Json>& reply) {
  return reply && reply->is_object() && reply->value("ok", Json()) == true;
}

std::string reply_error(const std::optional<Json>& reply) {
  if (!reply || !reply->is_object() || !reply->contains("error")) return {};
  const Json& error = (*reply)["error"];
  return error.is_string() ? error.get<std::string>() : std::string();
}

std::string describe(const std::optional<Json>& reply) {
  return reply ? reply->dump() : "no reply within 10 s";
}

std::string describe(const Served& served) {
  if (!served.missing.empty()) return served.missing;
  const std::string* type = served.header("Content-Type");
  std::string out = "status " + std::to_string(served.status) + " " + served.reason + ", " +
                    std::to_string(served.body.size()) + " bytes, Content-Type " +
                    (type != nullptr ? *type : "(none)");
  if (!served.header_problem.empty()) out += ", " + served.header_problem;
  if (!served.body_problem.empty()) out += ", " + served.body_problem;
  return out;
}

// ---------------------------------------------------------------------------
// The scripted page, as a coroutine resumed from the program's message loop.

class Script {
 public:
  struct promise_type {
    Script get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {
      report().once("session", false, "the scripted page stopped on an unexpected exception");
    }
  };
};

// Resumes once `done` holds or `timeout_ms` has passed, looking every few
// milliseconds; yields true when `done` held. Without `done` it is a plain pause.
// After Close() the page is gone: resuming throws SessionOver unless `past_close`.
class Wait {
 public:
  Wait(std::function<bool()> done, DWORD timeout_ms, bool past_close = false)
      : done_(std::move(done)), timeout_ms_(timeout_ms), past_close_(past_close) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    deadline_ = ::GetTickCount64() + timeout_ms_;
    arm(done_ ? kPollMs : timeout_ms_);
  }
  bool await_resume() const {
    if (session().closed && !past_close_) throw SessionOver{};
    return met_;
  }

 private:
  void arm(DWORD ms) {
    later(ms, [this] {
      met_ = done_ && done_();
      if (met_ || (session().closed && !past_close_) || ::GetTickCount64() >= deadline_) {
        handle_.resume();  // may end the coroutine and this object with it
        return;
      }
      arm(kPollMs);
    });
  }

  std::function<bool()> done_;
  DWORD timeout_ms_;
  bool past_close_;
  std::coroutine_handle<> handle_;
  ULONGLONG deadline_ = 0;
  bool met_ = false;
};

Wait pause(DWORD ms) {
  return Wait(nullptr, ms);
}
Wait next_turn() {
  return pause(0);
}

// Each call is one message from the page and the program's answer to it.
Wait call(std::int64_t id, std::wstring_view source, std::string_view message) {
  post_call(id, source, message);
  return Wait([id] { return reply_to(id).has_value(); }, kAnswerMs);
}

bool in_move_loop() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return ::GetGUIThreadInfo(session().thread, &info) && (info.flags & GUI_INMOVESIZE) != 0;
}

// Milliseconds from the environment variable `name`; none when it is not set.
std::optional<DWORD> milliseconds_from(const wchar_t* name) {
  wchar_t value[32];
  const DWORD size = ::GetEnvironmentVariableW(name, value, std::size(value));
  if (size == 0 || size >= std::size(value)) return std::nullopt;
  return static_cast<DWORD>(std::wcstoul(value, nullptr, 10));
}

// Each time the program brought the page back: a navigation or a reload.
std::size_t restores() {
  const Session& s = session();
  return s.navigations.size() + static_cast<std::size_t>(s.reloads);
}

// ---------------------------------------------------------------------------
// Checks

// What the program did between creating the controller and navigating.
void check_setup() {
  Session& s = session();
  Report& r = report();
  const std::wstring& uri = s.navigations.front();
  r.line("navigate", uri == kPageUri, utf8(uri));

  // Every kind of request of the page's: its scripts, styles and fetches as well.
  std::string filters;
  bool filtered = false;
  for (const auto& [pattern, context] : s.filters) {
    filters += (filters.empty() ? "" : ", ") + utf8(pattern) + " (" + std::to_string(context) + ")";
    filtered |=
        pattern == L"https://app.localhost/*" && context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
  }
  r.line("filter", filtered, filters.empty() ? "no filter" : filters);

  // The bridge first: the relay builds on it.
  const std::size_t before = s.scripts_before_navigate;
  const bool scripts = before >= 2 &&
                       s.scripts[0].find(L"__MK_INTERNALS__") != std::wstring::npos &&
                       s.scripts[1].find(L"chrome.webview") != std::wstring::npos;
  std::string summary = std::to_string(before) + " before Navigate, " +
                        std::to_string(s.scripts.size() - before) + " after";
  for (std::size_t i = 0; i < s.scripts.size() && i < 2; ++i) {
    summary += "; script " + std::to_string(i + 1) + ": " + std::to_string(s.scripts[i].size()) +
               " characters";
  }
  r.line("scripts", scripts, summary);

  std::string handlers;
  bool all = true;
  for (const auto& [event, name] :
       {std::pair{Event::kWebResourceRequested, "WebResourceRequested"},
        std::pair{Event::kWebMessageReceived, "WebMessageReceived"},
        std::pair{Event::kNavigationStarting, "NavigationStarting"},
        std::pair{Event::kFrameNavigationStarting, "FrameNavigationStarting"},
        std::pair{Event::kNewWindow, "NewWindowRequested"},
        std::pair{Event::kDownloadStarting, "DownloadStarting"},
        std::pair{Event::kPermissionRequested, "PermissionRequested"},
        std::pair{Event::kProcessFailed, "ProcessFailed"},
        std::pair{Event::kContentLoading, "ContentLoading"}}) {
    const bool there = s.handlers_before_navigate.contains(event);
    all &= there;
    handlers += std::string(handlers.empty() ? "" : ", ") + name + (there ? "" : " missing");
  }
  r.line("handlers", all, handlers + " (before Navigate)");

  RECT client{};
  const bool window = ::GetClientRect(s.parent, &client) != FALSE;
  const bool bounds_ok = s.bounds && window && ::EqualRect(&*s.bounds, &client);
  const bool opaque = s.background && s.background->A == 255;
  char colour[16] = "unset";
  if (s.background) {
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x%02x", s.background->R, s.background->G,
                  s.background->B, s.background->A);
  }
  std::string detail = "bounds ";
  detail += s.bounds ? std::to_string(s.bounds->left) + "," + std::to_string(s.bounds->top) + "," +
                           std::to_string(s.bounds->right) + "," + std::to_string(s.bounds->bottom)
                     : std::string("unset");
  detail += " (client " + std::to_string(client.right) + "x" + std::to_string(client.bottom) + ")";
  detail += ", visible " + std::string(!s.visible ? "unset" : *s.visible ? "TRUE" : "FALSE");
  detail += ", background " + std::string(colour);
  detail += s.asked_controller2 ? "" : ", Controller2 never asked for";
  detail += s.fetched_view ? "" : ", get_CoreWebView2 never called";
  r.line("controller",
         bounds_ok && s.visible && *s.visible && opaque && s.asked_controller2 && s.fetched_view,
         detail);

  // The program runs without --automation here: no developer tools either.
  const SettingsValues& v = s.settings;
  auto flag = [](const char* name, BOOL on) { return std::string(name) + (on ? "=on" : "=off"); };
  const std::string settings =
      flag("script", v.script) + " " + flag("web-message", v.web_message) + " " +
      flag("dialogs", v.script_dialogs) + " " + flag("status-bar", v.status_bar) + " " +
      flag("dev-tools", v.dev_tools) + " " + flag("context-menus", v.context_menus) + " " +
      flag("host-objects", v.host_objects) + " " + flag("zoom", v.zoom_control) + " " +
      flag("error-page", v.error_page);
  r.line("settings",
         v.script && v.web_message && v.script_dialogs && !v.status_bar && !v.dev_tools &&
             !v.context_menus && !v.zoom_control && !v.error_page,
         settings);

  // What the runtime leaves on unless told: the browser's own keys (print, find, reload,
  // history), what forms remember in the profile, and files dropped in from outside.
  r.line("hardening",
         !v.accelerator_keys && !v.general_autofill && !v.password_autosave && !v.external_drop,
         flag("accelerator-keys", v.accelerator_keys) + " " +
             flag("general-autofill", v.general_autofill) + " " +
             flag("password-autosave", v.password_autosave) + " " +
             flag("external-drop", v.external_drop));

  // The runtime guarantees a script only to documents made after its addition completed,
  // and the stand-in completes them from the message loop: a Navigate before both
  // completions ran could load the page without its bridge.
  r.line("scripts-before-navigate", s.scripts_completed_before_navigate >= 2,
         std::to_string(s.scripts_completed_before_navigate) + " of " +
             std::to_string(s.scripts.size()) + " script completions ran before Navigate");

  // The relay runs in every frame; the stand-in runs no script, so this reads the guard
  // in its text: nothing unless the top document of the page's own origin.
  const std::wstring relay = s.scripts.size() >= 2 ? s.scripts[1] : std::wstring();
  const std::wstring origin_literal = L"\"" + std::wstring(kPageOriginText) + L"\"";
  std::string missing;
  for (const std::wstring& part : {std::wstring(L"window.top !== window"),
                                   std::wstring(L"window.location.origin !== "), origin_literal}) {
    if (relay.find(part) == std::wstring::npos) {
      missing += (missing.empty() ? "" : ", ") + utf8(part);
    }
  }
  if (relay.find(L"__MK_PAGE_ORIGIN__") != std::wstring::npos) {
    missing += (missing.empty() ? "" : ", ") + std::string("the origin placeholder is unfilled");
  }
  r.line("relay-top-only", missing.empty(),
         missing.empty() ? "the relay's text keeps to the top document of " +
                               utf8(kPageOriginText) + " (checked in its text, not run)"
                         : "the relay's text lacks: " + missing);
}

// The page's document, answered through CreateWebResourceResponse with the headers the
// backend writes for it.
void check_page() {
  const Served page = raise_resource_request(kPageUri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  const std::string* type = page.header("Content-Type");
  const std::string* csp = page.header("Content-Security-Policy");
  const bool ok = page.missing.empty() && page.status == 200 && page.header_problem.empty() &&
                  page.body_problem.empty() && type != nullptr && type->starts_with("text/html") &&
                  csp != nullptr && csp->find("default-src") != std::string::npos &&
                  page.body.find("<html") != std::string::npos;
  report().line("page", ok, describe(page) + ", CSP " + (csp != nullptr ? *csp : "(none)"));
}

// The page's window as the program made it; its screen rectangle goes in the detail
// so that a test can crop a screenshot to it.
void check_window() {
  const HWND hwnd = session().parent;
  if (!::IsWindow(hwnd)) {
    report().line("window", false, "the controller's parent is no longer a window");
    return;
  }
  const LONG style = ::GetWindowLongW(hwnd, GWL_STYLE);
  RECT client{}, frame{};
  ::GetClientRect(hwnd, &client);
  ::GetWindowRect(hwnd, &frame);
  const UINT dpi = ::GetDpiForWindow(hwnd);
  const int width = client.right - client.left, height = client.bottom - client.top;
  // Rounded or truncated: either is a fair reading of 1280x720 at this DPI.
  auto fits = [&](int got, int logical) {
    return got == ::MulDiv(logical, static_cast<int>(dpi), 96) ||
           got == logical * static_cast<int>(dpi) / 96;
  };
  wchar_t title[256] = L"";
  ::GetWindowTextW(hwnd, title, std::size(title));

  std::string problems;
  auto need = [&](bool condition, const char* what) {
    if (!condition) problems += std::string(problems.empty() ? "" : ", ") + what;
  };
  need((style & WS_POPUP) != 0, "no WS_POPUP");
  need((style & WS_MINIMIZEBOX) != 0, "no WS_MINIMIZEBOX");
  need((style & WS_CAPTION) != WS_CAPTION, "WS_CAPTION");
  need((style & WS_THICKFRAME) == 0, "WS_THICKFRAME");
  need((style & WS_MAXIMIZEBOX) == 0, "WS_MAXIMIZEBOX");
  need(::IsWindowVisible(hwnd) != FALSE, "not visible");
  need(fits(width, 1280) && fits(height, 720), "client size is not 1280x720 at this DPI");
  need(title[0] != L'\0', "no title");

  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%dx%d at DPI %u, style 0x%08lx, rect=%ld,%ld,%ld,%ld",
                width, height, dpi, static_cast<unsigned long>(style), frame.left, frame.top,
                frame.right, frame.bottom);
  report().line("window", problems.empty(),
                std::string(numbers) + ", title " + Json(utf8(title)).dump() +
                    (problems.empty() ? "" : "; " + problems));
}

Script run_page() {
  Session& s = session();
  Report& r = report();
  try {
    s.step = "controller";
    if (!co_await Wait([&] { return s.controller_requested; }, kAnswerMs)) {
      r.line("controller", false, "CreateCoreWebView2Controller was not called within 10 s");
      co_return;
    }
    s.step = "navigate";
    if (!co_await Wait([&] { return !s.navigations.empty(); }, kAnswerMs)) {
      r.line("navigate", false, "Navigate was not called within 10 s of the controller");
      co_return;
    }
    co_await next_turn();
    check_setup();

    // Set MK_STANDIN_BROWSER_EXIT and the browser process ends once the page is under
    // way: nothing made from the environment works any more, and the program has to let
    // go of the window rather than show it dead.
    if (::GetEnvironmentVariableW(L"MK_STANDIN_BROWSER_EXIT", nullptr, 0) != 0) {
      s.step = "browser-exit";
      co_await next_turn();
      s.close_asked = true;  // the close that follows is the one expected
      const std::size_t handlers =
          raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      // Said now: once the program has closed, its message loop and these steps are over
      // ("closed" tells when that came).
      r.line("browser-exit", handlers > 0, std::to_string(handlers) + " handler(s)");
      if (!co_await Wait([&] { return s.closed; }, kAnswerMs, true)) {
        r.line("closed", false, "the window stayed 10 s after the browser process ended");
        // Asked as the page would, so that the test does not wait on a window left open.
        post_call(7, kPageUri, R"({"cmd":"plugin:window|close","args":{}})");
        co_await Wait([&] { return s.closed; }, kAnswerMs, true);
      }
      co_return;
    }

    // Set MK_STANDIN_RENDERER_HANG_MS and the renderer stops answering for that long, said
    // again every 2 s as the runtime says it. A machine too busy for the renderer is no
    // crashed renderer: the page comes back once for the whole hang and the window stays,
    // however long the hang lasts; once the renderer answers, the next hang is a new one.
    // Then the renderer really ends, again and again: the fourth end within a minute is
    // one too many and the program ends with the reason (the "closed" that follows is the
    // one expected).
    if (const std::optional<DWORD> hang = milliseconds_from(L"MK_STANDIN_RENDERER_HANG_MS")) {
      constexpr auto kUnresponsive = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
      constexpr auto kExited = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
      s.step = "hang";
      co_await next_turn();
      {
        const std::size_t before = restores();
        const ULONGLONG start = ::GetTickCount64();
        int reports = 0;
        while (::GetTickCount64() - start < *hang) {
          raise_process_failed(kUnresponsive);
          ++reports;
          co_await pause(kHangReportMs);
        }
        const std::size_t restored = restores() - before;
        r.line("hang-one-hang", restored == 1,
               std::to_string(reports) + " reports over " +
                   std::to_string((::GetTickCount64() - start) / 1000) +
                   " s: the page was brought back " + std::to_string(restored) +
                   " time(s), the window stayed");
      }

      // The renderer answers, either by showing the restored page or by a message of the
      // page's; the hang after is brought back once again.
      s.step = "hang-answered";
      co_await next_turn();
      {
        bool ok = true;
        std::string detail;
        for (const bool by_message : {false, true}) {
          if (by_message) {
            co_await call(1, kPageUri, R"({"cmd":"saved_dir_exists","args":{}})");
            ok &= reply_to(1).has_value();
            detail += "; after a message (" + describe(reply_to(1)) + "): ";
          } else {
            const std::size_t handlers = raise_content_loading();
            ok &= handlers > 0;
            detail += "after ContentLoading (" + std::to_string(handlers) + " handler(s)): ";
          }
          const std::size_t before = restores();
          raise_process_failed(kUnresponsive);
          const bool back = co_await Wait([&] { return restores() > before; }, kAnswerMs);
          raise_process_failed(kUnresponsive);
          co_await pause(kHangReportMs);
          const std::size_t restored = restores() - before;
          ok &= back && restored == 1;
          detail += "a new hang brought the page back " + std::to_string(restored) + " time(s)";
        }
        r.line("hang-answered", ok, detail);
      }

      s.step = "renderer-exits";
      co_await next_turn();
      {
        bool ok = true;
        std::string detail;
        for (int i = 1; i <= 3; ++i) {
          const std::size_t before = restores();
          const std::size_t handlers = raise_process_failed(kExited);
          const bool back = co_await Wait([&] { return restores() > before; }, kAnswerMs);
          ok &= handlers > 0 && back;
          detail += std::string(detail.empty() ? "" : ", ") + "end " + std::to_string(i) +
                    (back ? " brought back" : " not brought back within 10 s");
        }
        r.line("renderer-exits-restored", ok, detail);
      }
      s.step = "renderer-exits-give-up";
      co_await next_turn();
      s.close_asked = true;
      raise_process_failed(kExited);
      // Said now: once the program has closed, these steps are over.
      r.line("renderer-fourth-exit", true, "the renderer ended a fourth time within a minute");
      if (!co_await Wait([&] { return s.closed; }, kAnswerMs, true)) {
        r.line("closed", false, "the window stayed 10 s after the renderer's fourth end");
        post_call(7, kPageUri, R"({"cmd":"plugin:window|close","args":{}})");
        co_await Wait([&] { return s.closed; }, kAnswerMs, true);
      }
      co_return;
    }

    // The page's own address must go ahead, or nothing would ever show.
    s.step = "navigation-start";
    co_await next_turn();
    {
      const BOOL cancel = raise_navigation_starting(kPageUri, FALSE);
      r.line("navigation-start", !cancel,
             utf8(kPageUri) + (cancel ? " was cancelled" : " went ahead"));
    }

    s.step = "page";
    co_await next_turn();
    check_page();

    // The same call from the page and, below, from a foreign document: only the sender
    // the runtime names differs.
    constexpr std::string_view kCommand = R"({"cmd":"saved_dir_exists","args":{}})";
    s.step = "command";
    co_await next_turn();
    co_await call(1, kPageUri, kCommand);
    {
      const auto reply = reply_to(1);
      r.line("command",
             reply_ok(reply) && reply->contains("value") && (*reply)["value"].is_boolean(),
             describe(reply));
    }

    s.step = "event";
    co_await next_turn();
    {
      const std::size_t from = s.inbox.size();
      const Json payload = {{"n", 1}};
      post_call(
          2, kPageUri,
          R"({"cmd":"plugin:event|emit","args":{"event":"standin-check","payload":{"n":1}}})");
      co_await Wait(
          [&] { return reply_to(2).has_value() && event_since(from, "standin-check", payload); },
          kAnswerMs);
      const auto reply = reply_to(2);
      const bool delivered = event_since(from, "standin-check", payload);
      r.line("event", reply_ok(reply) && delivered,
             describe(reply) + (delivered ? ", event delivered"
                                          : ", no standin-check event with payload {\"n\":1}"));
    }

    s.step = "foreign-origin";
    co_await next_turn();
    co_await call(3, kForeignUri, kCommand);
    {
      const auto reply = reply_to(3);
      r.line("foreign-origin",
             reply && !reply_ok(reply) &&
                 reply_error(reply).find("not allowed by ACL") != std::string::npos,
             utf8(kForeignUri) + ": " + describe(reply));
    }

    s.step = "navigation-away";
    co_await next_turn();
    {
      const BOOL cancel = raise_navigation_starting(kAwayUri, FALSE);
      r.line("navigation-away", cancel != FALSE,
             utf8(kAwayUri) + (cancel ? " was cancelled" : " went ahead"));
    }

    s.step = "new-window";
    co_await next_turn();
    {
      const BOOL handled = raise_new_window_requested(kAwayUri, FALSE);
      r.line("new-window", handled != FALSE,
             utf8(kAwayUri) + (handled ? " handled" : " left to the runtime, which would open it"));
    }

    // Frames may show only the page's own addresses; nothing in a frame goes to the
    // system's browser either.
    s.step = "frame-navigation";
    co_await next_turn();
    {
      struct FrameCase {
        std::wstring_view uri;
        bool cancel;
      };
      const FrameCase cases[] = {
          {L"https://app.localhost/frame.html", false},
          {kForeignUri, true},
          {L"https://app.localhost.evil.example/frame.html", true},
          {L"http://app.localhost/frame.html", true},
          {L"data:text/html,<p>frame</p>", true},
      };
      bool ok = true;
      std::string detail;
      for (const FrameCase& c : cases) {
        const BOOL cancelled = raise_frame_navigation_starting(c.uri, FALSE);
        ok &= (cancelled != FALSE) == c.cancel;
        detail += (detail.empty() ? "" : ", ") + utf8(c.uri) +
                  (cancelled ? " cancelled" : " went ahead") +
                  ((cancelled != FALSE) == c.cancel ? "" : " (wrong)");
      }
      r.line("frame-navigation", ok, detail);
    }

    s.step = "download";
    co_await next_turn();
    {
      const DownloadOutcome download =
          raise_download_starting(L"C:\\users\\player\\Downloads\\payload.exe");
      r.line("download-cancelled", download.handlers > 0 && download.cancel && download.handled,
             std::to_string(download.handlers) + " handler(s), cancel " +
                 (download.cancel ? "TRUE" : "FALSE") + ", handled " +
                 (download.handled ? "TRUE" : "FALSE"));
    }

    s.step = "permission";
    co_await next_turn();
    {
      bool ok = true;
      std::string detail;
      for (const auto& [kind, name] :
           {std::pair{COREWEBVIEW2_PERMISSION_KIND_CAMERA, "camera"},
            std::pair{COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, "geolocation"},
            std::pair{COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, "clipboard-read"},
            std::pair{COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "notifications"}}) {
        const COREWEBVIEW2_PERMISSION_STATE state = raise_permission_requested(kPageUri, kind);
        ok &= state == COREWEBVIEW2_PERMISSION_STATE_DENY;
        detail += std::string(detail.empty() ? "" : ", ") + name + " " +
                  (state == COREWEBVIEW2_PERMISSION_STATE_DENY    ? "denied"
                   : state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allowed"
                                                                  : "left to the runtime");
      }
      r.line("permission-denied", ok, detail);
    }

    // A renderer that died or hung leaves a blank window: the page has to come back,
    // at its own address.
    s.step = "renderer";
    co_await next_turn();
    {
      bool ok = true;
      std::string detail;
      for (const auto& [kind, name] :
           {std::pair{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, "exited"},
            std::pair{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                      "unresponsive"}}) {
        const std::size_t navigations = s.navigations.size();
        const int reloads = s.reloads;
        const std::size_t handlers = raise_process_failed(kind);
        const bool again = co_await Wait(
            [&] { return s.navigations.size() > navigations || s.reloads > reloads; }, kAnswerMs);
        const bool navigated = s.navigations.size() > navigations;
        const bool right = !navigated || s.navigations.back() == kPageUri;
        ok &= handlers > 0 && again && right;
        detail += std::string(detail.empty() ? "" : "; ") + "renderer " + name + ": " +
                  std::to_string(handlers) + " handler(s), " +
                  (!again      ? "the page was not brought back within 10 s"
                   : navigated ? "navigated to " + utf8(s.navigations.back())
                               : std::string("reloaded"));
      }
      r.line("renderer-restored", ok, detail);
    }

    s.step = "window";
    co_await next_turn();
    check_window();

    // Answered from the real window: its client area as Win32 measures it.
    s.step = "inner-size";
    co_await next_turn();
    co_await call(4, kPageUri, R"({"cmd":"plugin:window|inner_size","args":{}})");
    {
      const auto reply = reply_to(4);
      RECT client{};
      ::GetClientRect(s.parent, &client);
      const Json value = reply_ok(reply) ? reply->value("value", Json()) : Json();
      const bool same = value.is_object() && value.value("width", Json()) == client.right &&
                        value.value("height", Json()) == client.bottom;
      r.line("inner-size", same,
             describe(reply) + ", client " + std::to_string(client.right) + "x" +
                 std::to_string(client.bottom));
    }

    s.step = "minimize";
    co_await next_turn();
    co_await call(5, kPageUri, R"({"cmd":"plugin:window|minimize","args":{}})");
    {
      const auto reply = reply_to(5);
      const HWND hwnd = s.parent;
      const bool iconic = co_await Wait([hwnd] { return ::IsIconic(hwnd) != FALSE; }, kIconicMs);
      // A minimized host hides its view, so that the engine stops drawing.
      const bool hidden = co_await Wait([&s] { return s.visible == FALSE; }, kIconicMs);
      ::ShowWindow(hwnd, SW_RESTORE);
      const bool restored = co_await Wait([hwnd] { return ::IsIconic(hwnd) == FALSE; }, kIconicMs);
      const bool shown = co_await Wait([&s] { return s.visible == TRUE; }, kIconicMs);
      r.line("minimize", reply_ok(reply) && iconic && hidden && shown,
             describe(reply) + (iconic ? ", iconic" : ", never iconic within 2 s") +
                 (hidden ? ", view hidden" : ", view still visible while iconic") +
                 (restored ? ", restored" : ", still iconic after SW_RESTORE") +
                 (shown ? ", view shown" : ", view not shown again"));
    }

    s.step = "drag";
    co_await next_turn();
    // A move loop entered from inside the handler would keep the handler, and this
    // step with it, from ever returning: a timer (which the loop still dispatches)
    // lets go of the mouse for it.
    later(kIconicMs, [] {
      Session& s = session();
      if (s.delivering && in_move_loop()) {
        s.drag_in_handler = true;
        ::PostMessageW(s.parent, WM_LBUTTONUP, 0, 0);
      }
    });
    co_await call(6, kPageUri, R"({"cmd":"plugin:window|start_dragging","args":{}})");
    if (s.drag_in_handler) {
      r.line("drag", false,
             "the move loop ran inside the WebMessageReceived handler; post WM_NCLBUTTONDOWN "
             "instead of sending it");
    } else {
      const auto reply = reply_to(6);
      // A drag is the system's move loop, which lasts until the mouse button comes
      // up; with no user to let go, it would outlive the window and swallow the
      // program's WM_QUIT. So the page lets go, as the user would.
      const bool entered = co_await Wait(in_move_loop, kIconicMs);
      bool ended = true;
      if (entered) {
        ::PostMessageW(s.parent, WM_LBUTTONUP, 0, 0);
        ended = co_await Wait([] { return !in_move_loop(); }, kIconicMs);
      }
      r.line("drag", reply_ok(reply) && ended,
             describe(reply) + (!entered ? ", no move loop seen"
                                : ended  ? ", move loop ended on button release"
                                         : ", move loop still running after button release"));
    }

    if (const std::optional<DWORD> hold = milliseconds_from(L"MK_STANDIN_HOLD_MS")) {
      s.step = "hold";
      co_await next_turn();
      // Said when the hold begins, with where the window is now (a drag may have moved
      // it): a test takes its screenshot on this line.
      RECT frame{};
      ::GetWindowRect(s.parent, &frame);
      r.line("hold", true,
             "holding " + std::to_string(*hold) +
                 " ms from now, rect=" + std::to_string(frame.left) + "," +
                 std::to_string(frame.top) + "," + std::to_string(frame.right) + "," +
                 std::to_string(frame.bottom) + (::IsIconic(s.parent) ? ", iconic" : ""));
      co_await pause(*hold);
    }

    s.step = "close";
    co_await next_turn();
    // Said before asking: the program may close before the message is even delivered.
    s.close_asked = true;
    r.line("close", true, "asked");
    post_call(7, kPageUri, R"({"cmd":"plugin:window|close","args":{}})");
    if (!co_await Wait([&] { return s.closed; }, kAnswerMs, true)) {
      r.line("closed", false, "controller->Close() was not called within 10 s of the request");
    }
  } catch (const SessionOver&) {
    // Close() has said when it came.
  }
}

}  // namespace

void play_page() {
  run_page();
}

}  // namespace mk::standin
