// Black-box runs of mk-invoke against the dev server: one call each through the
// real dispatcher, its events and reply read from standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "api_fixture.hpp"
#include "support/wine.hpp"
#include "support/zip_writer.hpp"

extern char** environ;

namespace mk::test {
namespace {

struct Invocation {
  std::vector<std::string> events;  // one JSON line each
  std::string reply;                // "ok …" or "err …"
  int exit_code = -1;
};

class InvokeTest : public ApiTest {
 protected:
  // Runs mk-invoke with LOCALAPPDATA pointing at this test's folder.
  Invocation invoke(const std::string& name, const Json& args,
                    const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv_text = {MK_INVOKE_PATH, "--api-origin", server().origin(), name,
                                          args.dump()};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char block[4096];
    for (ssize_t n; (n = read(out[0], block, sizeof block)) > 0;) text.append(block, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    Invocation result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    if (!all.empty()) {
      result.reply = all.back();
      all.pop_back();
    }
    result.events = all;
    return result;
  }

  std::vector<std::string> phases(const Invocation& run) {
    std::vector<std::string> out;
    for (const std::string& line : run.events) {
      Json event = Json::parse(line);
      if (event["event"] == "game-phase") out.push_back(event["payload"]);
    }
    return out;
  }

  std::string local_env() const { return "LOCALAPPDATA=" + temp.path().string(); }
  fs::path archive() const { return game_folder() / "Marrowkeeper.zip"; }
};

// Facility calls go through the admit check, and --api-origin moves the
// updater's endpoint with the API's.
TEST_F(InvokeTest, MakesUpdaterFacilityCallsAgainstTheGivenServer) {
  Invocation none = invoke("plugin:updater|check", Json::object());
  EXPECT_EQ(none.reply, "ok null");
  EXPECT_EQ(none.exit_code, 0);

  const fs::path installer = temp.path() / "marrowkeeper-9.0.0.zip";
  write_file(installer, "PK");
  write_file(installer.string() + ".minisig", "untrusted comment: x\nRWQ=\n");
  server().set_release({{"version", "9.0.0"},
                        {"installer", installer.string()},
                        {"signatureFile", installer.string() + ".minisig"},
                        {"platform", "linux-x86_64-zip"}});
  Invocation offered = invoke("plugin:updater|check", Json::object());
  ASSERT_TRUE(offered.reply.starts_with("ok ")) << offered.reply;
  const Json offer = Json::parse(offered.reply.substr(3));
  EXPECT_EQ(offer["version"], "9.0.0");
  EXPECT_TRUE(offer["rid"].is_number_integer());

  Invocation unknown = invoke("plugin:updater|uninstall", Json::object());
  EXPECT_EQ(unknown.reply, "err \"Command plugin:updater|uninstall not allowed by ACL\"");
  EXPECT_EQ(unknown.exit_code, 1);

  // The page's arguments are checked before any work starts.
  const Json rid = offer["rid"];
  const struct {
    std::string call;
    Json args;
    std::string expected;
  } refused[] = {
      {"plugin:updater|download_and_install", Json::object(),
       "invalid args `rid` for command `download_and_install`: expected an integer"},
      {"plugin:updater|download",
       {{"rid", "1"}},
       "invalid args `rid` for command `download`: expected an integer"},
      {"plugin:updater|install",
       {{"rid", 1.5}},
       "invalid args `rid` for command `install`: expected an integer"},
      {"plugin:updater|download_and_install",
       {{"rid", rid.get<int>() + 100}, {"onEvent", nullptr}},
       "no update offer with that handle"},
      {"plugin:updater|download_and_install",
       {{"rid", rid}, {"onEvent", 12}},
       "invalid args `onEvent` for command `download_and_install`: progress channels are not "
       "supported, pass null"},
      {"plugin:opener|open_url",
       {{"url", 5}},
       "invalid args `url` for command `open_url`: expected a string"},
  };
  for (const auto& c : refused) {
    Invocation done = invoke(c.call, c.args);
    EXPECT_EQ(done.reply, "err " + Json(c.expected).dump()) << c.call << " " << c.args;
  }
}

TEST_F(InvokeTest, DownloadsAndInstallsTheDemoClient) {
  server().set_manifest({{"version", "1.0.3"}});
  Invocation download = invoke("download_game", {{"token", token}}, {local_env()});
  EXPECT_EQ(download.reply, "ok null");
  EXPECT_EQ(download.exit_code, 0);
  ASSERT_FALSE(download.events.empty());
  EXPECT_EQ(download.events.front(), R"({"event":"game-phase","payload":"downloading"})");
  const auto size = fs::file_size(DevServer::demo_archive());
  EXPECT_EQ(download.events.back(),
            R"({"event":"game-download-progress","payload":{"percent":100,"bytesDone":)" +
                std::to_string(size) + R"(,"bytesTotal":)" + std::to_string(size) + "}}");

  Invocation extract = invoke("extract_game", {{"token", token}}, {local_env()});
  EXPECT_EQ(extract.reply, "ok null");
  EXPECT_EQ(phases(extract), (std::vector<std::string>{"extracting", "ready"}));
  EXPECT_TRUE(fs::is_regular_file(game_folder() / "Marrowkeeper.exe"));
  EXPECT_TRUE(fs::is_directory(game_folder() / "data" / "maps"));
  EXPECT_EQ(read_file(game_folder() / "installed.json"), "{\n  \"version\": \"1.0.3\"\n}");
  EXPECT_FALSE(fs::exists(archive()));

  Invocation status = invoke("get_game_status", {{"token", token}}, {local_env()});
  EXPECT_EQ(
      status.reply,
      R"(ok {"remoteVersion":"1.0.3","installedVersion":"1.0.3","exePresent":true,"updateAvailable":false})");
}

TEST_F(InvokeTest, FailuresLeaveWhatWasThere) {
  write_file(archive(), "earlier archive");
  server().set_endpoint("/api/launcher/game/download", {{"status", 503}});
  Invocation refused = invoke("download_game", {{"token", token}}, {local_env()});
  EXPECT_EQ(refused.reply, R"(err "Download: HTTP 503")");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(phases(refused), (std::vector<std::string>{"downloading", "error"}));

  server().set_endpoint("/api/launcher/game/download", {{"cutAfter", 1000}});
  Invocation cut = invoke("download_game", {{"token", token}}, {local_env()});
  EXPECT_TRUE(cut.reply.starts_with(R"(err "Read stream : )")) << cut.reply;
  EXPECT_EQ(read_file(archive()), "earlier archive");

  write_file(game_folder() / "Marrowkeeper.zip.download", "partial");
  Invocation blank = invoke("download_game", {{"token", " \t "}}, {local_env()});
  EXPECT_EQ(blank.reply, R"(err "Invalid session. Please sign in again.")");
  EXPECT_TRUE(blank.events.empty());
  EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.zip.download"), "partial");

  fs::remove(archive());
  Invocation missing = invoke("extract_game", {{"token", token}}, {local_env()});
  EXPECT_EQ(missing.reply, R"(err "Marrowkeeper.zip not found. Download first.")");
  EXPECT_TRUE(missing.events.empty());

  write_file(game_folder() / "installed.json", "{\n  \"version\": \"0.9\"\n}");
  ZipWriter no_game;
  no_game.add("readme.txt", "no executable");
  write_file(archive(), no_game.bytes());
  Invocation without_exe = invoke("extract_game", {{"token", token}}, {local_env()});
  EXPECT_EQ(without_exe.reply, R"(err "Marrowkeeper.exe not found after extraction.")");
  EXPECT_EQ(phases(without_exe), (std::vector<std::string>{"extracting", "error"}));
  EXPECT_EQ(read_file(game_folder() / "installed.json"), "{\n  \"version\": \"0.9\"\n}");
}

TEST_F(InvokeTest, UnsafeEntryNamesAreSkippedOnTheWayFromServerToDisk) {
  ZipWriter zip;
  zip.add("Marrowkeeper.exe", "MZ")
      .add("../x", "out")
      .add("/x", "root")
      .add("C:x", "drive")
      .add("sub/../x.txt", "inside");
  const fs::path served = temp.path() / "served.zip";
  write_file(served, zip.bytes());
  server().set_archive(served);
  ASSERT_EQ(invoke("download_game", {{"token", token}}, {local_env()}).reply, "ok null");
  ASSERT_EQ(invoke("extract_game", {{"token", token}}, {local_env()}).reply, "ok null");
  EXPECT_EQ(read_file(game_folder() / "x.txt"), "inside");
  EXPECT_FALSE(fs::exists(temp.path() / "Marrowkeeper" / "x"));
  EXPECT_FALSE(fs::exists(game_folder() / "x"));
  EXPECT_FALSE(fs::exists(game_folder() / "C:x"));
}

TEST_F(InvokeTest, LaunchesTheDemoGameThroughWineWithTheEncodedToken) {
  Wine wine;  // the shared prefix exists and its server runs while we use it
  ASSERT_EQ(invoke("download_game", {{"token", token}}, {local_env()}).reply, "ok null");
  ASSERT_EQ(invoke("extract_game", {{"token", token}}, {local_env()}).reply, "ok null");
  const fs::path record = game_folder() / "launch-args.txt";
  Invocation launched =
      invoke("launch_game", {{"dx", "12"}, {"token", " a b+/=-._~ "}},
             {local_env(), "WINEPREFIX=" + Wine::prefix().string(), "WINEDEBUG=-all"});
  EXPECT_EQ(launched.reply, "ok null");
  for (int i = 0; i < 600 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string recorded = read_file(record);
  EXPECT_NE(recorded.find("\n-dx12\n-token=\"a%20b%2B%2F%3D-._~\"\n"), std::string::npos)
      << recorded;
  EXPECT_NE(recorded.find(R"(-dx12 -token=\"a%20b%2B%2F%3D-._~\")"), std::string::npos) << recorded;
}

}  // namespace
}  // namespace mk::test
