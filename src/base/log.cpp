#include "base/log.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "base/redact.hpp"
#include "base/utf8.hpp"

namespace mk::logging {
namespace {

std::string_view level_word(Level level) {
  switch (level) {
    case Level::info:
      return "INFO";
    case Level::warning:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "ERROR";
}

std::string timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss time(ms - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

void append_escape(std::string& out, char32_t c) {
  switch (c) {
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    default:
      break;
  }
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
  out += text;
}

// The invisible characters that make a line read other than it was written: the
// bidirectional controls (which reorder what follows them) and the zero-width ones.
bool hides_text(char32_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
         c == 0x200f || c == 0x061c || (c >= 0x200b && c <= 0x200d) || c == 0x2060 || c == 0xfeff;
}

// Control characters (C0, DEL, C1: NEL among them), the line and paragraph separators some
// editors break lines at, and whatever hides text.
bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || hides_text(c);
}

// The first `limit` bytes of `text`, or fewer: never half a character.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back over continuation bytes to the start of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// One line of UTF-8: every character that could break it escaped, bad bytes replaced.
void append_one_line(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = decode_utf8(text, pos);
    if (!c) {
      append_utf8(out, U'\uFFFD');
      ++pos;
    } else if (needs_escape(*c)) {
      append_escape(out, *c);
    } else {
      append_utf8(out, *c);
    }
  }
}

struct Destination {
  std::mutex mutex;
  std::shared_ptr<LogFile> file;
};

Destination& destination() {
  static Destination instance;
  return instance;
}

}  // namespace

std::string format_entry(std::chrono::system_clock::time_point when, Level level,
                         std::string_view component, std::string_view message) {
  // The cut measures what is written: the secrets are out first.
  const std::string redacted = redact_secrets(message);
  const std::string_view kept = cut(redacted, kMaxMessage);
  std::string line = timestamp(when);
  line += ' ';
  line += level_word(level);
  line += ' ';
  append_one_line(line, component);
  line += ' ';
  append_one_line(line, kept);
  if (kept.size() < redacted.size()) line += " [cut]";
  line += '\n';
  return line;
}

LogFile::LogFile(std::filesystem::path path, LogLimits limits)
    : path_(std::move(path)), limits_(limits) {}

std::filesystem::path LogFile::older(int n) const {
  std::filesystem::path name = path_.stem();
  name += "." + std::to_string(n);
  name += path_.extension();
  return path_.parent_path() / name;
}

void LogFile::rotate() {
  // Whatever cannot be moved stays where it is: the log goes on growing rather than losing
  // entries, and the next append tries again.
  std::error_code ignored;
  std::filesystem::remove(older(limits_.kept), ignored);
  for (int n = limits_.kept - 1; n >= 1; --n) {
    std::filesystem::rename(older(n), older(n + 1), ignored);
  }
  if (limits_.kept >= 1) {
    std::filesystem::rename(path_, older(1), ignored);
  } else {
    std::filesystem::remove(path_, ignored);
  }
}

Result<> LogFile::append(Level level, std::string_view component, std::string_view message) {
  const std::string line =
      format_entry(std::chrono::system_clock::now(), level, component, message);
  std::lock_guard lock(mutex_);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path_, error);
  if (!error && size > 0 && size + line.size() > limits_.max_bytes) rotate();
  std::ofstream out(path_, std::ios::binary | std::ios::app);
  if (!out) return failure("cannot open the log file");
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.close();
  if (!out) return failure("cannot write to the log file");
  return {};
}

void open(std::filesystem::path path, LogLimits limits) {
  auto file = std::make_shared<LogFile>(std::move(path), limits);
  std::lock_guard lock(destination().mutex);
  destination().file = std::move(file);
}

void close() {
  std::lock_guard lock(destination().mutex);
  destination().file.reset();
}

void write(Level level, std::string_view component, std::string_view message) {
  std::shared_ptr<LogFile> file;
  {
    std::lock_guard lock(destination().mutex);
    file = destination().file;
  }
  if (file) (void)file->append(level, component, message);
}

}  // namespace mk::logging
