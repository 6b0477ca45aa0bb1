// The player's log on Windows: below LOCALAPPDATA alone, in a folder whose name needs
// Unicode, rotated by renames that Windows refuses while another program holds the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/player_log.hpp"
#include "base/log.hpp"
#include "support.hpp"

namespace mk {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(PlayerLog, LivesBelowLocalAppDataAlone) {
  TempDir temp;
  // The variables other systems fall back on count for nothing here.
  ScopedEnv xdg(L"XDG_DATA_HOME", temp.path().wstring());
  ScopedEnv home(L"HOME", temp.path().wstring());
  {
    ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
    auto path = player_log_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->native(),
              temp.path().native() + L"\\com.lumenharbor.marrowkeeper\\logs\\launcher.log");
  }
  ScopedEnv none(L"LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(player_log_path());
  EXPECT_FALSE(open_player_log());
}

TEST(PlayerLog, WritesUtf8LinesAndRotatesInAUnicodeFolder) {
  TempDir temp;
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  auto path = open_player_log();
  ASSERT_TRUE(path) << path.error();
  logging::error("startup",
                 "running the application failed: no WebView2 runtime is installed\r\n"
                 "C:\\Users\\J\xc3\xb6rg");
  const std::string text = test::read_file(*path);
  EXPECT_EQ(line_count(text), 1u) << text;
  EXPECT_TRUE(
      text.ends_with(" ERROR startup running the application failed: no WebView2 "
                     "runtime is installed\\r\\nC:\\Users\\J\xc3\xb6rg\n"))
      << text;

  logging::open(*path, logging::LogLimits{.max_bytes = 256, .kept = 2});
  for (int i = 0; i < 30; ++i) logging::info("test", "entry " + std::to_string(i));
  logging::close();
  const logging::LogFile names(*path);
  for (int n : {1, 2}) EXPECT_TRUE(std::filesystem::exists(names.older(n))) << n;
  EXPECT_FALSE(std::filesystem::exists(names.older(3)));
  for (const auto& file : {*path, names.older(1), names.older(2)}) {
    EXPECT_LE(std::filesystem::file_size(file), 256u);
  }
  EXPECT_TRUE(test::read_file(*path).ends_with(" INFO test entry 29\n"));
}

TEST(PlayerLog, AFileHeldOpenElsewhereGrowsUntilItCanBeMoved) {
  TempDir temp;
  logging::LogFile log(temp.path() / L"launcher.log",
                       logging::LogLimits{.max_bytes = 200, .kept = 1});
  ASSERT_TRUE(log.append(logging::Level::info, "test", "first"));
  // As a text editor holds it: others may read and write, but not move it.
  HANDLE held = ::CreateFileW(log.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(log.append(logging::Level::info, "test", "held " + std::to_string(i)));
  }
  ::CloseHandle(held);
  // Nothing was lost meanwhile, and nothing was moved.
  EXPECT_EQ(line_count(test::read_file(log.path())), 11u);
  EXPECT_FALSE(std::filesystem::exists(log.older(1)));

  ASSERT_TRUE(log.append(logging::Level::info, "test", "released"));
  EXPECT_EQ(line_count(test::read_file(log.older(1))), 11u);
  EXPECT_EQ(line_count(test::read_file(log.path())), 1u);
}

}  // namespace
}  // namespace mk
