/*
 * Runs extract_game on archives built in memory and checks the unpacked files, the version record,
 * the events and whether the archive is still there. Each test places a zip in the game folder,
 * sets a manifest where its version matters, and extracts. The manifest is fetched before anything
 * is unpacked, and success ends with the version recorded and the archive removed. In the failures
 * checked here for them, the archive and the earlier record stay, so the extraction can be tried
 * again.
 */
#include "game_manager/extract.hpp"
#include "api_fixture.hpp"
#include "game_cases.hpp"
#include "game_manager/layout.hpp"
#include "support/zip_writer.hpp"

namespace mk::game {
namespace {

namespace fs = std::filesystem;

class ExtractTest : public test::ApiTest {
 protected:
  ExtractTest() { fs::create_directories(game_folder()); }
  fs::path archive() const { return game_folder() / "Marrowkeeper.zip"; }
  fs::path saved() const { return temp.path() / "Marrowkeeper" / "Saved"; }
  void place(const test::ZipWriter& zip) { test::write_file(archive(), zip.bytes()); }
  // A small whole client: the executable, a folder entry (the trailing slash marks it) and a
  // nested file. The executable must stay first, as the damaged-archive test relies on it.
  static test::ZipWriter client() {
    test::ZipWriter zip;
    zip.add("Marrowkeeper.exe", "MZ game").add("data/", "").add("data/maps/a.map", "map a");
    return zip;
  }
  test::RecordingEvents events;
};

TEST_F(ExtractTest, UnpacksRecordsTheManifestVersionAndRemovesTheArchive) {
  server().set_manifest({{"version", " 2.0 "}});
  // Extraction lays the archive over the folder: a file the archive lacks stays, and one it has is
  // replaced.
  test::write_file(game_folder() / "old-only.txt", "from an earlier install");
  test::write_file(game_folder() / "data" / "maps" / "a.map", "old map a");
  place(client());
  ASSERT_TRUE(extract_game(api(), events, token));
  EXPECT_EQ(events.names(), (std::vector<std::string>{"extracting", "ready"}));
  EXPECT_EQ(test::read_file(game_folder() / "Marrowkeeper.exe"), "MZ game");
  EXPECT_EQ(test::read_file(game_folder() / "data" / "maps" / "a.map"), "map a");
  EXPECT_EQ(test::read_file(game_folder() / "old-only.txt"), "from an earlier install");
  // The version is recorded exactly as the manifest gives it, blanks included; trimming is left to
  // the comparison of versions.
  EXPECT_EQ(test::read_file(game_folder() / "installed.json"), "{\n  \"version\": \" 2.0 \"\n}");
  EXPECT_FALSE(fs::exists(archive()));

  // The archive is gone, so a second extraction has nothing to do.
  test::RecordingEvents again;
  EXPECT_EQ(extract_game(api(), again, token).error(),
            "Marrowkeeper.zip not found. Download first.");
  EXPECT_TRUE(again.events().empty());
}

// A bad name costs only its own entry and the extraction still succeeds. Dots are judged by where
// the whole path ends: "sub/../x.txt" stays inside as "x.txt", while "a/../../up.txt" climbs out.
// Backslashes separate folders just as slashes do.
TEST_F(ExtractTest, UnsafeNamesAreSkippedAndDotsResolvedInside) {
  // The name with a zero byte needs its length of 12 spelled out (3 + 1 + 8); without it the
  // string would end at "nul".
  place(client()
            .add("../escaped.txt", "x")
            .add("/rooted.txt", "x")
            .add("C:drive.txt", "x")
            .add("\\\\server\\share\\unc.txt", "x")
            .add("a/../../up.txt", "x")
            .add(std::string("nul\0byte.txt", 12), "x")
            .add("sub/../x.txt", "resolved")
            .add("a/b/c.txt", "deep")
            .add("win\\style\\d.txt", "backslashes"));
  ASSERT_TRUE(extract_game(api(), events, token));
  EXPECT_EQ(test::read_file(game_folder() / "x.txt"), "resolved");
  EXPECT_EQ(test::read_file(game_folder() / "a" / "b" / "c.txt"), "deep");
  EXPECT_EQ(test::read_file(game_folder() / "win" / "style" / "d.txt"), "backslashes");
  for (auto name : {"escaped.txt", "rooted.txt", "drive.txt", "unc.txt", "up.txt"}) {
    EXPECT_FALSE(fs::exists(temp.path() / name)) << name;
    EXPECT_FALSE(fs::exists(temp.path() / "Marrowkeeper" / name)) << name;
  }
  EXPECT_FALSE(fs::exists("/rooted.txt"));
}

TEST_F(ExtractTest, MissingExecutableSendsErrorAndKeepsRecordAndArchive) {
  ASSERT_TRUE(write_installed_version(game_folder(), "1.0"));
  test::ZipWriter zip;
  // An executable in a subfolder does not count; it must lie at the top of the game folder.
  zip.add("readme.txt", "no game here").add("sub/Marrowkeeper.exe", "MZ not at the top");
  place(zip);
  EXPECT_EQ(extract_game(api(), events, token).error(),
            "Marrowkeeper.exe not found after extraction.");
  EXPECT_EQ(events.names(), (std::vector<std::string>{"extracting", "error"}));
  // Files already unpacked are not taken back when the check for the executable fails.
  EXPECT_EQ(test::read_file(game_folder() / "readme.txt"), "no game here");
  EXPECT_EQ(read_installed_version(game_folder()), "1.0");
  EXPECT_TRUE(fs::exists(archive()));
}

TEST_F(ExtractTest, NothingIsUnpackedWhenTheManifestCannotBeFetched) {
  place(client());
  game::ApiConfig offline = api();
  offline.origin = "https://localhost:1";
  auto result = extract_game(offline, events, token);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to fetch game.json: ")) << result.error();
  // A failed fetch is only returned, with no "error" event, unlike a missing executable.
  EXPECT_EQ(events.names(), std::vector<std::string>{"extracting"});
  EXPECT_FALSE(fs::exists(game_folder() / "Marrowkeeper.exe"));
  EXPECT_TRUE(fs::exists(archive()));

  EXPECT_EQ(extract_game(api(), events, "  ").error(), "Invalid session. Please sign in again.");
}

TEST_F(ExtractTest, DamagedArchivesFailWithTheReadersText) {
  // The installed client stays whole: a damaged copy of a file it has (the executable,
  // first in the archive) must not replace the good one.
  const fs::path exe = game_folder() / "Marrowkeeper.exe";
  test::write_file(exe, "MZ installed");
  for (const test::DamagedArchiveCase& c : test::damaged_archive_cases(client().bytes())) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_installed_version(game_folder(), "1.0"));
    test::write_file(archive(), c.bytes);
    auto result = extract_game(api(), events, token);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.text_start)) << result.error();
    EXPECT_EQ(read_installed_version(game_folder()), "1.0");
    EXPECT_TRUE(fs::exists(archive()));
    // In the bad checksum case the fault shows only once the entry's data has been read, so the
    // new bytes must not reach the installed file before the checksum has matched.
    EXPECT_EQ(test::read_file(exe), "MZ installed");
    // The exact listing also shows that no temporary file stays behind and that no later entry,
    // such as the data folder, was unpacked.
    EXPECT_EQ(test::entry_names(game_folder()),
              (std::vector<std::string>{"Marrowkeeper.exe", "Marrowkeeper.zip", "installed.json"}));
  }
}

