/*
 * Feeds hand-built manifests and HTTP statuses to the update check and compares what comes back.
 * The check takes a status with a body, the running version and a list of platform keys, and gives
 * an error, an empty answer or a release to offer. Small helpers build manifests that are valid
 * except for the member under test, and another turns the three kinds of answer into one string,
 * so most rules fit in a table row. The last test covers the step after an offer: whether a
 * signature's comment names the offered release.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "updater/check.hpp"
#include "updater/manifest.hpp"

namespace mk::updater {
namespace {

using Json = nlohmann::json;

// A platform entry needs both members as strings; the platform tests below show that leaving one
// out, or giving it another type, fails the whole manifest.
const Json kEntry = {{"url", "https://example.test/a.zip"}, {"signature", "c2ln"}};

// Entries that differ only in their url let a test see which one was picked.
Json entry(const char* url) {
  return {{"url", url}, {"signature", "c2ln"}};
}

// The version tables are written relative to this 1.0.3. Changing it would turn "none" rows into
// updates or the reverse.
Version running() {
  return parse_version("1.0.3").value();
}

// The check's answer for a manifest: "none", "update <version>" or "fail".
std::string outcome(const Json& manifest, long status = 200,
                    std::span<const std::string_view> keys = kLinuxPlatformKeys) {
  // A JSON string is sent as the raw body, anything else is serialised first. So Json("{") sends a
  // single brace, a malformed body, where dump() would have sent a valid quoted string.
  auto answer =
      check_answer({status, manifest.is_string() ? manifest.get<std::string>() : manifest.dump()},
                   running(), keys);
  // The outer result has to be tested before it is dereferenced: it holds an error or an optional,
  // and the optional is empty when there is nothing to offer.
  if (!answer) return "fail";
  if (!*answer) return "none";
  return "update " + (*answer)->version_text;
}

// The nested braces become JSON objects because every inner pair starts with a string. The entry
// sits under linux-x86_64, which the default keys of outcome() accept.
Json with_version(const char* version) {
  return {{"version", version}, {"platforms", {{"linux-x86_64", kEntry}}}};
}

TEST(UpdaterCheck, ComparesTheManifestVersionWithTheRunningOne) {
  struct Case {
    Json manifest;
    std::string expected;
  };
  // Any number of leading lowercase "v"s is dropped, but a capital one is an error. 1.0.3-beta
  // ranks below the running 1.0.3 and gives "none", while 1.0.3+5 ranks above it and is offered.
  // "name" stands in when "version" is absent, and loses to it when both are there.
  const Case cases[] = {
      {with_version("1.0.3"), "none"},
      {with_version("1.0.4"), "update 1.0.4"},
      {with_version("1.0.2"), "none"},  // never a downgrade
      {with_version("v1.0.4"), "update 1.0.4"},
      {with_version("vvv1.0.4"), "update 1.0.4"},
      {with_version("V1.0.4"), "fail"},
      {with_version("1.0.4-beta"), "update 1.0.4-beta"},
      {with_version("1.0.3-beta"), "none"},
      {with_version("1.0.3+5"), "update 1.0.3+5"},
      {with_version("2.0.0-rc.1+linux"), "update 2.0.0-rc.1+linux"},
      {with_version("1.0"), "fail"},
      {with_version("1.0.04"), "fail"},
      {with_version(""), "fail"},
      {with_version("v"), "fail"},
      {{{"name", "1.0.4"}, {"platforms", {{"linux-x86_64", kEntry}}}}, "update 1.0.4"},
      {{{"version", "1.0.4"}, {"name", "9.0.0"}, {"platforms", {{"linux-x86_64", kEntry}}}},
       "update 1.0.4"},
      {{{"platforms", {{"linux-x86_64", kEntry}}}}, "fail"},  // no version at all
      {{{"version", 104}, {"platforms", {{"linux-x86_64", kEntry}}}}, "fail"},
      {{{"version", nullptr}, {"platforms", {{"linux-x86_64", kEntry}}}}, "fail"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.manifest), c.expected) << c.manifest.dump();
}

TEST(UpdaterCheck, StatusAndBodyRules) {
  // 204 means no update even with a newer version in the body, while 201 is read just as 200 is.
  EXPECT_EQ(outcome(with_version("1.0.4"), 204), "none");
  EXPECT_EQ(outcome(Json(""), 204), "none");  // whatever the body
  EXPECT_EQ(outcome(with_version("1.0.4"), 201), "update 1.0.4");
  // These lie on both sides of the 2xx range. The manifest sent is a good one offering 1.0.4, so
  // only the status can cause the failure.
  for (long status : {100L, 199L, 301L, 304L, 404L, 500L, 503L}) {
    auto answer =
        check_answer({status, with_version("1.0.4").dump()}, running(), kLinuxPlatformKeys);
    ASSERT_FALSE(answer) << status;
    EXPECT_EQ(answer.error(), "the release server answered HTTP " + std::to_string(status));
  }
  // Some of these are not JSON at all, others are valid JSON but not an object, and the last has
  // text after a complete object. The strings reach the check unserialised through outcome().
  for (const char* body : {"", "{", "[]", "\"1.0.4\"", "null", "{\"version\":\"1.0.4\"} x"}) {
    EXPECT_EQ(outcome(Json(body)), "fail") << body;
  }
  auto broken = check_answer({200, "not json"}, running(), kLinuxPlatformKeys);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "invalid release manifest: the body is not JSON");
}

TEST(UpdaterCheck, OptionalMembersMustHaveTheirTypes) {
  struct Case {
    const char* member;
    Json value;
    std::string expected;
  };
  // A null member counts as absent, but any other wrong type fails the check. Dates need a full
  // date, a time and an offset; lowercase "t" and "z" pass. Second 60 is accepted at 23:59, where
  // a leap second falls, but refused at 20:33. 29 February passes for 2024 and fails for 2026.
  const Case cases[] = {
      {"notes", "Fixes", "update 1.0.4"},
      {"notes", nullptr, "update 1.0.4"},
      {"notes", 5, "fail"},
      {"pub_date", "2026-12-15T20:33:42Z", "update 1.0.4"},
      {"pub_date", "2026-12-15T20:33:42.123456+01:00", "update 1.0.4"},
      {"pub_date", "2024-02-29t23:59:60z", "update 1.0.4"},
      {"pub_date", "2026-12-15T20:33:42-00:30", "update 1.0.4"},
      {"pub_date", nullptr, "update 1.0.4"},
      {"pub_date", "2026-12-15", "fail"},
      {"pub_date", "2026-12-15 20:33:42Z", "fail"},
      {"pub_date", "2026-12-15T20:33:42", "fail"},  // no offset
      {"pub_date", "2026-12-15T20:33:42.Z", "fail"},
      {"pub_date", "2026-12-15T24:00:00Z", "fail"},
      {"pub_date", "2026-02-29T10:00:00Z", "fail"},  // not a leap year
      {"pub_date", "2026-13-01T10:00:00Z", "fail"},
      {"pub_date", "2026-12-15T20:33:60Z", "fail"},
      {"pub_date", "2026-12-15T20:33:42+1:00", "fail"},
      {"pub_date", "2026-12-15T20:33:42+01:00 ", "fail"},
      {"pub_date", "yesterday", "fail"},
      {"pub_date", 1765830822, "fail"},
  };
  for (const Case& c : cases) {
    // A fresh manifest for each row keeps one row's member out of the next. Its version is newer
    // than the running one, so a member that is accepted shows up as an update.
    Json manifest = with_version("1.0.4");
    manifest[c.member] = c.value;
    EXPECT_EQ(outcome(manifest), c.expected) << manifest.dump();
  }
  // A broken date fails the check even when no update would be offered.
  Json equal = with_version("1.0.3");
  // With equal versions the answer would otherwise be "none", so "fail" shows that the date is
  // checked before the versions settle anything.
  equal["pub_date"] = "soon";
  EXPECT_EQ(outcome(equal), "fail");
}

TEST(UpdaterCheck, PicksThePlatformEntryBeforeComparingVersions) {
  struct Case {
    const char* what;
    Json manifest;
    std::string expected;  // outcome, then the url used when there is an update
  };
  const Json zip = entry("https://example.test/zip");
  const Json plain = entry("https://example.test/plain");
  // When "platforms" is present it alone decides, even if it is empty and a usable top-level url
  // exists. The same-version and older-version rows expect "fail", not "none": a manifest without
  // an entry for this system is an error whatever its version. A broken entry for another platform
  // also fails the whole manifest.
  const Case cases[] = {
      {"only linux-x86_64",
       {{"version", "1.0.4"}, {"platforms", {{"linux-x86_64", plain}}}},
       "update 1.0.4 https://example.test/plain"},
      {"both keys: the zip key first",
       {{"version", "1.0.4"}, {"platforms", {{"linux-x86_64", plain}, {"linux-x86_64-zip", zip}}}},
       "update 1.0.4 https://example.test/zip"},
      {"platforms over top-level url",
       {{"version", "1.0.4"},
        {"url", "https://example.test/top"},
        {"signature", "c2ln"},
        {"platforms", {{"linux-x86_64", plain}}}},
       "update 1.0.4 https://example.test/plain"},
      {"top-level url and signature",
       {{"version", "1.0.4"}, {"url", "https://example.test/top"}, {"signature", "c2ln"}},
       "update 1.0.4 https://example.test/top"},
      {"neither key", {{"version", "1.0.4"}, {"platforms", {{"windows-x86_64", plain}}}}, "fail"},
      {"neither key, same version",
       {{"version", "1.0.3"}, {"platforms", {{"windows-x86_64", plain}}}},
       "fail"},
      {"neither key, older version", {{"version", "1.0.0"}, {"platforms", Json::object()}}, "fail"},
      {"platforms present, top-level url ignored",
       {{"version", "1.0.4"},
        {"url", "https://example.test/top"},
        {"signature", "c2ln"},
        {"platforms", Json::object()}},
       "fail"},
      {"no platforms and no signature",
       {{"version", "1.0.4"}, {"url", "https://x.test/a"}},
       "fail"},
      {"no platforms and no url", {{"version", "1.0.4"}, {"signature", "c2ln"}}, "fail"},
      {"no platforms, same version, no url", {{"version", "1.0.3"}, {"signature", "c2ln"}}, "fail"},
      {"platforms not an object",
       {{"version", "1.0.4"}, {"platforms", Json::array({plain})}},
       "fail"},
      {"entry without signature",
       {{"version", "1.0.4"}, {"platforms", {{"linux-x86_64", {{"url", "https://x.test/a"}}}}}},
       "fail"},
      {"entry url not a string",
       {{"version", "1.0.4"},
        {"platforms", {{"linux-x86_64", {{"url", 1}, {"signature", "c2ln"}}}}}},
       "fail"},
      {"entry not an object",
       {{"version", "1.0.4"}, {"platforms", {{"linux-x86_64", "x"}}}},
       "fail"},
      {"another platform's entry broken",
       {{"version", "1.0.4"},
        {"platforms", {{"linux-x86_64", plain}, {"windows-x86_64", {{"url", "x"}}}}}},
       "fail"},
      {"top-level signature of the wrong type",
       {{"version", "1.0.4"}, {"url", "https://x.test/a"}, {"signature", Json::array()}},
       "fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = check_answer({200, c.manifest.dump()}, running(), kLinuxPlatformKeys);
    // The url is added to the outcome because the version alone cannot show which entry was
    // chosen.
    std::string got = !answer    ? "fail"
                      : !*answer ? "none"
                                 : "update " + (*answer)->version_text + " " + (*answer)->url;
    EXPECT_EQ(got, c.expected);
    // Every row is sent with status 200, so a failure here can only come from the manifest and
    // must carry its prefix. A refused status has a different text.
    if (!answer) {
      EXPECT_TRUE(answer.error().starts_with("invalid release manifest: "));
    }
  }
}

TEST(UpdaterCheck, WindowsKeysPreferTheNsisEntry) {
  // The plain entry comes first here and a Linux one is present too, yet the nsis entry must win:
  // the order of the key list decides, not the order in the manifest.
  const Json manifest = {{"version", "1.0.4"},
                         {"platforms",
                          {{"windows-x86_64", entry("https://x.test/plain")},
                           {"windows-x86_64-nsis", entry("https://x.test/nsis")},
                           {"linux-x86_64-zip", entry("https://x.test/zip")}}}};
  auto release = parse_manifest(manifest.dump(), kWindowsPlatformKeys);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->platform_key, "windows-x86_64-nsis");
  EXPECT_EQ(release->url, "https://x.test/nsis");
}

TEST(UpdaterCheck, OfferCarriesTheManifestDetails) {
  // The leading "v" must be gone from the parsed version, and a member the parser does not know
  // must not make it fail.
  const Json manifest = {{"version", "v1.0.4"},
                         {"notes", "Faster start"},
                         {"pub_date", "2026-12-15T20:33:42Z"},
                         {"unknown", {1, 2}},
                         {"platforms", {{"linux-x86_64-zip", kEntry}}}};
  auto answer = check_answer({200, manifest.dump()}, running(), kLinuxPlatformKeys);
  // Both layers are checked before the double dereference below. The reference r points into
  // answer and is valid only as long as answer lives.
  ASSERT_TRUE(answer && *answer);
  const Release& r = **answer;
  EXPECT_EQ(r.version.to_string(), "1.0.4");
  EXPECT_EQ(r.notes, "Faster start");
  EXPECT_EQ(r.pub_date, "2026-12-15T20:33:42Z");
  EXPECT_EQ(r.url, "https://example.test/a.zip");
  EXPECT_EQ(r.signature, "c2ln");
  EXPECT_EQ(r.platform_key, "linux-x86_64-zip");
}

// The trusted comment binds a signature to one release; the release scripts write it
// with release_comment.
TEST(UpdaterReleaseComment, NamesExactlyTheOfferedRelease) {
  Release release;
  release.version_text = "1.0.4";
  release.platform_key = "linux-x86_64-zip";
  release.signed_platforms = {"linux-x86_64-zip"};
  // The top-level form: any key of the running build's family.
  Release top_level = release;
  // A top-level url belongs to no platform entry, so the key is empty and the list of platforms a
  // signature may name takes over.
  top_level.platform_key.clear();
  top_level.signed_platforms = {"windows-x86_64-nsis", "windows-x86_64"};
  EXPECT_EQ(release_comment("1.0.4", "linux-x86_64-zip"), "marrowkeeper 1.0.4 linux-x86_64-zip");
  // The release is held by reference, so both releases have to outlive the table.
  struct Case {
    std::string comment;
    const Release& release;
    std::string expected;
  };
  // The version is compared before the platform: "1.0.4+b7" has no platform word either, yet the
  // error is about the version. It is compared as text, so "v1.0.4" does not match 1.0.4. A
  // doubled space or a fourth word makes the comment unreadable as a release name.
  const Case cases[] = {
      {"marrowkeeper 1.0.4 linux-x86_64-zip", release, "ok"},
      {"marrowkeeper 1.0.4 windows-x86_64", top_level, "ok"},
      {"marrowkeeper 1.0.4 windows-x86_64-nsis", top_level, "ok"},
      // Without the platform word a release could be offered to any system.
      {"marrowkeeper 1.0.4", release, "the signature names no platform"},
      {"marrowkeeper 1.0.4", top_level, "the signature names no platform"},
      {"marrowkeeper 1.0.4 linux-x86_64-zip", top_level,
       "the signature names platform linux-x86_64-zip, not windows-x86_64-nsis or windows-x86_64"},
      {"marrowkeeper 1.0.3 linux-x86_64-zip", release,
       "the signature names version 1.0.3, not the offered 1.0.4"},
      {"marrowkeeper 1.0.4+b7", release,
       "the signature names version 1.0.4+b7, not the offered 1.0.4"},
      {"marrowkeeper v1.0.4", release, "the signature names version v1.0.4, not the offered 1.0.4"},
      {"marrowkeeper 1.0.4 windows-x86_64", release,
       "the signature names platform windows-x86_64, not linux-x86_64-zip"},
      {"marrowkeeper release", release,
       "the signature names version release, not the offered 1.0.4"},
      {"timestamp:1700000000\tfile:marrowkeeper.zip", release,
       "the signature does not name a release (\"timestamp:1700000000\tfile:marrowkeeper.zip\")"},
      {"marrowkeeper  1.0.4", release,
       "the signature does not name a release (\"marrowkeeper  1.0.4\")"},
      {"marrowkeeper 1.0.4 linux-x86_64-zip extra", release,
       "the signature does not name a release (\"marrowkeeper 1.0.4 linux-x86_64-zip extra\")"},
      {"", release, "the signature does not name a release (\"\")"},
  };
  // What a manifest's form lets the signature name.
  auto top = parse_manifest(R"({"version":"1.0.4","url":"https://x.example/a","signature":"c2ln"})",
                            kWindowsPlatformKeys);
  ASSERT_TRUE(top) << top.error();
  // Without "platforms" the manifest does not say which build the url serves, so every key passed
  // in is allowed, in the order of the key list.
  EXPECT_EQ(top->signed_platforms,
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  auto entry = parse_manifest(
      R"({"version":"1.0.4","platforms":{"windows-x86_64":{"url":"https://x.example/a","signature":"c2ln"}}})",
      kWindowsPlatformKeys);
  ASSERT_TRUE(entry) << entry.error();
  // A platform entry allows only its own key, although windows-x86_64-nsis was passed in as well.
  EXPECT_EQ(entry->signed_platforms, std::vector<std::string>{"windows-x86_64"});

  for (const Case& c : cases) {
    auto named = check_release_comment(c.comment, c.release);
    EXPECT_EQ(named ? "ok" : named.error(), c.expected) << c.comment;
  }
}

}  // namespace
}  // namespace mk::updater
