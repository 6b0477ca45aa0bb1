/*
 * Trims, escapes and matches text, holding no state between calls. Trimming takes whole UTF-8
 * characters off through decode_utf8, first from the front and then from the back; the hex,
 * percent and wildcard functions work on single bytes. Both hex encoders and the percent encoder
 * share append_hex, and the percent decoder reads its digits through hex_digit.
 */
#include "base/text.hpp"

#include <optional>

#include "base/utf8.hpp"

namespace mk {
namespace {

// Start of the scalar value that ends at `end`, if the bytes before it form one.
std::optional<std::size_t> previous_start(std::string_view text, std::size_t end) {
  // Tries one to four bytes back, the lengths UTF-8 allows. For C2 A0 the lone A0 fails as a lead
  // byte, then both bytes decode to U+00A0.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    std::size_t pos = end - length;
    std::size_t next = pos;
    // Decoding must stop exactly at `end`: with "a" before a stray 80, the "a" decodes but leaves
    // the 80 over, so there is no start to return.
    if (decode_utf8(text, next) && next == end) return pos;
  }
  return std::nullopt;
}

void append_hex(std::string& out, unsigned char byte, HexCase letters) {
  const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

}  // namespace

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    auto c = decode_utf8(text, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto start = previous_start(text, end);
    if (!start || *start < begin) break;
    std::size_t next = *start;
    auto c = decode_utf8(text, next);
    if (!c || !is_white_space(*c)) break;
    end = *start;
  }
  return text.substr(begin, end - begin);
}

std::string hex_encode(std::string_view bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_hex(out, static_cast<unsigned char>(c), letters);
  return out;
}

std::string hex_encode(std::span<const std::byte> bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) append_hex(out, std::to_integer<unsigned char>(b), letters);
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      append_hex(out, byte, HexCase::upper);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the very end is copied as written.
    const bool marked = text[i] == '%' && i + 2 < text.size();
    const std::optional<int> high = marked ? hex_digit(text[i + 1]) : std::nullopt;
    const std::optional<int> low = marked ? hex_digit(text[i + 2]) : std::nullopt;
    if (high && low) {
      out.push_back(static_cast<char>(*high * 16 + *low));
      // Steps over the two digits, so decoded bytes are not read again: "%2541" becomes "%41", not
      // "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before equality, so that a "*" in the text cannot use up the pattern's star as a
    // plain character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // The latest star takes one more character and matching restarts behind it. With "a*bc" and
      // "abbc" the star first takes nothing, "c" fails against the second "b", then the star takes
      // the first "b" and the rest fits.
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace mk
