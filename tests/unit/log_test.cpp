// The player's log: one line of UTF-8 per entry, a bounded file that rotates, and appends
// from several threads that never interleave or get lost.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "support/helpers.hpp"

namespace mk::logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 2026-12-18T09:41:07.123Z
const system_clock::time_point kWhen =
    sys_days(year(2026) / December / 18) + 9h + 41min + 7s + 123ms;

TEST(LogEntry, IsTimeLevelComponentAndMessageOnOneLine) {
  EXPECT_EQ(format_entry(kWhen, Level::error, "call", "launch_game: Invalid DirectX : 13"),
            "2026-12-18T09:41:07.123Z ERROR call launch_game: Invalid DirectX : 13\n");
  EXPECT_EQ(format_entry(kWhen, Level::info, "updater", "check: no update for 1.0.3"),
            "2026-12-18T09:41:07.123Z INFO updater check: no update for 1.0.3\n");
  EXPECT_EQ(format_entry(kWhen, Level::warning, "window", "x"),
            "2026-12-18T09:41:07.123Z WARN window x\n");
}

TEST(LogEntry, TimeIsUtcInIso8601) {
  struct Case {
    system_clock::time_point when;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {sys_days(year(2000) / February / 29) + 23h + 59min + 59s + 999ms,
       "2000-02-29T23:59:59.999Z"},
      // Below a millisecond is dropped, never rounded into the next second.
      {sys_days(year(2031) / January / 1) + 999999us, "2031-01-01T00:00:00.999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_entry(c.when, Level::info, "c", "m"), c.expected + " INFO c m\n");
  }
}

TEST(LogEntry, MessageStaysOneLineOfUtf8) {
  struct Case {
    std::string name;
    std::string message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"line breaks", "first\nsecond\r\nthird", R"(first\nsecond\r\nthird)"},
      {"tab and escape", "a\tb\x1b[31mc", R"(a\tb\u001b[31mc)"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), R"(a\u0000b\u007f)"},
      {"Unicode line breaks", "a\u2028b\u2029c\u0085d", R"(a\u2028b\u2029c\u0085d)"},
      {"C1 controls", "a\u0080b\u009bc", R"(a\u0080b\u009bc)"},
      // What would make the line read other than it is written.
      {"bidirectional controls", "invoice\u202Etxt.exe \u2066a\u2069 \u200E\u200F\u061C\u202A",
       R"(invoice\u202etxt.exe \u2066a\u2069 \u200e\u200f\u061c\u202a)"},
      {"zero-width characters", "to\u200Bken \u200C\u200D\u2060\uFEFF",
       R"(to\u200bken \u200c\u200d\u2060\ufeff)"},
      // Visible neighbours of those ranges: no-break, hair and narrow no-break spaces.
      {"spaces next to them", "a\u00A0b\u200Ac\u202Fd", "a\u00A0b\u200Ac\u202Fd"},
      {"text beyond ASCII", "Jörg 日本 😀", "Jörg 日本 😀"},
      {"bytes that are not UTF-8", "a\xff\xc3(b", "a\uFFFD\uFFFD(b"},
      {"a Windows path keeps its backslashes", R"(C:\Users\new\x)", R"(C:\Users\new\x)"},
      {"secrets", "GET https://h/p?token=abc\nAuthorization: Bearer xyz",
       R"(GET https://h/p\nAuthorization: [redacted])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_entry(kWhen, Level::info, "c", c.message),
              "2026-12-18T09:41:07.123Z INFO c " + c.expected + "\n")
        << c.name;
  }
}

TEST(LogEntry, LongMessageIsCutAtACharacterWithItsSecretsAlreadyOut) {
  // Two-byte characters across the limit: the cut must not split one.
  const std::string long_text = std::string(kMaxMessage - 1, 'a') + "ééé";
  const std::string line = format_entry(kWhen, Level::error, "c", long_text);
  EXPECT_TRUE(is_valid_utf8(line));
  EXPECT_TRUE(line.ends_with("a [cut]\n")) << line.substr(line.size() - 20);
  EXPECT_LE(line.size(), kMaxMessage + 64);

  // A secret that straddles the limit: no prefix of it is left behind by the cut.
  const std::string straddling = std::string(kMaxMessage - 8, 'a') + " token=SECRETVALUE";
  const std::string cut = format_entry(kWhen, Level::error, "c", straddling);
  EXPECT_EQ(cut.find("SEC"), std::string::npos);
  EXPECT_TRUE(cut.ends_with(" [cut]\n"));
}

class LogFileTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return temp.path() / "launcher.log"; }
  test::TempDir temp;
};

TEST_F(LogFileTest, RotatesAtTheLimitKeepingTheNewestEntriesInOrder) {
  LogFile log(path(), LogLimits{.max_bytes = 300, .kept = 2});
  EXPECT_EQ(log.older(1), temp.path() / "launcher.1.log");
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(log.append(Level::info, "test", "entry " + std::to_string(i)));
  }
  // The oldest files beyond `kept` are gone; each file within the limit.
  EXPECT_EQ(test::entry_names(temp.path()),
            (std::vector<std::string>{"launcher.1.log", "launcher.2.log", "launcher.log"}));
  std::vector<std::string> lines;
  for (const auto& file : {log.older(2), log.older(1), path()}) {
    const std::string text = test::read_file(file);
    EXPECT_LE(text.size(), 300u) << file;
    EXPECT_TRUE(text.ends_with('\n')) << file;
    for (const std::string& line : lines_of(text)) lines.push_back(line);
  }
  // Oldest first, the last entry last, none missing between the files.
  ASSERT_FALSE(lines.empty());
  const int first = 40 - static_cast<int>(lines.size());
  EXPECT_GT(first, 0);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    EXPECT_TRUE(lines[n].ends_with(" INFO test entry " + std::to_string(first + n))) << lines[n];
  }
}

TEST_F(LogFileTest, AnEntryLargerThanTheLimitStandsAloneInItsFile) {
  LogFile log(path(), LogLimits{.max_bytes = 100, .kept = 1});
  ASSERT_TRUE(log.append(Level::info, "test", "small"));
  ASSERT_TRUE(log.append(Level::error, "test", std::string(500, 'x')));
  EXPECT_EQ(lines_of(test::read_file(path())).size(), 1u);
  EXPECT_NE(test::read_file(path()).find(std::string(500, 'x')), std::string::npos);
  EXPECT_TRUE(test::read_file(log.older(1)).ends_with(" INFO test small\n"));
  // And the next one starts the next file.
  ASSERT_TRUE(log.append(Level::info, "test", "after"));
  EXPECT_TRUE(test::read_file(path()).ends_with(" INFO test after\n"));
  EXPECT_EQ(lines_of(test::read_file(path())).size(), 1u);
}

TEST_F(LogFileTest, AppendsFromSeveralThreadsAreWholeAndAllKept) {
  // Small enough that the threads rotate many times meanwhile, with room for every file.
  LogFile log(path(), LogLimits{.max_bytes = 4096, .kept = 200});
  constexpr int kThreads = 8;
  constexpr int kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)log.append(Level::info, "thread", std::to_string(t) + " " + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, int> seen;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    const std::string text = test::read_file(entry.path());
    EXPECT_LE(text.size(), 4096u) << entry.path();
    for (const std::string& line : lines_of(text)) {
      const std::size_t at = line.find(" INFO thread ");
      ASSERT_NE(at, std::string::npos) << line;
      ++seen[line.substr(at + 13)];
    }
  }
  ASSERT_EQ(seen.size(), std::size_t{kThreads * kEach});
  for (const auto& [entry, count] : seen) EXPECT_EQ(count, 1) << entry;
}

TEST_F(LogFileTest, TheProcessLogWritesOnlyWhileOpen) {
  write(Level::error, "test", "before");
  open(path());
  error("test", "while open");
  close();
  warning("test", "after");
  EXPECT_EQ(lines_of(test::read_file(path())).size(), 1u);
  EXPECT_TRUE(test::read_file(path()).ends_with(" ERROR test while open\n"));

  // A log whose folder is gone loses the entry and nothing else.
  open(temp.path() / "gone" / "launcher.log");
  error("test", "lost");
  close();
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "gone"));
  LogFile missing(temp.path() / "gone" / "launcher.log");
  EXPECT_FALSE(missing.append(Level::error, "test", "lost"));
}

}  // namespace
}  // namespace mk::logging
