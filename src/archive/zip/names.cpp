#include "archive/zip/names.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "archive/zip/reader.hpp"
#include "base/utf8.hpp"

namespace mk::zip {
namespace {

// Bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Windows opens a device, not a file, for these names, whatever extension follows
// and with blanks before it trimmed.
bool is_windows_device_name(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equals_ignoring_ascii_case(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!equals_ignoring_ascii_case(stem, "COM") && !equals_ignoring_ascii_case(stem, "LPT")) {
    return false;
  }
  const std::string_view digit = base.substr(3);
  // 0-9, and the superscripts one to three (U+00B9, U+00B2, U+00B3 in UTF-8).
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A name of the 8.3 form the system makes up for a long one ("LONGFO~1", "PROGRA~2.EXE"):
// it may name an existing long-named file or folder rather than a new one of its own.
bool is_short_name_alias(std::string_view component) {
  const std::size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view extension = component.substr(dot + 1);
    if (extension.size() > 3 || extension.find('.') != std::string_view::npos) return false;
  }
  const std::size_t tilde = base.rfind('~');
  if (base.size() > 8 || tilde == std::string_view::npos || tilde == 0 ||
      tilde + 1 == base.size()) {
    return false;
  }
  return std::ranges::all_of(base.substr(tilde + 1), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_unsafe_on_windows(std::string_view component) {
  // Characters no Windows file name may hold: the system refuses them, or reads a stream
  // (':') or a pattern ('?', '*') into the name.
  if (component.find_first_of(":<>\"|?*") != std::string_view::npos) return true;
  if (std::ranges::any_of(component, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return true;
  }
  if (is_short_name_alias(component)) return true;
  if (component.back() == '.' || component.back() == ' ') return true;
  return is_windows_device_name(component);
}

}  // namespace

std::string decode_utf8_lossy(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    if (const std::optional<char32_t> c = decode_utf8(raw, pos)) {
      append_utf8(out, *c);
    } else {
      append_utf8(out, U'\uFFFD');
      ++pos;
    }
  }
  return out;
}

std::string decode_cp437(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char ch : raw) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out.push_back(ch);
    } else {
      append_utf8(out, kCp437High[byte - 0x80]);
    }
  }
  return out;
}

bool Entry::is_directory() const {
  return !name.empty() && is_separator(name.back());
}

std::optional<std::string> safe_name(std::string_view name, NameRules rules) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // Rooted names: "\x", "/x", UNC "\\server\share", device "\\?\C:" and drive "C:x", "C:\x".
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;

  // Empty components ("a//b", a trailing separator) name nothing, as the file system sees it.
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!component.empty() && component != ".") {
      if (rules == NameRules::windows && is_unsafe_on_windows(component)) return std::nullopt;
      ++depth;
    }
    start = end + 1;
  }
  return std::string(name);
}

}  // namespace mk::zip
