// The window on Linux: GTK 3 and WebKitGTK. Everything here runs on the main
// thread except post(), which hands its work to the main loop.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "base/result.hpp"
#include "build_settings.hpp"
#include "platform/fs.hpp"
#include "shell/gtk/icon.hpp"
#include "shell/gtk/startup_trace.hpp"
#include "shell/page_session.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace mk::shell {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kHandler = "mk";
// The script world of the relay between the page's bridge and the native channel: the
// channel exists only in this world.
constexpr const char* kRelayWorld = "mk-relay";

// Runs a callable once on the main loop.
template <typename F>
void on_main_loop(F&& work) {
  auto* boxed = new std::function<void()>(std::forward<F>(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkShell final : public Window {
 public:
  GtkShell(const ShellConfig& config, const ShellOptions& options)
      : window_config_(config.windows.front()),
        identifier_(config.identifier),
        automation_(options.automation) {}

  // Window
  std::string page_origin() const override { return "app://localhost"; }
  PageChannel channel() const override { return PageChannel::call_with_reply; }
  void post(std::function<void()> task) override { on_main_loop(std::move(task)); }
  void deliver(const std::string& text) override;
  Result<> run(PageSession& page) override;

  // WindowBackend
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  void start_dragging() override;
  std::optional<WindowFacts> facts() override;
  Result<> open_url(const std::string& url) override;

 private:
  WebKitWebContext* make_context();
  WebKitWebView* make_view(WebKitWebContext* context);
  void serve(WebKitURISchemeRequest* request);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_web_process_ended(WebKitWebProcessTerminationReason reason);
  void on_responsiveness_changed();
  void act_on(const RendererVerdict& verdict, const char* what);

  const WindowConfig& window_config_;
  std::string identifier_;
  bool automation_;
  PageSession* page_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkEvent* last_press_ = nullptr;
  // Why the window closed on its own, when it did: run() fails with it.
  std::optional<std::string> failure_;
};

void GtkShell::deliver(const std::string& text) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, text.c_str(), static_cast<gssize>(text.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A folder of the web view's, under the user's data or cache folder. The cookie store in
// it holds the player's session: it and the folder above it are the user's alone.
std::string private_folder(const gchar* base, const std::string& identifier, const char* leaf) {
  gchar* path = g_build_filename(base, identifier.c_str(), leaf, nullptr);
  std::string out = path;
  g_free(path);
  for (const auto& folder :
       {std::filesystem::path(out).parent_path(), std::filesystem::path(out)}) {
    if (auto made = platform::make_owner_only_folder(folder); !made) {
      std::fprintf(stderr, "marrowkeeper: %s: %s\n", folder.c_str(), made.error().c_str());
      logging::warning("window", folder.string() + ": " + made.error());
    }
  }
  return out;
}

WebKitWebContext* GtkShell::make_context() {
  // Cookies and storage persist per user, so a sign-in survives a restart.
  const std::string data = private_folder(g_get_user_data_dir(), identifier_, "webview");
  const std::string cache = private_folder(g_get_user_cache_dir(), identifier_, "webview");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Tracking prevention would keep the API server's session cookie from coming back.
  webkit_website_data_manager_set_itp_enabled(manager, FALSE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  // One page, served from memory, and API answers that are never reused: a cache of pages and
  // resources would only hold memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve(request);
      },
      this, nullptr);

  if (build::kDevServerCertPem[0] != '\0') {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(build::kDevServerCertPem, -1, &error);
    if (cert != nullptr) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
      g_object_unref(cert);
    } else {
      g_error_free(error);
    }
  }

  // The page downloads nothing: whatever would be saved (a link with "download", an
  // answer the view cannot show) is dropped before a byte reaches the disk.
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* shell = static_cast<GtkShell*>(self);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "marrowkeeper");
          webkit_application_info_set_version(info, build::kVersionMajor, build::kVersionMinor,
                                              build::kVersionPatch);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                             return static_cast<GtkShell*>(data)->view_;
                           }),
                           shell);
        }),
        this);
  }
  return context;
}

WebKitWebView* GtkShell::make_view(WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = page_->bridge_script();
  const std::string relay_script = page_->relay_script();
  // Only the page's own documents, in the main frame, get the bridge and its relay.
  const std::string own = page_->address().origin() + "/*";
  const char* const page_documents[] = {own.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_documents, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, page_documents, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                         kRelayWorld);
  g_signal_connect(content, "script-message-with-reply-received::mk",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->on_message(value, reply);
                     return TRUE;
                   }),
                   this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->decide(decision, type);
                   }),
                   this);
  // The page needs no device, location, notification, pointer lock or full screen; some
  // kinds would otherwise be allowed when nobody answers.
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(
      view, "query-permission-state",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) -> gboolean {
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        static_cast<GtkShell*>(self)->on_web_process_ended(reason);
      }),
      this);
  g_signal_connect(view, "notify::is-web-process-responsive",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<GtkShell*>(self)->on_responsiveness_changed();
                   }),
                   this);
  return view;
}

// A page whose web process died would stay blank: it is loaded again in a new one, as
// often as the page session allows; past that the window closes and the launcher ends
// with the reason.
void GtkShell::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
  // Ended on purpose (the window closing): nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  act_on(page_->renderer_ended(),
         reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory");
}

// A web process that stops answering is one hang until it answers again; WebKit says
// each change once.
void GtkShell::on_responsiveness_changed() {
  if (webkit_web_view_get_is_web_process_responsive(view_)) {
    page_->renderer_answered();
  } else {
    act_on(page_->renderer_unresponsive(), "hung");
  }
}

