// The page in a window without any window: what each toolkit's channel carries to the
// page and back, byte for byte, which senders are trusted, where the page may go and
// what it is served. A backend only moves these texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/command.hpp"
#include "shell/page_session.hpp"

namespace mk::shell {
namespace {

using Exec = CommandEntry::Execution;

// A window whose thread is the test's own: posted work waits until the test runs it,
// and what reaches the page is recorded.
class RecordingWindow final : public Window {
 public:
  RecordingWindow(std::string origin, PageChannel channel)
      : origin_(std::move(origin)), channel_(channel) {}

  std::string page_origin() const override { return origin_; }
  PageChannel channel() const override { return channel_; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    ++posts;
    ready_.notify_all();
  }
  void deliver(const std::string& text) override { delivered.push_back(text); }
  Result<> run(PageSession&) override { return {}; }

  void minimize() override {}
  void close() override {}
  void start_dragging() override {}
  std::optional<WindowFacts> facts() override {
    WindowFacts facts;
    facts.title = "Marrowkeeper";
    facts.inner_size = {.width = 1280, .height = 720};
    facts.scale_factor = 1.5;
    return facts;
  }
  Result<> open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }

  // Runs what was posted, waiting up to a few seconds for the first task to arrive
  // (answers of background work come from other threads).
  void turn() {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mutex_);
      ready_.wait_for(lock, std::chrono::seconds(5), [this] { return !posted_.empty(); });
      batch.swap(posted_);
    }
    for (auto& task : batch) task();
  }

  std::vector<std::string> delivered;
  std::vector<std::string> opened;
  int posts = 0;

 private:
  std::string origin_;
  PageChannel channel_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> posted_;
};

ShellConfig test_config() {
  ShellConfig config;
  config.product_name = "Marrowkeeper";
  config.version = "1.0.3";
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.maximizable = false;
  config.windows.push_back(main);
  config.capability.windows = {"main"};
  config.capability.calls = {"plugin:event|listen", "plugin:window|title",
                             "plugin:window|is_maximizable", "plugin:window|scale_factor",
                             "plugin:process|restart"};
  config.capability.opener_scope = {"https://marrowkeeper.example/*"};
  return config;
}

std::vector<CommandEntry> test_commands() {
  return {
      command("echo", Exec::synchronous, {}, keys("text"),
              [](EventSink&, const std::string& text) { return text; }),
      command("later", Exec::background, "Later task failed: ", keys("text"),
              [](EventSink&, const std::string& text) { return text; }),
  };
}

struct Session {
  Session(std::string origin, PageChannel channel, const ShellOptions& options = {})
      : window(std::move(origin), channel),
        page(config, commands, embedded_assets(), options, window) {}

  ShellConfig config = test_config();
  std::vector<CommandEntry> commands = test_commands();
  RecordingWindow window;
  PageSession page;
};

constexpr std::string_view kWebview2Page = "https://app.localhost";
constexpr std::string_view kWebkitPage = "app://localhost";

// The relay's messages on a channel that carries everything as messages: each reply
// goes back as one message, with the call's number, from the window's thread.
TEST(PageSession, MessagesAreAnsweredWithTheirNumberAndTheReplyEnvelope) {
  Session s(std::string(kWebview2Page), PageChannel::messages);
  const std::string sender = std::string(kWebview2Page) + "/index.html";
  struct Case {
    std::string message;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"message":{"cmd":"echo","args":{"text":"hé \"x\""}}})",
       R"({"id":1,"reply":{"ok":true,"value":"hé \"x\""}})"},
      {R"({"id":2,"message":{"cmd":"later","args":{"text":"done"}}})",
       R"({"id":2,"reply":{"ok":true,"value":"done"}})"},
      {R"({"id":3,"message":{"cmd":"launch_rocket","args":{}}})",
       R"({"id":3,"reply":{"ok":false,"error":"Command launch_rocket not found"}})"},
      {R"({"id":4,"message":{"cmd":"echo","args":{"text":5}}})",
       R"({"id":4,"reply":{"ok":false,"error":"invalid args `text` for command `echo`: )"
       R"(invalid type: integer `5`, expected a string"}})"},
      {R"({"id":5,"message":"not a call"})",
       R"({"id":5,"reply":{"ok":false,"error":"malformed call"}})"},
      {R"({"id":6,"message":{"cmd":"plugin:window|title"}})",
       R"({"id":6,"reply":{"ok":true,"value":"Marrowkeeper"}})"},
      // What the window was made to be comes from its configuration on every system.
      {R"({"id":7,"message":{"cmd":"plugin:window|is_maximizable"}})",
       R"({"id":7,"reply":{"ok":true,"value":false}})"},
      {R"({"id":8,"message":{"cmd":"plugin:window|scale_factor"}})",
       R"({"id":8,"reply":{"ok":true,"value":1.5}})"},
      {R"({"id":9,"message":{"cmd":"plugin:window|close"}})",
       R"({"id":9,"reply":{"ok":false,"error":"Command plugin:window|close not allowed by ACL"}})"},
  };
  for (const Case& c : cases) {
    s.window.delivered.clear();
    s.page.receive(c.message, sender);
    s.window.turn();
    EXPECT_EQ(s.window.delivered, std::vector<std::string>{c.reply}) << c.message;
  }
}

