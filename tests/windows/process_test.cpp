#include <gtest/gtest.h>

#include <charconv>

#include "game_manager/launch.hpp"
#include "game_manager/layout.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace mk::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

// What argv_echo recorded: its raw command line, its working folder, and its
// arguments as CommandLineToArgvW split them (its own path first).
struct Echo {
  std::string command_line;
  std::string working_folder;
  std::vector<std::string> args;
};

std::optional<Echo> parse_echo(std::string_view text) {
  std::vector<std::string> fields;
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + colon, length);
    if (error != std::errc() || end != text.data() + colon) return std::nullopt;
    if (text.size() < colon + 1 + length + 1 || text[colon + 1 + length] != '\n') {
      return std::nullopt;
    }
    fields.emplace_back(text.substr(colon + 1, length));
    text.remove_prefix(colon + 1 + length + 1);
  }
  if (fields.size() < 3) return std::nullopt;
  return Echo{fields[0], fields[1], {fields.begin() + 2, fields.end()}};
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

class ProcessTest : public ::testing::Test {
 protected:
  // Starts a program and waits for argv_echo's record (the program is not waited for).
  Echo run(const std::filesystem::path& exe, const std::vector<std::string>& args,
           const std::filesystem::path& folder) {
    auto started = start_process(exe, args, folder);
    EXPECT_TRUE(started) << started.error();
    return wait_for_echo();
  }

