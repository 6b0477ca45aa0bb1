#pragma once

#include <expected>
#include <string>

namespace mk {

// The error idiom of the whole program: a value, or the exact English text of
// what went wrong (the text the page or the log shows, unchanged on its way).
template <typename T = void>
using Result = std::expected<T, std::string>;

// The failure side of a Result.
using Failure = std::unexpected<std::string>;

// The failure side of a Result, from any text.
inline Failure failure(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace mk
