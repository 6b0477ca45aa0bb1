#pragma once

#include <string>
#include <string_view>

namespace mk::zip {

// Entry names as stored: UTF-8 when the entry says so (ill-formed bytes become U+FFFD),
// otherwise code page 437, the encoding of the original DOS tools.
std::string decode_utf8_lossy(std::string_view raw);
std::string decode_cp437(std::string_view raw);

}  // namespace mk::zip
