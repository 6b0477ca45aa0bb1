/*
 * Trims Unicode blanks from both ends of a UTF-8 string, decoding forwards from the start and then
 * backwards from the end. The result is a view into the caller's bytes, so those must outlive it.
 */
#include "game_manager/text.hpp"

#include <optional>

#include "platform/utf8.hpp"

namespace mk::game {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the scalar value that ends at `end`, if the bytes before it form one.
std::optional<std::size_t> previous_start(std::string_view text, std::size_t end) {
  // Tries the shortest length first and requires the decoder to stop exactly at `end`. For U+3000,
  // bytes E3 80 80, lengths 1 and 2 fail and length 3 succeeds.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    std::size_t pos = end - length;
    std::size_t next = pos;
    if (platform::decode_utf8(text, next) && next == end) return pos;
  }
  return std::nullopt;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    auto c = platform::decode_utf8(text, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Text that is all blanks has begin at its end already, so this loop is skipped and the view is
  // empty.
  while (end > begin) {
    auto start = previous_start(text, end);
    if (!start || *start < begin) break;
    std::size_t next = *start;
    auto c = platform::decode_utf8(text, next);
    if (!c || !is_white_space(*c)) break;
    end = *start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace mk::game
