#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mk::updater {

// A semantic version: MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  std::string to_string() const;
};

// Strict semantic-version syntax: no leading "v", no spaces, no leading zeros in
// the numbers or in numeric pre-release identifiers, no empty identifiers.
[[nodiscard]] Result<Version> parse_version(std::string_view text);

// Numbers first, then the pre-release part (none ranks above any), then the build
// part (none ranks below any; identifiers ordered like pre-release ones). Two
// versions compare equal only when their texts are the same.
[[nodiscard]] std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) {
  return std::is_eq(compare(a, b));
}
inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
  return compare(a, b);
}

}  // namespace mk::updater
