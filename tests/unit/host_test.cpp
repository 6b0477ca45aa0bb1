// The page's call protocol without a window: each call answered exactly once,
// with its text, whatever route it takes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "shell/command.hpp"
#include "shell/host.hpp"
#include "support/helpers.hpp"

namespace mk::shell {
namespace {

using test::ReplyCatcher;
using Exec = CommandEntry::Execution;

// Serves both as the origin the host is built with and as the origin of the default caller in
// send, so a test that passes no caller is calling from the page itself.
constexpr std::string_view kOrigin = "app://localhost";

// The window operations a backend would perform, recorded.
class RecordingWindow final : public WindowBackend {
 public:
  void minimize() override { calls.emplace_back("minimize"); }
  void close() override { calls.emplace_back("close"); }
  void start_dragging() override { calls.emplace_back("start_dragging"); }
  // Returns a title but adds nothing to calls, so asking for facts leaves the record of window
  // operations untouched.
  std::optional<WindowFacts> facts() override {
    WindowFacts facts;
    facts.title = "Marrowkeeper";
    return facts;
  }
  // Succeeds without opening anything. The recorded entry is "open " followed by the URL, which
  // keeps it distinct from the bare operation names.
  Result<> open_url(const std::string& url) override {
    calls.push_back("open " + url);
    return {};
  }

  // Entries stay in call order. An empty list shows that no recorded operation ran, which is how
  // the refusal test uses it.
  std::vector<std::string> calls;
};

// Builds a configuration with one window, "main", that may call a short list of facilities.
// Registered commands such as echo are not in the list, yet calls to them from "main" are
// admitted; a facility call needs its own entry.
ShellConfig test_config() {
  ShellConfig config;
  config.product_name = "Marrowkeeper";
  config.version = "1.0.3";
  WindowConfig main;
  main.label = "main";
  config.windows.push_back(main);
  config.capability.windows = {"main"};
  // plugin:window|close is left out so that a facility call can be refused. The slow and boom
  // entries pass the admit check, but they have nothing behind them until a test calls
  // add_facility.
  config.capability.calls = {"plugin:event|listen", "plugin:app|version", "plugin:window|minimize",
                             "plugin:slow|check",   "plugin:slow|crash",  "plugin:boom|now"};
  return config;
}

// Gives each path through the host one command: echo returns its argument, explode throws, count
// binds an integer and a boolean, and later runs in the background with a prefix for its failure
// text.
std::vector<CommandEntry> test_commands() {
  return {
      command("echo", Exec::synchronous, {}, keys("text"),
              [](EventSink&, const std::string& text) { return text; }),
      command("explode", Exec::synchronous, {}, keys(),
              [](EventSink&) -> Outcome { throw std::runtime_error("disk on fire"); }),
      command("count", Exec::synchronous, {}, keys("n", "twice"),
              [](EventSink&, std::int64_t n, bool twice) { return twice ? 2 * n : n; }),
      command("later", Exec::background, "Later task failed: ", keys("text"),
              [](EventSink&, const std::string& text) { return text; }),
  };
}

class HostTest : public ::testing::Test {
 protected:
  // Members are constructed in the order they are declared, not in the order written here. Keep
  // host declared last, so that config, commands, events and window exist before it is built and
  // are destroyed after it.
  HostTest() : host(config, std::string(kOrigin), commands, events, window) {}

  // Sends one message and waits for its answer; the answer must be the only one.
  test::Reply send(std::string_view message, Caller caller = {"main", kOrigin}) {
    // A fresh catcher for each message keeps the count below to the answers of this one call.
    ReplyCatcher catcher;
    host.handle(message, caller, catcher.slot());
    auto reply = catcher.wait();
    // EXPECT is needed here because ASSERT cannot be used in a function that returns a value. When
    // no answer comes, the test goes on with a default Reply.
    EXPECT_TRUE(reply.has_value()) << "no answer to " << message;
    // Anything late would have arrived by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Counted only after the pause, so that a second answer arriving shortly after the first is
    // caught as well.
    EXPECT_EQ(catcher.count(), 1u) << message;
    return reply.value_or(test::Reply{});
  }