TEST(PageSession, OnlyThePagesOwnDocumentsAreAdmittedWhateverTheyClaim) {
  Session s(std::string(kWebview2Page), PageChannel::messages);
  const std::string refused =
      R"({"id":1,"reply":{"ok":false,"error":"Command echo not allowed by ACL"}})";
  for (std::string_view sender :
       {"https://evil.example/index.html", "https://app.localhost.evil.example/",
        "http://app.localhost/index.html", "about:blank", ""}) {
    s.window.delivered.clear();
    s.page.receive(R"({"id":1,"message":{"cmd":"echo","args":{"text":"x"}}})", sender);
    s.window.turn();
    EXPECT_EQ(s.window.delivered, std::vector<std::string>{refused}) << sender;
  }
}

TEST(PageSession, MessagesThatAreNotCallsAreDroppedUnanswered) {
  Session s(std::string(kWebview2Page), PageChannel::messages);
  for (std::string_view message :
       {"", "null", "[]", R"({"message":{"cmd":"echo"}})", R"({"id":"1","message":{}})",
        R"({"id":1.5,"message":{}})", R"({"id":1})"}) {
    s.page.receive(message, "https://app.localhost/");
  }
  EXPECT_EQ(s.window.posts, 0);
  EXPECT_TRUE(s.window.delivered.empty());
}

// On a channel with a reply handle per call, the handle gets the envelope alone; events
// go to the page as a script.
TEST(PageSession, CallsWithAReplyHandleGetTheEnvelopeOnTheWindowsThread) {
  Session s(std::string(kWebkitPage), PageChannel::call_with_reply);
  std::vector<std::string> answers;
  s.page.call(R"({"cmd":"later","args":{"text":"hi"}})", "app://localhost/index.html",
              [&](const std::string& envelope) { answers.push_back(envelope); });
  s.page.call(R"({"cmd":"echo","args":{}})", "app://localhost/index.html",
              [&](const std::string& envelope) { answers.push_back(envelope); });
  EXPECT_TRUE(answers.empty()) << "answered off the window's thread";
  while (answers.size() < 2) s.window.turn();
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"ok":false,"error":"invalid args `text` for command `echo`: command )"
                         R"(echo missing required key text"})",
                         R"({"ok":true,"value":"hi"})"}));
}

TEST(PageSession, EventsGoOutInOneBatchPerTurnWhileTheWindowIsOpen) {
  struct Case {
    PageChannel channel;
    std::string origin;
    std::string batch;
  };
  const std::string events =
      R"([{"event":"game-phase","payload":"extracting"},{"event":"game-phase","payload":"ready"}])";
  const std::vector<Case> cases = {
      {PageChannel::messages, std::string(kWebview2Page), R"({"events":)" + events + "}"},
      {PageChannel::call_with_reply, std::string(kWebkitPage),
       "window.__MK_INTERNALS__&&window.__MK_INTERNALS__.dispatch(" + events + ");"},
  };
  for (const Case& c : cases) {
    Session s(c.origin, c.channel);
    EventSink& sink = s.page.events();
    // Before the web view can take them there is nowhere to send events.
    ASSERT_FALSE(sink.send("game-phase", Json("downloading")));
    s.page.opened();
    const int posts_before = s.window.posts;
    ASSERT_TRUE(sink.send("game-phase", Json("extracting")));
    ASSERT_TRUE(sink.send("game-phase", Json("ready")));
    EXPECT_EQ(s.window.posts, posts_before + 1) << "one turn for the burst";
    s.window.turn();
    EXPECT_EQ(s.window.delivered, std::vector<std::string>{c.batch});

    s.page.closed();
    auto late = sink.send("game-phase", Json("ready"));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the launcher window is closed");
  }
}

TEST(PageSession, ThePageStaysInTheWindowAndFollowedLinksOpenOutside) {
  struct Case {
    NavigationAttempt attempt;
    bool allowed;
    std::vector<std::string> opened;
  };
  const std::string outside = "https://marrowkeeper.example/news";
  const std::vector<Case> cases = {
      {{.uri = "https://app.localhost/index.html"}, true, {}},
      {{.uri = "https://app.localhost"}, true, {}},
      // Never a second window, not even of the page.
      {{.uri = "https://app.localhost/index.html", .new_window = true, .by_player = true},
       false,
       {}},
      {{.uri = "https://app.localhost.evil.example/", .by_player = true}, false, {}},
      {{.uri = outside, .by_player = true}, false, {outside}},
      {{.uri = outside, .new_window = true, .by_player = true}, false, {outside}},
      // A script's own navigation, and an address the opener's rules leave out.
      {{.uri = outside}, false, {}},
      {{.uri = "https://elsewhere.example/", .by_player = true}, false, {}},
      {{.uri = "file:///etc/passwd", .by_player = true}, false, {}},
      // A frame inside the page: the page's own addresses only, and nothing sent outside.
      {{.uri = "https://app.localhost/index.html", .in_frame = true}, true, {}},
      {{.uri = outside, .by_player = true, .in_frame = true}, false, {}},
      {{.uri = "https://app.localhost.evil.example/", .in_frame = true}, false, {}},
  };
  for (const Case& c : cases) {
    Session s(std::string(kWebview2Page), PageChannel::messages);
    EXPECT_EQ(s.page.navigate(c.attempt), c.allowed) << c.attempt.uri;
    EXPECT_EQ(s.window.opened, c.opened) << c.attempt.uri;
  }
}

