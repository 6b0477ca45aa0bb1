#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mk {

// Whether a scalar value has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes every leading and trailing character with the Unicode White_Space
// property. Bytes that are not UTF-8 end the scan, so they are always kept.
std::string_view trim_white_space(std::string_view text);

// The value of one hexadecimal digit, in either letter case; none for any other character.
std::optional<int> hex_digit(char c);

enum class HexCase { lower, upper };

// Two hexadecimal digits per byte, most significant first.
std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::lower);
std::string hex_encode(std::span<const std::byte> bytes, HexCase letters = HexCase::lower);

// Percent-encodes every byte except ASCII letters, digits and "-._~" (upper-case digits).
std::string percent_encode(std::string_view text);

// Replaces every "%XX" escape by its byte; malformed escapes stay as they are.
std::string percent_decode(std::string_view text);

// Whether `text` matches `pattern`, where "*" stands for any run of characters (none
// included) and everything else for itself, byte for byte.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace mk
