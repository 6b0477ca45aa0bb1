#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mk {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the scalar value starting at `pos` and advances `pos` past it; none
// when the bytes there are not well-formed UTF-8 (then `pos` is unchanged).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace mk
