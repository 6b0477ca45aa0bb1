#pragma once

#include <string>
#include <string_view>

namespace mk::game {

// Removes every leading and trailing character with the Unicode White_Space
// property. Bytes that are not UTF-8 end the scan, so they are always kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace mk::game
