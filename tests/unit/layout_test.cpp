/*
 * Checks where the game's folders are, how the installed version is recorded, how saved data is
 * removed, and how download progress is reported. The folder tests redirect LOCALAPPDATA to a
 * temporary folder and look at what is on disk after each call. install_dir does more than return
 * a path: it creates the folder and, once per run, removes a former install folder. The version
 * functions then work on installed.json inside the folder they are given. Removal is tested with
 * links that lead outside, whose targets must survive.
 */
#include <gtest/gtest.h>

#include "game_manager/download.hpp"
#include "game_manager/layout.hpp"
#include "game_manager/phase.hpp"
#include "game_manager/saved_data.hpp"
#include "support/helpers.hpp"

namespace mk::game {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The text names LOCALAPPDATA even when the other variables were tried and were missing too.
constexpr std::string_view kNoFolder = "LOCALAPPDATA environment variable not found.";

// Each test runs in a process of its own, so the once-per-run removal starts fresh.
class LayoutTest : public ::testing::Test {
 protected:
  // Declared before local, whose initializer needs the path.
  TempDir temp;
  ScopedEnv local{"LOCALAPPDATA", temp.path().string()};
};

TEST(Folders, ComeFromLocalAppDataThenTheUsersDataFolder) {
  TempDir temp;
  {
    ScopedEnv local("LOCALAPPDATA", temp.path().string());
    // Both variables are set here, and LOCALAPPDATA must win.
    ScopedEnv xdg("XDG_DATA_HOME", "/elsewhere");
    EXPECT_EQ(product_dir().value(), temp.path() / "Marrowkeeper");
    EXPECT_EQ(saved_dir().value(), temp.path() / "Marrowkeeper" / "Saved");
  }
  {
    // Used as it stands: neither trimmed nor required to be absolute.
    ScopedEnv local("LOCALAPPDATA", " rel ");
    EXPECT_EQ(product_dir().value(), fs::path(" rel ") / "Marrowkeeper");
  }
  {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
    // XDG_DATA_HOME replaces the whole data folder, so no .local/share is added. That part appears
    // only when the path is built from HOME, as below.
    EXPECT_EQ(product_dir().value(), fs::path("/xdg/Marrowkeeper"));
    ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(product_dir().value(), fs::path("/home/p/.local/share/Marrowkeeper"));
  }
  {
    // These bytes are not valid UTF-8. Such a value is an error and does not lead on to the other
    // variables.
    ScopedEnv bad("LOCALAPPDATA", std::string("\xff\xfe"));
    EXPECT_EQ(product_dir().error(), kNoFolder);
  }
}

// Does not use the fixture, which would set LOCALAPPDATA. Each function that needs a folder passes
// the same error on unchanged, including remove_saved_dir, which otherwise accepts a missing Saved
// folder.
TEST(Folders, FailEverywhereWhenNoFolderCanBeHad) {
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(product_dir().error(), kNoFolder);
  EXPECT_EQ(install_dir().error(), kNoFolder);
  EXPECT_EQ(saved_dir().error(), kNoFolder);
  EXPECT_EQ(saved_dir_exists().error(), kNoFolder);
  EXPECT_EQ(clear_launcher_cache().error(), kNoFolder);
  EXPECT_EQ(remove_saved_dir().error(), kNoFolder);
}

TEST_F(LayoutTest, InstallDirCreatesItsParentsAndIsStable) {
  auto folder = install_dir();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, temp.path() / "Marrowkeeper" / "Game");
  EXPECT_TRUE(fs::is_directory(*folder));
  // A second call finds the folder already there and must return the same path without an error.
  EXPECT_EQ(install_dir().value(), *folder);
}

TEST_F(LayoutTest, InstallDirReportsAFolderThatCannotBeCreated) {
  // A plain file occupies the name of the parent folder, so Game cannot be created below it.
  test::write_file(temp.path() / "Marrowkeeper", "a file in the way");
  auto folder = install_dir();
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("os error"), std::string::npos) << folder.error();
}

