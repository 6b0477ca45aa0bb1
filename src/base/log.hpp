#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

// The log a player can send to support: what failed and why, and each step of an update.
// Nothing in it may identify the player's session: messages pass through redact_secrets,
// and callers pass names and failure texts, never a call's arguments.
namespace mk::logging {

enum class Level { info, warning, error };

// A message longer than this is cut (at a character's boundary): an answer's body quoted in
// a failure must not fill the log by itself.
inline constexpr std::size_t kMaxMessage = std::size_t{8} * 1024;

// One entry as its line, "\n" included:
//   2026-12-18T09:41:07.123Z ERROR call launch_game: Invalid DirectX : 13
// The time in UTC; the message with its secrets taken out, cut at kMaxMessage, bytes that
// are not UTF-8 replaced, and line breaks and other control characters escaped ("\n",
// "\u001b"), so that every entry is one line of UTF-8. A backslash stays as it is: Windows
// paths are read by people here.
std::string format_entry(std::chrono::system_clock::time_point when, Level level,
                         std::string_view component, std::string_view message);

struct LogLimits {
  std::uint64_t max_bytes = std::uint64_t{1024} * 1024;
  // Older files kept beside the current one: NAME.1.EXT (the newest) to NAME.<kept>.EXT.
  int kept = 2;
};

// A log file of bounded size. An entry that would take it past max_bytes first moves it to
// NAME.1.EXT (NAME.1 to NAME.2, and so on; the oldest is dropped) and starts a new one.
// Appends from several threads are serialised. Each opens, writes and closes the file, so
// that no handle is held for a rotation, or another instance of the launcher, to trip over.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path path, LogLimits limits = LogLimits());

  [[nodiscard]] Result<> append(Level level, std::string_view component, std::string_view message);

  const std::filesystem::path& path() const { return path_; }
  // The n-th older file, 1 being the newest.
  std::filesystem::path older(int n) const;

 private:
  void rotate();

  std::filesystem::path path_;
  LogLimits limits_;
  std::mutex mutex_;
};

// The process's log: from open() on, the entries below go to that file. Before it, and in
// programs that never open one (the tools, most tests), they go nowhere. A failed append is
// dropped: there is nowhere left to report it.
void open(std::filesystem::path path, LogLimits limits = LogLimits());
void close();
void write(Level level, std::string_view component, std::string_view message);

inline void info(std::string_view component, std::string_view message) {
  write(Level::info, component, message);
}
inline void warning(std::string_view component, std::string_view message) {
  write(Level::warning, component, message);
}
inline void error(std::string_view component, std::string_view message) {
  write(Level::error, component, message);
}

}  // namespace mk::logging
