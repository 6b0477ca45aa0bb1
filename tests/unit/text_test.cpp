/*
 * Runs the text helpers and the JSON writer over tables of inputs and expected results. The tests
 * share no state, so each can run alone. Many rows sit just beside a boundary, where a nearly
 * correct reader would give a different answer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "game_manager/api.hpp"

namespace mk::game {
namespace {

TEST(TrimWhiteSpace, RemovesEveryUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A lone \xa0 byte is not U+00A0, which UTF-8 writes as C2 A0, so the last row keeps it.
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \t", "abc"},
      {"a b\tc", "a b\tc"},
      {"\u0085\u00a0x\u1680", "x"},
      {"\u2000\u2005\u200ax\u2028\u2029\u202f\u205f\u3000", "x"},
      // Not White_Space: zero-width space, word joiner, BOM, Mongolian vowel separator.
      {"\u200bx\u2060", "\u200bx\u2060"},
      {"\ufeffx", "\ufeffx"},
      {"\u180ex", "\u180ex"},
      {" 1.0.3 ", "1.0.3"},
      {" caf\u00e9 ", "caf\u00e9"},
      // Bytes that are not UTF-8 stop the scan and stay.
      {" \xff ", "\xff"},
      {"\xa0x", "\xa0x"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

// The characters just outside each range of digits are where a hand-written reader slips.
TEST(HexDigit, ReadsEitherCaseAndNothingBesideTheRanges) {
  const std::pair<char, std::optional<int>> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'/', {}}, {':', {}}, {'`', {}}, {'g', {}}, {'@', {}}, {'G', {}},
  };
  for (const auto& [c, value] : cases) EXPECT_EQ(hex_digit(c), value) << c;
  // Both %4a and %4A give J, while the bad escape %g1 and the cut-off %4 stay as written.
  EXPECT_EQ(percent_decode("%41%4a%4A%g1%4"), "AJJ%g1%4");
}

TEST(NormaliseToken, TrimsOrRefusesABlankToken) {
  EXPECT_EQ(normalise_token("  abc\u3000"), "abc");
  EXPECT_EQ(normalise_token("a b"), "a b");
  // The no-break space counts as blank too, so such a token is refused instead of being passed on
  // empty.
  for (std::string blank : {"", " ", "\u00a0\t\n"}) {
    EXPECT_EQ(normalise_token(blank).error(), "Invalid session. Please sign in again.");
  }
}

TEST(RefusalText, FourOhOneIsTheSessionTextOthersNameTheContext) {
  EXPECT_EQ(refusal_text(401, "game.json"), "Invalid session. Please sign in again.");
  EXPECT_EQ(refusal_text(401, "Download"), "Invalid session. Please sign in again.");
  EXPECT_EQ(refusal_text(404, "game.json"), "game.json: HTTP 404");
  EXPECT_EQ(refusal_text(503, "Download"), "Download: HTTP 503");
  EXPECT_EQ(refusal_text(302, "game.json"), "game.json: HTTP 302");
}

TEST(Utf8, ValidityFollowsTheStandardsRules) {
  EXPECT_TRUE(is_valid_utf8("plain \u00e9\u4e2d\U0001F600"));
  // In order: two overlong forms, a surrogate, a value above U+10FFFF, a lead byte without its
  // continuation, a lone continuation byte and a byte UTF-8 never uses.
  for (std::string bad :
       {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\x80", "\xff"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

}  // namespace
}  // namespace mk::game

namespace mk {
namespace {

TEST(DumpJson, WritesNumbersInTheirShortestRoundTripForm) {
  struct Case {
    Json value;
    std::string text;
  };
  // NaN has no JSON form and becomes null. The last row has "b" before "a" to show that members
  // keep their insertion order.
  const std::vector<Case> cases = {
      {Json(16.0), "16"},
      {Json(15.8878173828125), "15.8878173828125"},
      {Json(931.5107383728027), "931.5107383728027"},
      {Json(19452.73376560211), "19452.73376560211"},
      {Json(0.1), "0.1"},
      {Json(-2.5), "-2.5"},
      {Json(1e21), "1e+21"},
      {Json(std::nan("")), "null"},
      {Json{{"b", 1}, {"a", Json::array({1.5, "x\"", nullptr, true})}},
       R"({"b":1,"a":[1.5,"x\"",null,true]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_json(c.value), c.text);
  // A string that is not UTF-8 throws; it is not silently repaired.
  EXPECT_THROW(dump_json(Json(std::string("\xff"))), Json::type_error);
}

}  // namespace
}  // namespace mk