TEST(PageSession, OnlyThePagesOwnAddressesAreServed) {
  Session s(std::string(kWebview2Page), PageChannel::messages);
  EXPECT_EQ(s.page.start_address(), "https://app.localhost/index.html");
  for (std::string_view uri :
       {"https://app.localhost/", "https://app.localhost", "https://app.localhost/?x=1#top",
        "https://app.localhost/index.html"}) {
    auto served = s.page.serve(uri);
    ASSERT_TRUE(served) << uri;
    EXPECT_EQ(served->status, 200) << uri;
    EXPECT_EQ(served->content_type, "text/html") << uri;
    EXPECT_TRUE(served->content_security_policy) << uri;
  }
  for (std::string_view uri :
       {"https://app.localhost.evil.example/", "https://evil.example/index.html",
        "http://app.localhost/", "app://localhost/"}) {
    EXPECT_FALSE(s.page.serve(uri)) << uri;
  }
  // The WebView2 relay runs in every frame the runtime makes: it is told the window's own
  // page origin, as a script string, to keep to the page's top document.
  const std::string relay = s.page.relay_script();
  EXPECT_NE(relay.find("chrome.webview"), std::string::npos);
  EXPECT_NE(relay.find(R"(const pageOrigin = "https://app.localhost";)"), std::string::npos);
  EXPECT_EQ(relay.find("__MK_PAGE_ORIGIN__"), std::string::npos);
  Session webkit(std::string(kWebkitPage), PageChannel::call_with_reply);
  EXPECT_NE(webkit.page.relay_script().find("messageHandlers.mk"), std::string::npos);
  EXPECT_NE(webkit.page.bridge_script().find("__MK_INTERNALS__"), std::string::npos);
}

// A hung renderer that sends anything at all runs again, on either channel and whether
// or not what it sent is a call: the next hang is a new one and brings the page back.
TEST(PageSession, AnythingThePageSendsEndsAHang) {
  struct Case {
    PageChannel channel;
    std::string origin;
    std::function<void(PageSession&)> send;
  };
  const std::vector<Case> cases = {
      {PageChannel::messages, std::string(kWebview2Page),
       [](PageSession& page) {
         page.receive(R"({"id":1,"message":{"cmd":"echo","args":{"text":"x"}}})",
                      "https://app.localhost/index.html");
       }},
      {PageChannel::messages, std::string(kWebview2Page),
       [](PageSession& page) { page.receive("[]", "https://app.localhost/index.html"); }},
      {PageChannel::call_with_reply, std::string(kWebkitPage),
       [](PageSession& page) {
         page.call(R"({"cmd":"echo","args":{"text":"x"}})", "app://localhost/index.html",
                   [](const std::string&) {});
       }},
  };
  for (const Case& c : cases) {
    Session s(c.origin, c.channel);
    ASSERT_EQ(s.page.renderer_unresponsive().action, RendererAction::reload);
    ASSERT_EQ(s.page.renderer_unresponsive().action, RendererAction::wait);
    c.send(s.page);
    EXPECT_EQ(s.page.renderer_unresponsive().action, RendererAction::reload) << c.origin;
  }
}

TEST(PageSession, ARestartStartsTheNamedLauncherOrSaysWhyNot) {
  Session none(std::string(kWebkitPage), PageChannel::call_with_reply);
  std::vector<std::string> answers;
  const auto answer = [&](const std::string& envelope) { answers.push_back(envelope); };
  none.page.call(R"({"cmd":"plugin:process|restart"})", "app://localhost/", answer);
  none.window.turn();
  ShellOptions gone;
  gone.executable = "/nonexistent/marrowkeeper";
  Session missing(std::string(kWebkitPage), PageChannel::call_with_reply, gone);
  missing.page.call(R"({"cmd":"plugin:process|restart"})", "app://localhost/", answer);
  missing.window.turn();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], R"({"ok":false,"error":"cannot find the launcher's executable"})");
  EXPECT_TRUE(answers[1].starts_with(R"({"ok":false,"error":"failed to restart: )")) << answers[1];
}

}  // namespace
}  // namespace mk::shell
