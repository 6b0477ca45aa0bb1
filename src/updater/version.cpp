/*
 * Parses semantic versions strictly, writes them back as text and puts them in a total order.
 * parse_version() cuts the text from the outside in, first the build part, then the pre-release
 * part, then the three numbers, and checks each piece once it is cut. compare() goes through the
 * same fields by rank. Unlike semantic-version precedence, it also ranks the build part, so
 * versions that differ only there are not equal.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <limits>

#include "base/result.hpp"

namespace mk::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The emptiness test is needed because all_of is true for an empty range.
bool is_numeric(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, is_digit);
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// `whole` is the full version text and serves only the messages.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what,
                                   std::string_view whole) {
  if (text.empty() || !is_numeric(text)) {
    return failure("invalid version \"" + std::string(whole) + "\": the " + std::string(what) +
                   " number is not a number");
  }
  // "0" alone passes, "01" does not.
  if (text.size() > 1 && text.front() == '0') {
    return failure("invalid version \"" + std::string(whole) + "\": the " + std::string(what) +
                   " number has a leading zero");
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. For
    // 18446744073709551615, the last digit 5 allows a value up to 1844674407370955161, which is
    // exactly what has been read. With a last digit of 6 the limit drops by one and the number is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return failure("invalid version \"" + std::string(whole) + "\": the " + std::string(what) +
                     " number is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre,
                                                   std::string_view whole) {
  const std::string where = pre ? "pre-release" : "build";
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a bare "1.2.3-" or "1.2.3+", whose part is empty, as well as doubled and trailing
    // dots: after "rc." the next start equals the size, and substr gives an empty view.
    if (id.empty()) {
      return failure("invalid version \"" + std::string(whole) + "\": empty " + where +
                     " identifier");
    }
    if (!std::ranges::all_of(id, is_identifier_char)) {
      return failure("invalid version \"" + std::string(whole) + "\": invalid character in " +
                     where + " identifier \"" + std::string(id) + "\"");
    }
    // Only pre-release identifiers have this rule; a build identifier such as "01" is accepted.
    if (pre && is_numeric(id) && id.size() > 1 && id.front() == '0') {
      return failure("invalid version \"" + std::string(whole) +
                     "\": numeric pre-release identifier \"" + std::string(id) +
                     "\" has a leading zero");
    }
    ids.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return ids;
}

// Numeric identifiers compare as numbers and rank below alphanumeric ones, which
// compare in ASCII order. Equal numbers written differently (build "01" and "1")
// rank by length (more zeros higher) so that the order stays total.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = is_numeric(a);
  const bool nb = is_numeric(b);
  if (na && nb) {
    // Drops leading zeros but keeps at least one digit: for "00" the search gives npos, and the
    // minimum with size - 1 leaves "0".
    const std::string_view ta =
        std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    const std::string_view tb =
        std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size() - 1));
    // Without leading zeros, the longer number is the larger, and equal lengths compare digit by
    // digit. "9" ranks below "10" by length, and nothing is converted, so identifiers of any
    // length work without overflow.
    if (auto c = ta.size() <=> tb.size(); std::is_neq(c)) return c;
    if (auto c = ta <=> tb; std::is_neq(c)) return c;
    return a.size() <=> b.size();
  }
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); std::is_neq(c)) return c;
  }
  // When one list begins with the whole of the other, the shorter ranks lower: "rc" comes before
  // "rc.1".
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) text += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) text += (i == 0 ? "+" : ".") + build[i];
  return text;
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return failure("invalid version: empty text");
  std::string_view rest = text;
  std::string_view build_text;
  bool has_build = false;
  // The build part must go first because it may contain dashes: in "1.2.3+a-b" the dash belongs to
  // the build. A second "+" stays in build_text and fails there as an invalid character.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  // Only the first dash separates, so "1.2.3-rc-1" has the single pre-release identifier "rc-1".
  // has_pre keeps "1.2.3-", an error, apart from "1.2.3".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos) {
      return failure("invalid version \"" + std::string(text) + "\": expected MAJOR.MINOR.PATCH");
    }
    parts[i] = rest.substr(0, i < 2 ? dot : std::string_view::npos);
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  if (parts[2].find('.') != std::string_view::npos) {
    return failure("invalid version \"" + std::string(text) + "\": expected MAJOR.MINOR.PATCH");
  }
  Version v;
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], kNames[i], text);
    if (!n) return failure(n.error());
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre_text, true, text);
    if (!ids) return failure(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_text, false, text);
    if (!ids) return failure(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  // A release ranks above its own pre-releases: 1.0.0-rc.1 comes before 1.0.0. This needs its own
  // test, as compare_identifiers() would rank the empty list lowest.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre); std::is_neq(c)) return c;
  // The opposite of the pre-release rule: 1.0.0 comes before 1.0.0+1.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(a.build, b.build);
}

}  // namespace mk::updater