  ShellConfig config = test_config();
  std::vector<CommandEntry> commands = test_commands();
  test::RecordingEvents events;
  RecordingWindow window;
  Host host;
};

// The inputs cover text that does not parse, JSON that is not an object, and objects whose cmd is
// absent, a number or null. All seven get the same text, so the page cannot tell these cases
// apart.
TEST_F(HostTest, MalformedCallsAreAnsweredOnceWithOneText) {
  for (std::string_view message :
       {"", "not json", "[]", "null", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":null})"}) {
    test::Reply reply = send(message);
    EXPECT_FALSE(reply.ok) << message;
    EXPECT_EQ(reply.json, R"("malformed call")") << message;
  }
  // 256 is the first integer above the byte range. Here cmd is valid, so the answer adds the rule
  // for byte payloads to the general text.
  test::Reply bytes = send(R"({"cmd":"echo","bytes":[1,256]})");
  EXPECT_EQ(bytes.json, R"("malformed call: a byte payload holds integers 0 to 255")");
  bytes = send(R"({"cmd":"echo","bytes":["a"]})");
  EXPECT_EQ(bytes.json, R"("malformed call: a byte payload holds integers 0 to 255")");
}

TEST_F(HostTest, CommandsAndFacilitiesAreRoutedByName) {
  test::Reply echoed = send(R"({"cmd":"echo","args":{"text":"hi"}})");
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.json, R"("hi")");
  // A byte payload reaches the command, which names what it expected instead.
  EXPECT_EQ(send(R"({"cmd":"echo","bytes":[104,105]})").json,
            R"("invalid args `text` for command `echo`: command echo expected a value for key )"
            R"(text but the IPC call used a bytes payload")");

  // The answer is the version set in test_config, encoded as a JSON string.
  EXPECT_EQ(send(R"({"cmd":"plugin:app|version"})").json, R"("1.0.3")");
  // An operation with no value to return still answers, with JSON null.
  EXPECT_EQ(send(R"({"cmd":"plugin:window|minimize","args":{}})").json, "null");
  // Comparing the whole list shows that minimize ran exactly once and that no earlier call in this
  // test reached the window.
  EXPECT_EQ(window.calls, std::vector<std::string>{"minimize"});
  // The answer to listen is the handler number from the arguments, here 7.
  EXPECT_EQ(send(R"({"cmd":"plugin:event|listen","args":{"event":"game-phase","handler":7}})").json,
            "7");
}

TEST_F(HostTest, UnknownCommandsAndFacilitiesAreNamedInTheAnswer) {
  EXPECT_EQ(send(R"({"cmd":"launch_rocket","args":{}})").json,
            R"("Command launch_rocket not found")");
  // An empty cmd is still a string, so it counts as an unknown command and not as a malformed
  // call. The name is inserted as it stands, which leaves two spaces in the text.
  EXPECT_EQ(send(R"({"cmd":"","args":{}})").json, R"("Command  not found")");
}

TEST_F(HostTest, TheAdmitCheckRefusesBeforeAnythingRuns) {
  const std::string refused_echo = R"("Command echo not allowed by ACL")";
  // Commands come only from the page in a window the capability names.
  EXPECT_EQ(send(R"({"cmd":"echo","args":{"text":"x"}})", {"main", ""}).json, refused_echo);
  // The window label matches but the origin does not. The next case reverses this, so together
  // they show that both must match.
  EXPECT_EQ(send(R"({"cmd":"echo","args":{"text":"x"}})", {"main", "https://evil.example"}).json,
            refused_echo);
  EXPECT_EQ(send(R"({"cmd":"echo","args":{"text":"x"}})", {"other", kOrigin}).json, refused_echo);
  // Facilities need their own entry as well.
  EXPECT_EQ(send(R"({"cmd":"plugin:window|close"})").json,
            R"("Command plugin:window|close not allowed by ACL")");
  // This call is in the capability's list, yet an empty origin is enough to refuse it.
  EXPECT_EQ(send(R"({"cmd":"plugin:app|version"})", {"main", ""}).json,
            R"("Command plugin:app|version not allowed by ACL")");
  // The refused close must not have reached the window, which would have recorded it.
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(HostTest, EventNamesAreCheckedWithTheSameTextEverywhere) {
  const std::string rule =
      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: game phase";
  // The space in "game phase" breaks the rule. The answer travels as JSON, so the expected text is
  // put through dump to gain its quotes.
  EXPECT_EQ(send(R"({"cmd":"plugin:event|listen","args":{"event":"game phase","handler":1}})").json,
            Json(rule).dump());
  // Sending from the native side fails with the same rule, this time as a plain error string
  // without JSON quotes.
  auto sent = events.send("game phase", Json(1));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), rule);
}

