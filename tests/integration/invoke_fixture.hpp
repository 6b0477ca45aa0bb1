#pragma once

// The fixture of the black-box runs: mk-invoke (one or more calls through the real
// dispatcher, events and replies read from its output) against the dev server, the Linux
// build natively or, compiled with MK_INVOKE_UNDER_WINE, the Windows build (mk-invoke.exe)
// under wine.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "api_fixture.hpp"
#include "support/wine.hpp"

extern char** environ;

namespace mk::test {

#ifdef MK_INVOKE_UNDER_WINE
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct Invocation {
  std::vector<std::string> events;   // one JSON line each
  std::vector<std::string> replies;  // "ok …" or "err …", one per call
  std::string reply;                 // the last of them
  int exit_code = -1;
};

using Call = std::pair<std::string, Json>;

class InvokeTest : public ApiTest {
 protected:
  static void SetUpTestSuite() {
    ApiTest::SetUpTestSuite();
    // The prefix exists and its server runs while the suite uses it.
    wine_ = new Wine();
  }
  static void TearDownTestSuite() {
    delete wine_;
    wine_ = nullptr;
    ApiTest::TearDownTestSuite();
  }

  // Runs the program once for the calls, in order, with LOCALAPPDATA at this test's folder.
  Invocation run(const std::vector<Call>& calls, const std::string& origin) {
    std::vector<std::string> args = {"--api-origin", origin};
    for (const auto& [name, json] : calls) {
      args.push_back(name);
      args.push_back(json.dump());
    }
    const std::string text = kWindows ? run_under_wine(args) : run_natively(args);

    Invocation result;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("ok ") || line.starts_with("err ")) {
        result.replies.push_back(line);
      } else if (line.starts_with("{")) {
        result.events.push_back(line);
      } else {
        ADD_FAILURE() << "unexpected output: " << line;
      }
    }
    if (!result.replies.empty()) result.reply = result.replies.back();
    result.exit_code = last_exit_code_;
    return result;
  }
  Invocation invoke(const std::string& name, const Json& args) {
    return run({{name, args}}, server().origin());
  }

  std::vector<std::string> phases(const Invocation& run) {
    std::vector<std::string> out;
    for (const std::string& line : run.events) {
      Json event = Json::parse(line);
      if (event["event"] == "game-phase") out.push_back(event["payload"]);
    }
    return out;
  }
  std::vector<Json> progress(const Invocation& run) {
    std::vector<Json> out;
    for (const std::string& line : run.events) {
      Json event = Json::parse(line);
      if (event["event"] == "game-download-progress") out.push_back(event["payload"]);
    }
    return out;
  }

  fs::path archive() const { return game_folder() / "Marrowkeeper.zip"; }
  fs::path saved() const { return temp.path() / "Marrowkeeper" / "Saved"; }
  // Serves `zip` as the client archive, then downloads and unpacks it in one run.
  Invocation install(const fs::path& zip) {
    server().set_archive(zip);
    return run({{"download_game", {{"token", token}}}, {"extract_game", {{"token", token}}}},
               server().origin());
  }

  static Wine& wine() { return *wine_; }

  // The native program's environment over the test's own: these variables set to a value,
  // or taken away (none).
  std::map<std::string, std::optional<std::string>> program_environment;

 private:
  std::string run_natively(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text = {program_path()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The Linux program starts the (Windows) demo game through wine, in the tests' prefix.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!program_environment.contains(std::string(entry.substr(0, entry.find('='))))) {
        env_text.emplace_back(entry);
      }
    }
    for (const auto& [name, value] : program_environment) {
      if (value) env_text.push_back(name + "=" + *value);
    }
    env_text.push_back("LOCALAPPDATA=" + temp.path().string());
    env_text.push_back("WINEPREFIX=" + Wine::prefix().string());
    env_text.emplace_back("WINEDEBUG=-all");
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
    last_exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
  }

  // The program under test: this build's own, or the mk-invoke.exe that the Windows tree
  // running these cases names.
  static std::string program_path() {
#ifdef MK_INVOKE_PATH
    return MK_INVOKE_PATH;
#else
    const char* path = std::getenv("MK_INVOKE_EXE");
    if (path == nullptr || *path == '\0') throw std::runtime_error("MK_INVOKE_EXE is not set");
    return path;
#endif
  }

  // Wine sets LOCALAPPDATA itself, over the Unix environment's; the program is told
  // the test's folder through its drive Z:, which is the Unix root.
  std::string run_under_wine(const std::vector<std::string>& args) {
    std::string local = "Z:" + temp.path().string();
    std::replace(local.begin(), local.end(), '/', '\\');
    std::vector<std::string> all = {"--env", "LOCALAPPDATA=" + local};
    all.insert(all.end(), args.begin(), args.end());
    Wine::Result done = wine().run(program_path(), all, temp.path(), std::chrono::seconds(300));
    last_exit_code_ = done.exit_code;
    return done.output;
  }

  int last_exit_code_ = -1;
  static inline Wine* wine_ = nullptr;
};

}  // namespace mk::test
