/*
 * Checks how a session token is encoded, how arguments are quoted for a Windows command line, and
 * how the game is started. The launch tests point LOCALAPPDATA at a temporary folder and place a
 * shell script there under the game's executable name. The script writes its working folder and
 * arguments to a record file, which a test waits for and compares. If that file is absent after a
 * pause, the test concludes that nothing was started.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/text.hpp"
#include "game_manager/launch.hpp"
#include "platform/process.hpp"
#include "support/helpers.hpp"

namespace mk::game {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(EncodeToken, KeepsUnreservedBytesAndEncodesEveryOtherByte) {
  struct Case {
    std::string token, encoded;
  };
  const std::vector<Case> cases = {
      {"abcXYZ0189", "abcXYZ0189"},
      {"a b+c/d=e", "a%20b%2Bc%2Fd%3De"},
      {"-._~", "-._~"},
      {"\"%", "%22%25"},
      {"\u00e9", "%C3%A9"},
      {"\U0001F600", "%F0%9F%98%80"},
      {"\x7f\x01", "%7F%01"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_encode(c.token), c.encoded) << c.token;
}

TEST(WindowsCommandLine, QuotesAsCommandLineToArgvWExpects) {
  struct Case {
    std::string arg, quoted;
  };
  // Backslashes are doubled only in front of a quote. The single one in a\"b becomes three: two
  // for itself and one for the quote. The last one in "C:\my dir\" is doubled because the added
  // closing quote follows it, while "C:\dir\" needs no quotes and stays as it is.
  const std::vector<Case> cases = {
      {"-dx12", "-dx12"},
      {"-token=\"abc%2B1\"", "-token=\\\"abc%2B1\\\""},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::quote_windows_argument(c.arg), c.quoted) << c.arg;
  // The program path is quoted even though it holds no space; the arguments are quoted only where
  // needed.
  EXPECT_EQ(
      platform::windows_command_line("C:\\Games\\Marrowkeeper.exe", {"-dx11", "-token=\"t\""}),
      "\"C:\\Games\\Marrowkeeper.exe\" -dx11 -token=\\\"t\\\"");
}

class LaunchTest : public ::testing::Test {
 protected:
  // Must stay the first member, since the initializers of local and game read its path.
  TempDir temp;
  ScopedEnv local{"LOCALAPPDATA", temp.path().string()};
  fs::path game = temp.path() / "Marrowkeeper" / "Game";
  fs::path record = game / "launch-record.txt";

  // A native stand-in for the game that records its arguments and working folder.
  void install_recording_game() {
    // The script writes to a temporary name and renames it at the end, so the record is complete
    // as soon as it exists. Its first line is the working folder, followed by one line per
    // argument.
    test::write_file(game / "Marrowkeeper.exe",
                     "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > "
                     "launch-record.tmp && mv launch-record.tmp launch-record.txt\n");
    fs::permissions(game / "Marrowkeeper.exe", fs::perms::owner_all);
  }

  std::string wait_for_record() {
    // Polls up to 500 times at 10 ms, so it gives up after roughly five seconds.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::read_file(record);
  }
};

TEST_F(LaunchTest, ChecksRunInOrderAndStartNothing) {
  struct Case {
    bool exe;
    std::string dx, token, error;
  };
  // A row may break several rules, and the expected error shows which check comes first:
  // executable, then token, then DirectX. The row without an executable must stay first, because
  // the script remains installed once a later row has created it.
  const std::vector<Case> cases = {
      {false, "13", "", "Marrowkeeper.exe not found. Install the client first."},
      {true, "13", " \t", "Invalid session. Please sign in again."},
      {true, "13", "t", "Invalid DirectX : 13"},
      {true, "DX12", "t", "Invalid DirectX : DX12"},
      {true, " 12", "t", "Invalid DirectX :  12"},
      {true, "", "t", "Invalid DirectX : "},
  };
  for (const Case& c : cases) {
    if (c.exe) install_recording_game();
    EXPECT_EQ(launch_game(c.dx, c.token).error(), c.error) << c.dx << "/" << c.token;
  }
  // Gives a game started by mistake time to write its record before its absence is taken as proof.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(LaunchTest, AFolderNamedLikeTheExecutableIsNotTheGame) {
  // A path that exists is not enough; a directory gets the same answer as a missing file.
  fs::create_directories(game / "Marrowkeeper.exe");
  EXPECT_EQ(launch_game("11", "t").error(),
            "Marrowkeeper.exe not found. Install the client first.");
}

TEST_F(LaunchTest, StartsTheGameInItsFolderWithFlagAndEncodedToken) {
  install_recording_game();
  // Outer spaces are trimmed from the token before encoding, while the inner one becomes %20. The
  // quotes around the encoded token are part of the argument the game receives.
  ASSERT_TRUE(launch_game("11", "  a b+c/d=e~\u00e9 "));
  EXPECT_EQ(wait_for_record(),
            fs::canonical(game).string() + "\n-dx11\n-token=\"a%20b%2Bc%2Fd%3De~%C3%A9\"\n");
}

TEST_F(LaunchTest, ProcessCreationFailureCarriesTheSystemsText) {
  test::write_file(game / "Marrowkeeper.exe", "not runnable");
  // Without the execute permission the file passes the check for its existence, so the failure
  // comes from starting the process.
  fs::permissions(game / "Marrowkeeper.exe", fs::perms::owner_read | fs::perms::owner_write);
  auto result = launch_game("12", "t");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to launch the game: Permission denied"))
      << result.error();
}

}  // namespace
}  // namespace mk::game