TEST_F(LayoutTest, FormerInstallFolderIsRemovedOncePerRunAndOnlyThatSubfolder) {
  const fs::path product = temp.path() / "com.lumenharbor.marrowkeeper";
  const fs::path legacy = product / "game";
  const fs::path outside = temp.path() / "outside";
  test::write_file(legacy / "a" / "b.bin", "x");
  test::write_file(product / "keep.txt", "kept");
  test::write_file(outside / "precious.txt", "precious");
  // The link sits inside the folder to be removed. Removal has to delete the link itself;
  // following it would delete precious.txt.
  fs::create_directory_symlink(outside, legacy / "a" / "link");

  ASSERT_TRUE(install_dir());
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(test::read_file(product / "keep.txt"), "kept");
  EXPECT_EQ(test::read_file(outside / "precious.txt"), "precious");

  // Later calls in the same run do not look again.
  test::write_file(legacy / "new.txt", "x");
  // The folder is back on disk, but the removal has already been done in this process, so new.txt
  // stays.
  ASSERT_TRUE(install_dir());
  EXPECT_TRUE(fs::exists(legacy / "new.txt"));
}

TEST_F(LayoutTest, FormerInstallPathThatIsAFileIsLeftAlone) {
  const fs::path legacy = temp.path() / "com.lumenharbor.marrowkeeper" / "game";
  test::write_file(legacy, "not a folder");
  // The former path is removed only if it is a folder or a link to one. A file there is kept and
  // does not make install_dir fail.
  ASSERT_TRUE(install_dir());
  EXPECT_EQ(test::read_file(legacy), "not a folder");
}

TEST_F(LayoutTest, FormerInstallFolderThatIsALinkIsRemovedAsALink) {
  const fs::path outside = temp.path() / "outside";
  test::write_file(outside / "precious.txt", "precious");
  fs::create_directories(temp.path() / "com.lumenharbor.marrowkeeper");
  fs::create_directory_symlink(outside, temp.path() / "com.lumenharbor.marrowkeeper" / "game");
  ASSERT_TRUE(install_dir());
  // symlink_status looks at the link itself. A plain exists would follow it, and would also report
  // false for a link left behind with a missing target.
  EXPECT_FALSE(
      fs::exists(fs::symlink_status(temp.path() / "com.lumenharbor.marrowkeeper" / "game")));
  EXPECT_EQ(test::read_file(outside / "precious.txt"), "precious");
}

TEST_F(LayoutTest, ReadInstalledVersionAcceptsOnlyAnObjectWithAStringVersion) {
  const fs::path folder = install_dir().value();
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> expected;
  };
  // A missing file, broken JSON, a value that is not an object and a version that is not a string
  // all read as no version. A string is returned untouched: spaces are kept, and an empty version
  // is a value, distinct from none.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {R"({"version":"1.0.2","extra":true})", "1.0.2"},
      {R"({"version":5})", std::nullopt},
      {R"({"version":null})", std::nullopt},
      {R"(["1.0.2"])", std::nullopt},
      {R"("1.0.2")", std::nullopt},
      {R"({"other":"1"})", std::nullopt},
      {R"({"version":"  1.0.2 "})", "  1.0.2 "},
      {R"({"version":""})", ""},
      {R"({"version":"1.0)", std::nullopt},
      {"{\n  \"version\": \"2.0\"\n}", "2.0"},
  };
  for (const Case& c : cases) {
    // Clears the file of the previous row, so that a row without content really tests a missing
    // file.
    fs::remove(folder / "installed.json");
    if (c.content) test::write_file(folder / "installed.json", *c.content);
    EXPECT_EQ(read_installed_version(folder), c.expected) << c.content.value_or("<none>");
  }
}

