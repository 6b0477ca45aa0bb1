// The demo client archive as the launcher gets it: downloaded from the dev
// server, unpacked by a peer tool, its Marrowkeeper.exe run under wine.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/devserver.hpp"
#include "support/helpers.hpp"
#include "support/wine.hpp"

// POSIX leaves this declaration to the program; run() passes it on so that the child inherits the
// test's environment.
extern char** environ;

namespace mk::test {
namespace {

// Gives the child's exit code, or -1 if it could not be spawned or was ended by a signal. Its
// standard output is dropped, while standard error stays visible in the test log.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into args, which is this function's own copy and must not change until the
  // spawn is done.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Empty lines in the middle are kept, which an empty argument relies on, while a final newline
// adds none: "a\n\nb\n" gives three lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each test downloads and unpacks the archive anew, so a launch-args.txt found later comes from
// that test's own launch. game_ is built from dir_ and must stay declared after it.
class DemoGame : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string token = server_.sign_in();
    auto answer = server_.client()->Get("/api/launcher/game/download",
                                        {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    write_file(dir_.path() / "Marrowkeeper.zip", answer->body);
    ASSERT_EQ(
        run({"unzip", "-q", (dir_.path() / "Marrowkeeper.zip").string(), "-d", game_.string()}), 0);
  }

  // Runs the game with these arguments and returns what it recorded.
  std::vector<std::string> launch(const std::vector<std::string>& args) {
    Wine::Result result = wine_.run(game_ / "Marrowkeeper.exe", args, game_);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return lines(read_file(game_ / "launch-args.txt"));
  }

  DevServer server_;
  TempDir dir_;
  fs::path game_ = dir_.path() / "Game";
  Wine wine_;
};

TEST_F(DemoGame, ArchiveHoldsTheExecutableAtTheTopAndDataFolders) {
  EXPECT_TRUE(read_file(game_ / "Marrowkeeper.exe").starts_with("MZ"));
  EXPECT_TRUE(fs::is_directory(game_ / "data" / "maps"));
  EXPECT_TRUE(fs::is_directory(game_ / "data" / "sounds"));
  EXPECT_FALSE(fs::is_empty(game_ / "data" / "maps"));
}

TEST_F(DemoGame, RecordsTheTokenArgumentExactlyAsGiven) {
  const auto recorded = launch({"-dx12", "-token=\"abc%2B1\""});
  // Two leading lines, the command line and the program's path, come before one line per argument:
  // 2 + 2 = 4.
  ASSERT_EQ(recorded.size(), 4u) << ::testing::PrintToString(recorded);
  EXPECT_NE(recorded[0].find("-dx12"), std::string::npos);
  EXPECT_TRUE(recorded[1].ends_with("Marrowkeeper.exe")) << recorded[1];
  EXPECT_EQ(recorded[2], "-dx12");
  EXPECT_EQ(recorded[3], "-token=\"abc%2B1\"");
}

TEST_F(DemoGame, RecordsSpacesEmptyAndNonAsciiArgumentsInUtf8) {
  // The empty argument sits between two others, so losing it would shift the last one and leave
  // five lines instead of six.
  const auto recorded = launch({"-dx11", "with space", "", "Überlebende-ß"});
  ASSERT_EQ(recorded.size(), 6u) << ::testing::PrintToString(recorded);
  EXPECT_EQ(recorded[2], "-dx11");
  EXPECT_EQ(recorded[3], "with space");
  EXPECT_EQ(recorded[4], "");
  EXPECT_EQ(recorded[5], "Überlebende-ß");
}

// The launcher's own way of starting the game, from a player whose locale has no UTF-8
// character set (a fresh system sets no LANG at all): wine must still get the game's
// folder and its arguments right.
TEST_F(DemoGame, TheLauncherStartsItWithNonAsciiTextIntactWhateverTheLocale) {
  const fs::path folder = dir_.path() / "Spiele-Ü";
  // With the folder renamed, the program's path holds a non-ASCII letter as well as the argument.
  fs::rename(game_, folder);
  std::vector<std::string> recorded;
  {
    const ScopedEnv lang("LANG", std::nullopt);
    const ScopedEnv ctype("LC_CTYPE", std::nullopt);
    const ScopedEnv all("LC_ALL", "C");
    // The launcher's start does not go through the Wine helper, so the helper's prefix has to be
    // set here.
    const ScopedEnv prefix("WINEPREFIX", Wine::prefix().string());
    const ScopedEnv debug("WINEDEBUG", "-all");
    const ScopedEnv display("DISPLAY", std::nullopt);
    ASSERT_TRUE(
        platform::start_process(folder / "Marrowkeeper.exe", {"-dx11", "Überlebende-ß"}, folder));
  }
  // start_process does not hand back the game's exit, so the test polls for the record, for at
  // most 90 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (recorded.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The file can be seen while still half written; it is read afresh until four lines are there.
    if (fs::exists(folder / "launch-args.txt"))
      recorded = lines(read_file(folder / "launch-args.txt"));
  }
  ASSERT_EQ(recorded.size(), 4u) << ::testing::PrintToString(recorded);
  EXPECT_NE(recorded[1].find("Spiele-Ü"), std::string::npos) << recorded[1];
  EXPECT_EQ(recorded[2], "-dx11");
  EXPECT_EQ(recorded[3], "Überlebende-ß");
}

}  // namespace
}  // namespace mk::test