  // The record is renamed into place whole, but a reader may still meet it
  // while the rename settles (briefly unreadable under wine): read until it parses.
  Echo wait_for_echo() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
      std::error_code error;
      if (std::filesystem::exists(echo_file, error)) {
        text = test::read_file(echo_file);
        if (auto echo = parse_echo(text)) {
          std::filesystem::remove(echo_file, error);
          return *echo;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the child wrote no whole record; last read: " << text;
    return {};
  }

  TempDir temp;
  const std::filesystem::path echo_file = temp.path() / "echo.txt";
  // The child finds the file through the environment it inherits.
  ScopedEnv echo_env{L"MK_ECHO_FILE", echo_file.wstring()};
  const std::filesystem::path echo_exe = test::program_folder() / "argv_echo.exe";
};

// Arguments whose quoting differs from the plain case, in both positions that
// matter: inside the command line and at its end (trailing backslashes).
const std::vector<std::string> kAwkwardArgs = {
    "",
    "plain",
    "two words",
    "tab\there",
    " leading and trailing ",
    "say \"hi\"",
    "\"",
    "\"\"",
    "back\\slash",
    "trailing\\",
    "trailing two\\\\",
    "blank then backslash \\",
    "\\\"",
    "a\\\\\"b",
    "-token=\"abc%2B1\"",
    "caf\u00e9 \u65e5\u672c \U0001F600",
    "%PATH% ^& | < > ( )",
    "*?",
};

TEST_F(ProcessTest, EveryArgumentArrivesExactlyAsGivenInEitherOrder) {
  for (bool reversed : {false, true}) {
    std::vector<std::string> args = kAwkwardArgs;
    if (reversed) std::reverse(args.begin(), args.end());
    const Echo echo = run(echo_exe, args, temp.path());
    ASSERT_EQ(echo.args.size(), args.size() + 1) << echo.command_line;
    EXPECT_EQ(echo.args[0], utf8(echo_exe));
    for (std::size_t i = 0; i < args.size(); ++i) {
      EXPECT_EQ(echo.args[i + 1], args[i]) << "argument " << i << " of " << echo.command_line;
    }
    // The program's path comes first, in double quotes, as the system was given it.
    EXPECT_TRUE(echo.command_line.starts_with("\"" + utf8(echo_exe) + "\" ")) << echo.command_line;
  }
}

// The game gets none of the launcher's handles: not its files, not the sockets of a
// download in flight.
TEST_F(ProcessTest, TheStartedProgramInheritsNoHandle) {
  const std::filesystem::path secret = temp.path() / "secret.bin";
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE file = ::CreateFileW(secret.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const auto number = reinterpret_cast<std::uintptr_t>(file);
  ::SetEnvironmentVariableW(L"MK_ECHO_HANDLE", std::to_wstring(number).c_str());
  run(echo_exe, {"x"}, temp.path());
  ::SetEnvironmentVariableW(L"MK_ECHO_HANDLE", nullptr);
  ::CloseHandle(file);
  const std::string seen = test::read_file(std::filesystem::path(echo_file.native() + L".handle"));
  EXPECT_EQ(seen.find("secret.bin"), std::string::npos) << "the child holds " << seen;
}

TEST_F(ProcessTest, NoArgumentsLeavesOnlyTheQuotedProgram) {
  const Echo echo = run(echo_exe, {}, temp.path());
  EXPECT_EQ(echo.command_line, "\"" + utf8(echo_exe) + "\"");
  EXPECT_EQ(echo.args, std::vector<std::string>{utf8(echo_exe)});
}

TEST_F(ProcessTest, RunsInTheGivenWorkingFolder) {
  const std::filesystem::path folder = temp.path() / "work \u00fc";
  std::filesystem::create_directories(folder);
  const Echo echo = run(echo_exe, {"x"}, folder);
  EXPECT_EQ(echo.working_folder, utf8(folder));
}

TEST_F(ProcessTest, FailuresCarryTheSystemsText) {
  struct Case {
    std::string name;
    std::filesystem::path exe, folder;
    int code;
  };
  const std::vector<Case> cases = {
      {"missing program", temp.path() / "missing.exe", temp.path(), ERROR_FILE_NOT_FOUND},
      {"missing working folder", echo_exe, temp.path() / "missing", ERROR_DIRECTORY},
  };
  for (const Case& c : cases) {
    auto started = start_process(c.exe, {"-dx11"}, c.folder);
    ASSERT_FALSE(started) << c.name;
    const std::string suffix = " (os error " + std::to_string(c.code) + ")";
    ASSERT_TRUE(started.error().ends_with(suffix)) << c.name << ": " << started.error();
    const std::string message = started.error().substr(0, started.error().size() - suffix.size());
    EXPECT_FALSE(message.empty()) << c.name;
    EXPECT_FALSE(message.starts_with("Unknown error")) << c.name << ": " << message;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << c.name << ": " << message;
  }
  EXPECT_FALSE(std::filesystem::exists(echo_file));
}

// The whole command: the executable in the install folder, started there with
// the DirectX flag and the encoded token, both quotes of the token included.
TEST_F(ProcessTest, LaunchGameStartsTheInstalledGameWithFlagAndToken) {
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  auto folder = game::install_dir();
  ASSERT_TRUE(folder) << folder.error();
  const std::filesystem::path game = *folder / "Marrowkeeper.exe";
  std::filesystem::copy_file(echo_exe, game);

  struct Case {
    std::string dx, token, flag, token_arg;
  };
  const std::vector<Case> cases = {
      {"12", "abc+1", "-dx12", "-token=\"abc%2B1\""},
      {"11", " \u00a0tok en/=\u00e9~ \t", "-dx11", "-token=\"tok%20en%2F%3D%C3%A9~\""},
  };
  for (const Case& c : cases) {
    auto launched = game::launch_game(c.dx, c.token);
    ASSERT_TRUE(launched) << launched.error();
    const Echo echo = wait_for_echo();
    EXPECT_EQ(echo.args, (std::vector<std::string>{utf8(game), c.flag, c.token_arg}));
    EXPECT_EQ(echo.working_folder, utf8(*folder));
    std::string escaped = c.token_arg;
    escaped.replace(escaped.find('"'), 1, "\\\"");
    escaped.replace(escaped.rfind('"'), 1, "\\\"");
    EXPECT_EQ(echo.command_line, "\"" + utf8(game) + "\" " + c.flag + " " + escaped);
  }
}

TEST_F(ProcessTest, LaunchGameReportsARefusedStartWithItsPrefix) {
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  auto folder = game::install_dir();
  ASSERT_TRUE(folder) << folder.error();
  // Present as a file, but not a program Windows can start.
  test::write_file(*folder / "Marrowkeeper.exe", "not a program");
  auto launched = game::launch_game("11", "token");
  ASSERT_FALSE(launched);
  EXPECT_TRUE(launched.error().starts_with("Failed to launch the game: ")) << launched.error();
  EXPECT_TRUE(launched.error().ends_with(")")) << launched.error();
  EXPECT_NE(launched.error().find("(os error "), std::string::npos) << launched.error();
}

}  // namespace
}  // namespace mk::platform