TEST_F(LayoutTest, WriteInstalledVersionIsByteExactAndReadsBack) {
  const fs::path folder = install_dir().value();
  ASSERT_TRUE(write_installed_version(folder, "2.0"));
  // The format is an indent of two spaces with no newline at the end.
  EXPECT_EQ(test::read_file(folder / "installed.json"), "{\n  \"version\": \"2.0\"\n}");
  // Truncates a longer earlier record; non-ASCII stays UTF-8, quotes are escaped.
  ASSERT_TRUE(write_installed_version(folder, " 1.0 \u00e9\"\u4e2d"));
  EXPECT_EQ(test::read_file(folder / "installed.json"),
            "{\n  \"version\": \" 1.0 \u00e9\\\"\u4e2d\"\n}");
  EXPECT_EQ(read_installed_version(folder), " 1.0 \u00e9\"\u4e2d");

  // Writing does not create the folder; a missing one is reported with the system's text.
  auto refused = write_installed_version(temp.path() / "missing-folder", "1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("No such file or directory"), std::string::npos)
      << refused.error();
}

TEST(DownloadPercent, FollowsTheRoundingAndCapRules) {
  struct Case {
    std::uint64_t done, total;
    int percent;
  };
  // Percentages are rounded down, so 2 of 3 gives 66, and 999 of 1000 gives 99. A total of zero
  // gives 0, and more bytes than the total gives 100. One byte short of UINT64_MAX must still be
  // 99: multiplying by 100 in 64 bits would overflow, and dividing as doubles would round up to
  // 100.
  const std::vector<Case> cases = {
      {0, 0, 0},
      {12345, 0, 0},
      {1, 3, 33},
      {2, 3, 66},
      {3, 3, 100},
      {4, 3, 100},
      {0, 10, 0},
      {999, 1000, 99},
      {UINT64_MAX - 1, UINT64_MAX, 99},
      {UINT64_MAX, 1, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
  }
}

TEST(Events, PhaseAndProgressPayloads) {
  test::RecordingEvents events;
  ASSERT_TRUE(emit_game_phase(events, "downloading"));
  ASSERT_TRUE(emit_download_progress(events, 1, 3));
  auto sent = events.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "game-phase");
  // The phase is sent as a bare JSON string, not wrapped in an object.
  EXPECT_EQ(sent[0].payload.dump(), R"("downloading")");
  EXPECT_EQ(sent[1].name, "game-download-progress");
  // The percentage is worked out from the two byte counts, 1 of 3 giving 33, and all three numbers
  // are sent in this key order.
  EXPECT_EQ(sent[1].payload.dump(), R"({"percent":33,"bytesDone":1,"bytesTotal":3})");

  // Two events have gone through by now, so the next one is refused. Its error must reach the
  // caller unchanged.
  events.refuse_from(2, "window gone");
  EXPECT_EQ(emit_game_phase(events, "ready").error(), "window gone");
}

TEST_F(LayoutTest, SavedFolderIsTestedAndClearedWithoutFollowingLinks) {
  const fs::path saved = temp.path() / "Marrowkeeper" / "Saved";
  EXPECT_EQ(saved_dir_exists().value(), false);
  // With no folder there, clear_launcher_cache reports an error, while remove_saved_dir on the
  // next line counts the same state as success.
  EXPECT_EQ(clear_launcher_cache().error(), "No Saved folder to remove.");
  EXPECT_TRUE(remove_saved_dir());
  // Nothing was created along the way.
  EXPECT_FALSE(fs::exists(temp.path() / "Marrowkeeper"));

  // A plain file named Saved counts as no folder, and clearing must leave it in place.
  test::write_file(saved, "a file, not a folder");
  EXPECT_EQ(saved_dir_exists().value(), false);
  EXPECT_EQ(clear_launcher_cache().error(), "No Saved folder to remove.");
  EXPECT_EQ(test::read_file(saved), "a file, not a folder");
  // The file has to go before a folder of the same name can be created.
  fs::remove(saved);

  const fs::path outside = temp.path() / "outside";
  test::write_file(outside / "keep" / "me.txt", "kept");
  test::write_file(saved / "a" / "b" / "c.sav", "x");
  test::write_file(saved / "top.sav", "y");
  // One link leads to a folder from deep inside the tree and one to a file from the top, so both
  // kinds are met during removal.
  fs::create_directory_symlink(outside, saved / "a" / "dirlink");
  fs::create_symlink(outside / "keep" / "me.txt", saved / "filelink");
  EXPECT_EQ(saved_dir_exists().value(), true);
  EXPECT_TRUE(clear_launcher_cache());
  // Checks the path without following links, so not even a dangling link may remain under this
  // name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(saved)));
  EXPECT_EQ(test::read_file(outside / "keep" / "me.txt"), "kept");
  // A second clearing finds nothing and reports the same error as at the start.
  EXPECT_EQ(clear_launcher_cache().error(), "No Saved folder to remove.");
}

}  // namespace
}  // namespace mk::game
