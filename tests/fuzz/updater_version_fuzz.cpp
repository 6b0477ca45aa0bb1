// libFuzzer target for the version parser and order (scripts/fuzz.sh): the input
// is split at its first newline into two version texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view first = input.substr(0, newline);
  const std::string_view second =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  auto a = mk::updater::parse_version(first);
  auto b = mk::updater::parse_version(second);
  // An accepted text is printed back as it was written.
  if (a && a->to_string() != first) std::abort();
  if (b && b->to_string() != second) std::abort();
  if (a && b) {
    const auto ab = mk::updater::compare(*a, *b);
    const auto ba = mk::updater::compare(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();  // antisymmetric
    if ((ab == 0) != (first == second)) std::abort();  // equal only when written the same
  }
  return 0;
}
