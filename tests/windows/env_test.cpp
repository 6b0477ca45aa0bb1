/*
 * Points LOCALAPPDATA at chosen values and checks that the folder functions follow it, create or
 * delete only what they should, and fail with the right texts. Most tests create a TempDir and
 * then a ScopedEnv that names it, so the folders under test lie in a scratch tree; in that order
 * the ScopedEnv is also destroyed first. install_dir keeps state for the whole process, since its
 * clean-up of an older folder happens once per run.
 */
#include <gtest/gtest.h>

#include "game_manager/layout.hpp"
#include "game_manager/saved_data.hpp"
#include "platform/env.hpp"
#include "support.hpp"

namespace mk::game {
namespace {

using test::ScopedEnv;
using test::TempDir;

constexpr std::string_view kNoFolder = "LOCALAPPDATA environment variable not found.";

TEST(LocalAppData, ReadsTheLiveEnvironmentAsUnicode) {
  struct Case {
    std::string name;
    // nullopt leaves the variable unset; in expected it means that the lookup has to fail.
    std::optional<std::wstring> value;
    std::optional<std::wstring> expected;
  };
  const std::vector<Case> cases = {
      {"plain", L"C:\\Users\\p\\AppData\\Local", L"C:\\Users\\p\\AppData\\Local"},
      {"non-ASCII and beyond the BMP", L"C:\\Users\\J\u00f6rg \u65e5\U0001F600\\Local",
       L"C:\\Users\\J\u00f6rg \u65e5\U0001F600\\Local"},
      {"used unchanged", L" rel ", L" rel "},
      // Longer than the first buffer the value is read into.
      {"long", L"C:\\" + std::wstring(400, L'x'), L"C:\\" + std::wstring(400, L'x')},
      {"unset", std::nullopt, std::nullopt},
      {"lone high surrogate", std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b", std::nullopt},
      {"lone low surrogate at the end", std::wstring(L"C:\\a") + wchar_t(0xDC00), std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv local(L"LOCALAPPDATA", c.value);
    auto folder = platform::local_app_data();
    ASSERT_EQ(folder.has_value(), c.expected.has_value()) << c.name;
    if (c.expected) {
      EXPECT_EQ(folder->native(), *c.expected) << c.name;
    }
  }
}

TEST(LocalAppData, TheSystemsValueIsAnExistingFolder) {
  auto folder = platform::local_app_data();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
  EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
}

TEST(Folders, FollowLocalAppData) {
  TempDir temp;
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  EXPECT_EQ(product_dir().value().native(), temp.path().native() + L"\\Marrowkeeper");
  EXPECT_EQ(saved_dir().value().native(), temp.path().native() + L"\\Marrowkeeper\\Saved");
  EXPECT_EQ(saved_dir_exists().value(), false);
  // Testing for the saved-data folder creates nothing.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "Marrowkeeper"));

  // This must come after the checks above: install_dir creates its folder, and with it the parent
  // whose absence was just tested.
  auto install = install_dir();
  ASSERT_TRUE(install) << install.error();
  EXPECT_EQ(install->native(), temp.path().native() + L"\\Marrowkeeper\\Game");
  EXPECT_TRUE(std::filesystem::is_directory(*install));
}

TEST(Folders, FailEverywhereWithoutLocalAppData) {
  // An unpaired surrogate counts the same as an unset variable, down to the error text.
  const std::vector<std::optional<std::wstring>> values = {std::nullopt,
                                                           std::wstring(1, wchar_t(0xDFFF))};
  for (const auto& value : values) {
    ScopedEnv local(L"LOCALAPPDATA", value);
    EXPECT_EQ(product_dir().error(), kNoFolder);
    EXPECT_EQ(install_dir().error(), kNoFolder);
    EXPECT_EQ(saved_dir().error(), kNoFolder);
    EXPECT_EQ(saved_dir_exists().error(), kNoFolder);
    EXPECT_EQ(clear_launcher_cache().error(), kNoFolder);
  }
}

TEST(Folders, InstallFolderThatCannotBeCreatedGivesTheSystemsText) {
  TempDir temp;
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  // A file occupies the name of the parent folder, so creating the Game folder beneath it must
  // fail.
  test::write_file(temp.path() / "Marrowkeeper", "a file in the way");
  auto folder = install_dir();
  ASSERT_FALSE(folder);
  // Windows ends its message texts with a line break, which must be trimmed before the error
  // number is added. A leading space would mean that the message itself was empty.
  EXPECT_NE(folder.error().find(" (os error "), std::string::npos) << folder.error();
  EXPECT_FALSE(folder.error().starts_with(" ")) << folder.error();
  EXPECT_EQ(folder.error().find_first_of("\r\n"), std::string::npos) << folder.error();
}

// Each case runs in a process of its own, so this is the run's first install_dir.
TEST(Folders, FirstInstallDirRemovesTheFormerInstallFolderOnly) {
  TempDir temp;
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  const auto product = temp.path() / "com.lumenharbor.marrowkeeper";
  const auto legacy = product / "game";
  test::write_file(legacy / "bin" / "game.exe", "x");
  test::write_file(legacy / "data" / "deep" / "pack.dat", "y");
  // Windows refuses to delete a read-only file, so the removal has to clear that attribute first,
  // here two levels down.
  test::set_read_only(legacy / "data" / "deep" / "pack.dat");
  test::write_file(product / "keep.txt", "z");

  ASSERT_TRUE(install_dir());
  EXPECT_FALSE(std::filesystem::exists(legacy));
  EXPECT_EQ(test::read_file(product / "keep.txt"), "z");

  // Once per run: a folder that appears later stays.
  test::write_file(legacy / "again.txt", "x");
  ASSERT_TRUE(install_dir());
  EXPECT_TRUE(std::filesystem::exists(legacy / "again.txt"));
}

TEST(SavedFolder, ClearingRemovesItAllThenReportsNothingToRemove) {
  TempDir temp;
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  const auto saved = temp.path() / "Marrowkeeper" / "Saved";
  test::write_file(saved / "profile" / "slot1.sav", "1");
  test::write_file(saved / "Config" / "Engine \u00e9.ini", "2");
  test::set_read_only(saved / "profile" / "slot1.sav");
  test::set_read_only(saved / "profile");

  EXPECT_EQ(saved_dir_exists().value(), true);
  auto cleared = clear_launcher_cache();
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(std::filesystem::exists(saved));
  // Only the Saved folder goes; its parent, which can hold the installed game too, stays.
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "Marrowkeeper"));
  EXPECT_EQ(clear_launcher_cache().error(), "No Saved folder to remove.");
}

TEST(SavedFolder, AFileNamedSavedIsNoFolderAndStays) {
  TempDir temp;
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  test::write_file(temp.path() / "Marrowkeeper" / "Saved", "not a folder");
  EXPECT_EQ(saved_dir_exists().value(), false);
  EXPECT_EQ(clear_launcher_cache().error(), "No Saved folder to remove.");
  // With no folder to delete, remove_saved_dir succeeds where clear_launcher_cache reports an
  // error. Neither may delete the file that bears the name.
  EXPECT_TRUE(remove_saved_dir());
  EXPECT_EQ(test::read_file(temp.path() / "Marrowkeeper" / "Saved"), "not a folder");
}

TEST(SavedFolder, AFileInUseFailsWithTheSystemsTextAndTheRestIsGone) {
  TempDir temp;
  ScopedEnv local(L"LOCALAPPDATA", temp.path().wstring());
  const auto saved = temp.path() / "Marrowkeeper" / "Saved";
  test::write_file(saved / "a" / "held.sav", "held");
  test::write_file(saved / "b" / "free.sav", "free");
  // Held open without delete sharing, as a running game holds its files.
  HANDLE held = ::CreateFileW((saved / "a" / "held.sav").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto cleared = clear_launcher_cache();
  ::CloseHandle(held);
  // The handle is closed before the first check of the result, as a failing ASSERT returns at once
  // and would leave the file locked.
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().starts_with("Failed to remove Saved folder: ")) << cleared.error();
  // 32 is the Windows code for a sharing violation.
  EXPECT_TRUE(cleared.error().ends_with(" (os error 32)")) << cleared.error();
  EXPECT_TRUE(std::filesystem::exists(saved / "a" / "held.sav"));
  // One file that cannot be deleted does not stop the removal: the sibling folder is gone although
  // the call as a whole failed.
  EXPECT_FALSE(std::filesystem::exists(saved / "b"));
}

}  // namespace
}  // namespace mk::game