TEST_F(HostTest, AFacilityAnswersFromAWorkerThroughTheSameReplyPath) {
  // Starts as the id that stands for no thread, so the checks below can tell a task that never ran
  // from one that ran on the wrong thread.
  std::thread::id worker;
  host.add_facility("slow", [&](const FacilityCall& call, const ReplySlot& reply) {
    // The facility sees only the part of the name after the bar: "plugin:slow|crash" arrives as
    // "crash".
    if (call.command == "crash") {
      host.run_in_background(
          reply, "Check failed: ", []() -> Outcome { throw std::runtime_error("no network"); });
      return;
    }
    // The lambda stores its thread id before it returns the value that becomes the answer. As send
    // waits for that answer, worker is set before it is read below.
    host.run_in_background(reply, "Check failed: ", [&worker]() -> Outcome {
      worker = std::this_thread::get_id();
      return Json{{"available", false}};
    });
  });
  test::Reply checked = send(R"({"cmd":"plugin:slow|check","args":{}})");
  EXPECT_TRUE(checked.ok);
  EXPECT_EQ(checked.json, R"({"available":false})");
  EXPECT_NE(worker, std::thread::id{});
  EXPECT_NE(worker, std::this_thread::get_id());

  test::Reply crashed = send(R"({"cmd":"plugin:slow|crash"})");
  EXPECT_FALSE(crashed.ok);
  // The text has three parts: the prefix given to run_in_background, a fixed phrase for a worker
  // that threw, and the exception's own message.
  EXPECT_EQ(crashed.json, R"("Check failed: the worker panicked: no network")");
}

TEST_F(HostTest, AnExceptionInAHandlerBecomesOneFailureWithItsText) {
  EXPECT_EQ(send(R"({"cmd":"explode"})").json, R"("command explode failed: disk on fire")");
  // Throws without touching its reply slot, so the one answer the page gets has to come from the
  // host.
  host.add_facility("boom", [](const FacilityCall&, const ReplySlot&) {
    throw std::logic_error("facility broke");
  });
  // A failing facility is reported without its name, while a failing command is named, as in the
  // explode case above.
  EXPECT_EQ(send(R"({"cmd":"plugin:boom|now"})").json, R"("the call failed: facility broke")");
  // A facility area nobody provides.
  EXPECT_EQ(send(R"({"cmd":"plugin:slow|check"})").json,
            R"("plugin:slow|check is not provided by this launcher")");
}

// Each argument is bound with the type its handler takes, and refused with the key's name.
TEST_F(HostTest, ArgumentsAreBoundByTheHandlersTypes) {
  // With twice set, the handler returns 2 * 21 = 42, which shows that both values arrived with
  // their types.
  EXPECT_EQ(send(R"({"cmd":"count","args":{"n":21,"twice":true}})").json, "42");
  // A string of digits is not converted to a number. The answer quotes the value received and
  // names the type expected.
  EXPECT_EQ(
      send(R"({"cmd":"count","args":{"n":"21","twice":true}})").json,
      R"("invalid args `n` for command `count`: invalid type: string \"21\", expected an integer")");
  // A fraction is refused and not truncated to 1.
  EXPECT_EQ(
      send(R"({"cmd":"count","args":{"n":1.5,"twice":true}})").json,
      R"("invalid args `n` for command `count`: invalid type: floating point `1.5`, expected an integer")");
  EXPECT_EQ(
      send(R"({"cmd":"count","args":{"n":1,"twice":"yes"}})").json,
      R"("invalid args `twice` for command `count`: invalid type: string \"yes\", expected a boolean")");
  // A missing key gets a text of its own and does not default to false.
  EXPECT_EQ(
      send(R"({"cmd":"count","args":{"n":1}})").json,
      R"("invalid args `twice` for command `count`: command count missing required key twice")");
}

TEST_F(HostTest, BackgroundCommandsAnswerOnceFromTheirWorker) {
  // The page sees the same kind of answer as for a synchronous command. The failure prefix given
  // to later does not appear, because the task succeeds.
  test::Reply later = send(R"({"cmd":"later","args":{"text":"done"}})");
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.json, R"("done")");
}

}  // namespace
}  // namespace mk::shell
