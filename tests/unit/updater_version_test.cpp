#include <gtest/gtest.h>

#include "updater/version.hpp"

namespace mk::updater {
namespace {

Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed.value_or(Version{});
}

TEST(UpdaterVersion, ParsesTheSemanticVersionSyntax) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"1.0.3", true},
      {"0.0.0", true},
      {"10.20.30", true},
      {"1.0.4-beta", true},
      {"1.0.4-beta.2", true},
      {"1.0.4-alpha-1.x-y", true},
      {"1.0.4-0", true},
      {"1.0.3+5", true},
      {"1.0.3+001.build-x", true},  // leading zeros are fine in the build part
      {"1.0.4-rc.1+sha.5114f85", true},
      {"18446744073709551615.0.0", true},
      {"", false},
      {"1", false},
      {"1.0", false},
      {"1.0.3.4", false},
      {"01.0.3", false},
      {"1.00.3", false},
      {"1.0.03", false},
      {"1.0.4-01", false},  // numeric pre-release identifier with a leading zero
      {"1.0.4-beta..1", false},
      {"1.0.4-", false},
      {"1.0.3+", false},
      {"1.0.3+a..b", false},
      {"1.0.4-beta_1", false},
      {"v1.0.4", false},  // the manifest strips "v"s, the version syntax does not
      {" 1.0.4", false},
      {"1.0.4 ", false},
      {"1.-1.0", false},
      {"1.+1.0", false},
      {"a.b.c", false},
      {"18446744073709551616.0.0", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_version(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << '"' << c.text << '"';
    if (parsed) {
      EXPECT_EQ(parsed->to_string(), c.text);
    } else {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

TEST(UpdaterVersion, OrdersNumbersThenPreReleaseThenBuild) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {
      "0.9.99",
      "1.0.2",
      "1.0.3-0",
      "1.0.3-2",
      "1.0.3-10",       // numeric identifiers compare as numbers
      "1.0.3-alpha",    // numeric below alphanumeric
      "1.0.3-alpha.1",  // more identifiers rank higher when the rest is equal
      "1.0.3-alpha.beta",
      "1.0.3-beta",
      "1.0.3-beta.2",
      "1.0.3-beta.11",
      "1.0.3-rc.1",
      "1.0.3",    // no pre-release above any pre-release
      "1.0.3+0",  // a build part above none
      "1.0.3+5",
      "1.0.3+05",  // the same number written otherwise still differs
      "1.0.3+10",
      "1.0.3+exp",
      "1.0.4-beta",
      "1.0.4",
      "1.1.0",
      "2.0.0",
      "10.0.0",
  };
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      const auto expected = i <=> j;
      EXPECT_EQ(compare(v(ascending[i]), v(ascending[j])), expected)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

}  // namespace
}  // namespace mk::updater