void GtkShell::act_on(const RendererVerdict& verdict, const char* what) {
  switch (verdict.action) {
    case RendererAction::reload:
      logging::warning("window",
                       std::string("the page's web process ") + what + "; loading the page again");
      webkit_web_view_load_uri(view_, page_->start_address().c_str());
      return;
    case RendererAction::wait:
      return;
    case RendererAction::give_up:
      if (failure_) return;  // closing already
      failure_ = verdict.reason;
      // Once WebKit's signal has returned: the view is still in use until then.
      g_idle_add(
          [](gpointer window) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(window));
            return G_SOURCE_REMOVE;
          },
          window_);
      return;
  }
}

// Every navigation and new window the view is about to make goes to the page session;
// a response (the view showing what it loaded) is no navigation.
gboolean GtkShell::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const bool followed = new_window || webkit_navigation_action_get_navigation_type(action) ==
                                          WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const NavigationAttempt attempt{
      .uri = uri != nullptr ? uri : "",
      .new_window = new_window,
      .by_player = followed && webkit_navigation_action_is_user_gesture(action),
  };
  if (page_->navigate(attempt)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  // Only the page's own host is served; anything else under the scheme is unknown.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  trace_startup("asked", path);
  std::optional<ServedFile> served = page_->serve(uri != nullptr ? uri : "");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  ServedFile& file = *served;
  auto* body = new std::string(std::move(file.body));
  const auto length = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(file.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, file.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (file.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                file.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  trace_startup("served", path);
}

void GtkShell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  JSCContext* context = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  gchar* text = jsc_value_to_json(value, 0);
  const std::string message = text != nullptr ? text : "null";
  g_free(text);
  // The channel is reachable only from the relay's world, which only the page's own
  // main-frame documents have (make_view): the sender is the page.
  page_->call(message, page_->address().origin(), [reply, context](const std::string& envelope) {
    JSCValue* answer = jsc_value_new_from_json(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void GtkShell::start_dragging() {
  if (last_press_ == nullptr) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button.button),
                             static_cast<gint>(last_press_->button.x_root),
                             static_cast<gint>(last_press_->button.y_root),
                             last_press_->button.time);
}

std::optional<WindowFacts> GtkShell::facts() {
  GtkWindow* window = GTK_WINDOW(window_);
  const int scale = gtk_widget_get_scale_factor(window_);
  WindowFacts facts;
  facts.title = gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "";
  facts.inner_size = {.width = gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
                      .height = gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale};
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  facts.outer_size = {.width = width * scale, .height = height * scale};
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  facts.inner_position = facts.outer_position = {.x = x * scale, .y = y * scale};
  facts.scale_factor = scale;
  facts.resizable = gtk_window_get_resizable(window) == TRUE;
  facts.decorated = gtk_window_get_decorated(window) == TRUE;
  facts.visible = gtk_widget_get_visible(window_) == TRUE;
  facts.focused = gtk_window_is_active(window) == TRUE;
  facts.enabled = gtk_widget_get_sensitive(window_) == TRUE;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  facts.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  facts.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  return facts;
}

Result<> GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "no handler";
    if (error != nullptr) g_error_free(error);
    return failure("Failed to open url " + url + ": " + text);
  }
  return {};
}

// The window's own background, drawn by GTK before any web content exists.
void paint_background(GtkWidget* window, const std::string& color) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + color + "; }";
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
}

Result<> GtkShell::run(PageSession& page) {
  page_ = &page;
  trace_startup("shell started");
  if (!gtk_init_check(nullptr, nullptr)) {
    return failure("cannot open a display");
  }
  trace_startup("toolkit ready");
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, window_config_.title.c_str());
  gtk_window_set_decorated(window, window_config_.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, window_config_.resizable ? TRUE : FALSE);
  gtk_window_set_default_size(window, window_config_.width, window_config_.height);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, window_config_.focus ? TRUE : FALSE);
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  GdkRGBA background{};
  const bool has_background = !window_config_.background_color.empty() &&
                              gdk_rgba_parse(&background, window_config_.background_color.c_str());
  if (has_background) paint_background(window_, window_config_.background_color);

  // The window goes up first, in the page's colour: the web view's processes and the page
  // take a second or more to start, and the player should not look at nothing meanwhile.
  if (window_config_.visible) {
    gtk_widget_show(window_);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    trace_startup("window shown");
  }

  WebKitWebContext* context = make_context();
  trace_startup("web context made");
  view_ = make_view(context);
  g_object_unref(context);
  trace_startup("web view made");
  page.opened();
  if (has_background) webkit_web_view_set_background_color(view_, &background);
  gtk_widget_set_size_request(GTK_WIDGET(view_), window_config_.width, window_config_.height);
  // The load starts before the view joins the window, which is already shown and so realises
  // the view at once: a view realised before it has a load to start often waits for its web
  // process to begin it (docs/benchmarks.md, start-up).
  const std::string start = page.start_address();
  trace_page_load(view_);
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Remember the last press: a drag started by the page needs its button and place.
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto* shell = static_cast<GtkShell*>(self);
                     if (shell->last_press_ != nullptr) gdk_event_free(shell->last_press_);
                     shell->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkShell*>(self)->page_->closed();
                     gtk_main_quit();
                   }),
                   this);

  if (window_config_.visible) gtk_widget_show_all(window_);
  if (window_config_.focus) gtk_window_present(window);
  gtk_main();
  if (failure_) return failure(*failure_);
  return {};
}

}  // namespace

std::unique_ptr<Window> make_window(const ShellConfig& config, const ShellOptions& options) {
  return std::make_unique<GtkShell>(config, options);
}

}  // namespace mk::shell
