/*
 * Checks the command table and the dispatcher by sending calls and comparing the JSON replies. The
 * first tests use the program's own table and stop at name lookup, argument binding or the table's
 * contents. The DispatcherTest cases use a table of probe commands instead, whose bodies report
 * into the fixture's state through a global pointer; a gate in that state holds a background body
 * for as long as a test needs. The last two tests exercise the reply slot and event sending
 * without a dispatcher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/commands.hpp"
#include "app/settings.hpp"
#include "base/result.hpp"
#include "shell/command.hpp"
#include "shell/dispatcher.hpp"
#include "support/helpers.hpp"

namespace mk {
namespace {

using shell::CommandEntry;
using shell::Dispatcher;
using Exec = CommandEntry::Execution;
using test::ReplyCatcher;

// Sends one call and blocks until its reply arrives. When dispatch() returns false the helper
// answers through the catcher itself with the not-found text, so unknown names can be checked like
// other failures. A missing reply is recorded as a test failure and replaced by a default Reply,
// which lets the caller carry on.
test::Reply call(Dispatcher& dispatcher, std::string_view name, const shell::Payload& args) {
  ReplyCatcher catcher;
  if (!dispatcher.dispatch(name, args, catcher.slot())) {
    catcher.slot().fail(shell::not_found_text(name));
  }
  auto reply = catcher.wait();
  EXPECT_TRUE(reply.has_value()) << "no reply for " << name;
  return reply.value_or(test::Reply{});
}

// Binding and name matching against the program's own table; every case here
// fails before a command body could run.
TEST(CommandTable, DeclinesAndBindingFailuresCarryExactTexts) {
  const AppSettings settings = AppSettings::from_build();
  test::RecordingEvents events;
  const auto table = command_table(settings);
  Dispatcher dispatcher(table, events);

  struct Case {
    std::string name;
    shell::Payload args;
    std::string reply;
  };
  // Names match exactly: another case, a hyphen or an empty name is not found. Arguments are bound
  // in the order of the table's keys and the first failure is the one reported, so launch_game
  // with dx set to true and no token complains about dx only. The expected replies include the
  // outer quotes because an error travels as a JSON string.
  const std::vector<Case> cases = {
      {"Launch_Game", Json::object(), R"("Command Launch_Game not found")"},
      {"launch-game", Json::object(), R"("Command launch-game not found")"},
      {"", Json::object(), R"("Command  not found")"},
      {"launch_game", Json{{"token", "t"}},
       R"("invalid args `dx` for command `launch_game`: command launch_game missing required key dx")"},
      {"launch_game", Json::object(),
       R"("invalid args `dx` for command `launch_game`: command launch_game missing required key dx")"},
      {"launch_game", Json{{"dx", 12}, {"token", "t"}},
       R"("invalid args `dx` for command `launch_game`: invalid type: integer `12`, expected a string")"},
      {"launch_game", Json{{"dx", "12"}, {"token", nullptr}},
       R"("invalid args `token` for command `launch_game`: invalid type: null, expected a string")"},
      {"launch_game", Json{{"dx", true}},
       R"("invalid args `dx` for command `launch_game`: invalid type: boolean `true`, expected a string")"},
      {"get_game_status", Json{{"token", Json::array()}},
       R"("invalid args `token` for command `get_game_status`: invalid type: sequence, expected a string")"},
      {"get_game_status", Json{{"token", Json::object()}},
       R"("invalid args `token` for command `get_game_status`: invalid type: map, expected a string")"},
      {"get_game_status", Json{{"token", 1.5}},
       R"("invalid args `token` for command `get_game_status`: invalid type: floating point `1.5`, expected a string")"},
      {"launch_game", shell::Bytes{1, 2, 3},
       R"("invalid args `dx` for command `launch_game`: command launch_game expected a value for key dx but the IPC call used a bytes payload")"},
      {"download_game", Json{{"app", "x"}},
       R"("invalid args `token` for command `download_game`: command download_game missing required key token")"},
      {"extract_game", shell::Bytes{},
       R"("invalid args `token` for command `extract_game`: command extract_game expected a value for key token but the IPC call used a bytes payload")"},
  };
  for (const Case& c : cases) {
    test::Reply reply = call(dispatcher, c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.json, c.reply) << c.name;
  }
  EXPECT_TRUE(events.events().empty());
}

// Rows are compared by position, so this fixes the order of the table and of each command's keys
// as well as their content.
TEST(CommandTable, HoldsTheSevenCommandsWithTheirArgumentsAndExecution) {
  struct Expected {
    std::string_view name;
    std::vector<std::string_view> keys;  // each a string
    Exec execution;
  };
  const std::vector<Expected> expected = {
      {"get_game_status", {"token"}, Exec::background},
      {"launch_game", {"dx", "token"}, Exec::synchronous},
      {"download_game", {"token"}, Exec::background},
      {"extract_game", {"token"}, Exec::background},
      {"get_system_specs", {}, Exec::synchronous},
      {"saved_dir_exists", {}, Exec::synchronous},
      {"clear_launcher_cache", {}, Exec::synchronous},
  };
  const AppSettings settings = AppSettings::from_build();
  const auto table = command_table(settings);
  // Fatal, because the loop below indexes the table with positions from the expected list and
  // would read past the end of a shorter one.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name);
    std::vector<std::string_view> keys;
    for (const shell::ArgumentSpec& spec : table[i].arguments) {
      keys.push_back(spec.key);
      EXPECT_EQ(spec.type, shell::ArgumentType::string) << expected[i].name << " " << spec.key;
    }
    EXPECT_EQ(keys, expected[i].keys) << expected[i].name;
    EXPECT_EQ(table[i].execution, expected[i].execution) << expected[i].name;
  }
  // Positions 0, 2 and 3 are the background commands in the list above.
  EXPECT_EQ(table[0].abnormal_prefix, "Status task failed: ");
  EXPECT_EQ(table[2].abnormal_prefix, "Download task failed: ");
  EXPECT_EQ(table[3].abnormal_prefix, "Extract task failed: ");
}

// A table of probe commands to observe the dispatcher's own mechanics.
struct Probe {
  // Atomic because background bodies may count from several threads at once.
  std::atomic<int> runs{0};
  // Set by the slow body before it waits at the gate, so a test can tell that a worker is now
  // occupied.
  std::atomic<bool> started{false};
  std::thread::id thread;
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  // Guarded by gate_mutex. Nothing closes the gate again, so bodies that arrive after it was
  // opened pass straight through.
  bool gate_open = false;

  void open_gate() {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
    gate_cv.notify_all();
  }
  // The predicate covers both a gate opened before the wait began and a spurious wakeup.
  void wait_gate() {
    std::unique_lock lock(gate_mutex);
    gate_cv.wait(lock, [this] { return gate_open; });
  }
};

// The way for the captureless command bodies to reach the current test's state. It is null outside
// a DispatcherTest, so a body that uses it must finish before the fixture is destroyed.
Probe* probe = nullptr;

// Keys are listed in the order of the body's parameters after the sink, which is how a named
// argument finds its parameter: "a" fills the first string of echo and "b" the second.
std::vector<CommandEntry> probe_table() {
  using shell::command;
  using shell::keys;
  return {
      command("echo", Exec::synchronous, {}, keys("a", "b"),
              [](EventSink&, const std::string& a, const std::string& b) {
                ++probe->runs;
                probe->thread = std::this_thread::get_id();
                return Json{{"a", a}, {"b", b}};
              }),
      command("flag", Exec::synchronous, {}, keys(), [](EventSink&) { return true; }),
      command("nothing", Exec::synchronous, {}, keys(), [](EventSink&) -> Result<> { return {}; }),
      command("refuse", Exec::synchronous, {}, keys(),
              [](EventSink&) -> Result<> { return failure("it said \"no\"\n"); }),
      command("bad_utf8", Exec::synchronous, {}, keys(),
              [](EventSink&) { return std::string("\xff\xfe"); }),
      command("slow", Exec::background, "Download task failed: ", keys("token"),
              [](EventSink&, const std::string& token) {
                // The order matters: started is raised before the wait, and runs is counted only
                // once the gate has let the body through.
                probe->thread = std::this_thread::get_id();
                probe->started = true;
                probe->wait_gate();
                ++probe->runs;
                return token;
              }),
      command("crash", Exec::background, "Extract task failed: ", keys("token"),
              [](EventSink&, const std::string&) -> shell::Outcome {
                // The body never returns, so its result type has to be spelled out; it would
                // otherwise be deduced as void.
                throw std::runtime_error("disk on fire");
              }),
  };
}

// The table is built before the constructor body sets the pointer. That works because
// probe_table() only stores the lambdas, which read the pointer when they run.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() { probe = &probe_state; }
  ~DispatcherTest() override { probe = nullptr; }
  Probe probe_state;
  std::vector<CommandEntry> table = probe_table();
  test::RecordingEvents events;
};

TEST_F(DispatcherTest, SynchronousCommandsRunOnTheCallingThreadAndEncodeOutcomes) {
  Dispatcher dispatcher(table, events);
  // The arguments come in reverse order with two undeclared keys among them: binding goes by name
  // and extras are ignored.
  test::Reply echoed =
      call(dispatcher, "echo", Json{{"b", " two "}, {"a", ""}, {"app", "ignored"}, {"extra", 1}});
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.json, R"({"a":"","b":" two "})");
  EXPECT_EQ(probe_state.thread, std::this_thread::get_id());

  EXPECT_EQ(call(dispatcher, "flag", Json::object()).json, "true");
  EXPECT_EQ(call(dispatcher, "nothing", Json(nullptr)).json, "null");
  // Commands without arguments ignore whatever was sent, bytes included.
  EXPECT_TRUE(call(dispatcher, "nothing", shell::Bytes{0xff}).ok);

  // The body's error holds quotes and a newline, which must arrive escaped inside one JSON string.
  test::Reply refused = call(dispatcher, "refuse", Json::object());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("it said \"no\"\n")");

  // The body succeeds here, but its bytes are not UTF-8 and cannot become JSON, so the success
  // turns into a failed reply.
  test::Reply unencodable = call(dispatcher, "bad_utf8", Json::object());
  EXPECT_FALSE(unencodable.ok);
  EXPECT_NE(unencodable.json.find("invalid UTF-8"), std::string::npos) << unencodable.json;
}

TEST_F(DispatcherTest, BackgroundCommandIsTakenAtOnceAndAnswersFromAnotherThread) {
  Dispatcher dispatcher(table, events);
  ReplyCatcher slow;
  ASSERT_TRUE(dispatcher.dispatch("slow", Json{{"token", "abc"}}, slow.slot()));
  EXPECT_EQ(slow.count(), 0u);  // the call returned before the body finished

  // A synchronous call made meanwhile is answered without waiting.
  EXPECT_EQ(call(dispatcher, "flag", Json::object()).json, "true");

  // The body could not get past the gate until now, so the checks above do not depend on how fast
  // the worker is.
  probe_state.open_gate();
  auto reply = slow.wait();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->json, R"("abc")");
  EXPECT_NE(probe_state.thread, std::this_thread::get_id());
}

// The gate stays closed, so a body that did run could not answer; the reply has to come from the
// binding step.
TEST_F(DispatcherTest, BackgroundBindingFailureAnswersWithoutRunningTheBody) {
  Dispatcher dispatcher(table, events);
  test::Reply reply = call(dispatcher, "slow", Json{{"token", 5}});
  EXPECT_EQ(
      reply.json,
      R"("invalid args `token` for command `slow`: invalid type: integer `5`, expected a string")");
  EXPECT_EQ(probe_state.runs, 0);
}

TEST_F(DispatcherTest, AbnormalEndOfBlockingWorkCarriesTheCommandsPrefix) {
  Dispatcher dispatcher(table, events);
  test::Reply reply = call(dispatcher, "crash", Json{{"token", "t"}});
  EXPECT_FALSE(reply.ok);
  // The raw string has an opening quote but no closing one, since more text follows the prefix.
  // The exception's message is looked for separately, leaving the words between them open.
  EXPECT_TRUE(reply.json.starts_with(R"("Extract task failed: )")) << reply.json;
  EXPECT_NE(reply.json.find("disk on fire"), std::string::npos);
}

TEST_F(DispatcherTest, ManyBackgroundCallsEachGetExactlyOneReply) {
  // Opened before anything is sent, so the bodies run straight through and the 100 calls compete
  // only for the 8 blocking threads.
  probe_state.open_gate();
  // Declared outside the block so that the catchers outlive the dispatcher, and held by pointer so
  // that each keeps its address while the vector grows.
  std::vector<std::unique_ptr<ReplyCatcher>> catchers;
  {
    Dispatcher dispatcher(table, events, {.async_workers = 2, .blocking_threads = 8});
    for (int i = 0; i < 100; ++i) {
      catchers.push_back(std::make_unique<ReplyCatcher>());
      ASSERT_TRUE(
          dispatcher.dispatch("slow", Json{{"token", std::to_string(i)}}, catchers.back()->slot()));
    }
    // Waits for all replies while the dispatcher still lives, because its teardown cancels work
    // that has not started.
    for (auto& c : catchers) ASSERT_TRUE(c->wait());
  }
  // Counting after teardown also catches a second reply sent during it. Each call carried its own
  // number, so swapped replies show up: catcher 42 must hold "42".
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(catchers[i]->count(), 1u);
    EXPECT_EQ(catchers[i]->wait()->json, "\"" + std::to_string(i) + "\"");
  }
}

TEST_F(DispatcherTest, WorkNeverStartedIsAnsweredAsCancelledWhenTheDispatcherGoesAway) {
  ReplyCatcher first;
  ReplyCatcher second;
  std::thread opener;
  {
    // With a single blocking thread, the first call occupies it at the gate and the second has to
    // stay queued.
    Dispatcher dispatcher(table, events, {.async_workers = 1, .blocking_threads = 1});
    ASSERT_TRUE(dispatcher.dispatch("slow", Json{{"token", "1"}}, first.slot()));
    while (!probe_state.started) std::this_thread::yield();
    ASSERT_TRUE(dispatcher.dispatch("slow", Json{{"token", "2"}}, second.slot()));
    // Let the first finish only once teardown has begun, so the second never starts.
    opener = std::thread([this] {
      // The enclosing block ends right after this thread is started, so the pause gives the
      // dispatcher's destructor time to begin before the gate opens.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      probe_state.open_gate();
    });
  }
  opener.join();
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  // Work already running finishes with its real answer, while queued work still gets a reply,
  // carrying its command's prefix.
  EXPECT_EQ(first.wait()->json, R"("1")");
  EXPECT_EQ(second.wait()->json, R"("Download task failed: the worker was cancelled")");
}

TEST(ReplySlot, OnlyTheFirstAnswerIsDelivered) {
  int delivered = 0;
  shell::ReplySlot slot([&](bool, const std::string&) { ++delivered; });
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested
  shell::ReplySlot copy = slot;
  // Copies share one answered state: the first answer through the original uses it up, so the
  // copy's later failure is dropped and the copy itself reports being answered.
  slot.succeed("1");
  copy.fail("late");
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(copy.answered());
}

TEST(EventFacility, NamesAreCheckedAndEventsEncodedAsEventAndPayload) {
  test::RecordingEvents events;
  for (std::string_view good : {"game-phase", "a/b:c_d-9", "X"}) {
    EXPECT_TRUE(events.send(good, Json(1))) << good;
  }
  // One case for each kind of refusal: empty, a space, a dot, a letter outside ASCII and a bar.
  for (std::string_view bad : {"", "game phase", "game.phase", "ñ", "a|b"}) {
    EXPECT_FALSE(events.send(bad, Json(1))) << bad;
  }
  // 0xc3 starts a two-byte UTF-8 sequence that never continues, so the name is fine but the
  // payload cannot be encoded.
  auto unencodable = events.send("x", Json(std::string("\xc3")));
  ASSERT_FALSE(unencodable);
  EXPECT_NE(unencodable.error().find("UTF-8"), std::string::npos);
  // Just the three good names were recorded; the refused sends left nothing behind.
  EXPECT_EQ(events.events().size(), 3u);
}

}  // namespace
}  // namespace mk