TEST_F(ExtractTest, EncryptedEntriesAreRefused) {
  test::ZipWriter zip;
  // Bit 0 of a zip entry's flags marks it as encrypted. The data here is plain, so the flag alone
  // brings the refusal.
  zip.add("Marrowkeeper.exe", "MZ", /*flags=*/1);
  place(zip);
  EXPECT_EQ(extract_game(api(), events, token).error(),
            "unsupported Zip archive: Password required to decrypt file");
}

// Saved data goes only if the manifest asks for it and the versions differ after trimming; a
// missing record counts as different.
TEST_F(ExtractTest, SavedDataIsClearedOnlyWhenAskedAndTheVersionChanges) {
  struct Case {
    const char* what;
    std::optional<std::string> previous;
    bool clear_cache;
    std::string remote;
    bool survives;
  };
  const std::vector<Case> cases = {
      {"not asked", "1.0", false, "2.0", true},
      {"asked, same version apart from blanks", "1.0", true, " 1.0 ", true},
      {"asked, no record", std::nullopt, true, "1.0", false},
      {"asked, new version", "1.0", true, "2.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before left its own version here. Without this, "no record" would find " 1.0 ",
    // equal to "1.0" after trimming, and the saves would wrongly survive.
    fs::remove(game_folder() / "installed.json");
    if (c.previous) {
      ASSERT_TRUE(write_installed_version(game_folder(), *c.previous));
    }
    test::write_file(saved() / "slot1" / "save.dat", "progress");
    server().set_manifest({{"version", c.remote}, {"clearCache", c.clear_cache}});
    // Each successful extraction removes the archive, so every round needs a new one.
    place(client());
    ASSERT_TRUE(extract_game(api(), events, token));
    EXPECT_EQ(fs::exists(saved()), c.survives);
    EXPECT_EQ(read_installed_version(game_folder()), c.remote);
  }
  // No saved-data folder at all: clearing has nothing to do.
  fs::remove_all(saved());
  // The last case recorded "2.0", so "3.0" is a change and the clearing really is attempted on the
  // absent folder.
  server().set_manifest({{"version", "3.0"}, {"clearCache", true}});
  place(client());
  EXPECT_TRUE(extract_game(api(), events, token));
}

}  // namespace
}  // namespace mk::game
