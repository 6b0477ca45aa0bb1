// The manifest parser on its own: what a body decodes to, and the exact text of
// each way it can be wrong.
#include <gtest/gtest.h>

#include "game_manager/manifest.hpp"

namespace mk::game {
namespace {

TEST(RemoteManifest, DecodesVersionAndClearCache) {
  struct Case {
    std::string_view body;
    std::string version;
    bool clear_cache;
  };
  const Case cases[] = {
      {R"({"version":"1.0.3"})", "1.0.3", false},
      {R"({"version":" 1.0.3 ","clearCache":true})", " 1.0.3 ", true},
      {R"({"clearCache":false,"version":""})", "", false},
      {R"({"version":"2.0","extra":[1,{"a":null}],"clearCache":true})", "2.0", true},
      {"\t{\"version\" : \"\\u00e9\"}\n", "\u00e9", false},
      // A member written twice counts once, the last one.
      {R"({"version":"1","version":"2"})", "2", false},
  };
  for (const Case& c : cases) {
    auto manifest = parse_remote_manifest(c.body);
    ASSERT_TRUE(manifest) << c.body << ": " << manifest.error();
    EXPECT_EQ(manifest->version, c.version) << c.body;
    EXPECT_EQ(manifest->clear_cache, c.clear_cache) << c.body;
  }
}

TEST(RemoteManifest, NamesWhatIsWrong) {
  struct Case {
    std::string_view body;
    std::string error;
  };
  const Case cases[] = {
      {R"({})", "missing field `version`"},
      {R"({"Version":"1.0"})", "missing field `version`"},
      {R"({"version":3})", "invalid type: integer `3`, expected a string"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":["1"]})", "invalid type: sequence, expected a string"},
      {R"({"version":"1","clearCache":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"version":"1","clearCache":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["1.0"])", "invalid type: sequence, expected struct RemoteGameJson"},
      {R"("1.0")", R"(invalid type: string "1.0", expected struct RemoteGameJson)"},
      {"null", "invalid type: null, expected struct RemoteGameJson"},
  };
  for (const Case& c : cases) {
    auto manifest = parse_remote_manifest(c.body);
    ASSERT_FALSE(manifest) << c.body;
    EXPECT_EQ(manifest.error(), c.error) << c.body;
  }
}

TEST(RemoteManifest, MalformedTextIsTheReadersDescription) {
  for (std::string_view body :
       {"", "<html>", R"({"version":"1.0")", R"({"version":"1.0"} x)", "{\"version\":\"\xff\"}"}) {
    auto manifest = parse_remote_manifest(body);
    ASSERT_FALSE(manifest) << body;
    EXPECT_TRUE(manifest.error().starts_with("[json.exception.parse_error.101]"))
        << body << ": " << manifest.error();
  }
  // A number past the range of a double, wherever it stands, fails rather than throws.
  for (std::string_view body : {R"({"version":"1","size":1e999})", "-1e400", "[5e5555555555]"}) {
    auto manifest = parse_remote_manifest(body);
    ASSERT_FALSE(manifest) << body;
    EXPECT_TRUE(manifest.error().starts_with("[json.exception.out_of_range.406] number overflow"))
        << body << ": " << manifest.error();
  }
}

}  // namespace
}  // namespace mk::game
