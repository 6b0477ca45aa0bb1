#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/installer.hpp"
#include "platform/program_install.hpp"
#include "support.hpp"

namespace mk::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(UpdaterInstaller, ClassifiesByContent) {
  const std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13);
  const struct {
    std::string head;
    std::optional<ReleaseKind> kind;
  } cases[] = {
      {"MZ\x90\x00", ReleaseKind::program},
      {compound, ReleaseKind::installer_package},
      {std::string("PK\x03\x04", 4), ReleaseKind::zip},
      {std::string("PK\x05\x06", 4), std::nullopt},  // an empty ZIP's end record
      {"#!/bin/sh", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.head), c.kind) << c.head;
}

// The test installer is argv_echo: it records the command line it was started
// with, so the passive switch and the staged file's place can be checked.
TEST(UpdaterInstaller, StartsAStagedProgramPassively) {
  TempDir temp;
  const std::filesystem::path echo_file = temp.path() / "echo.txt";
  ScopedEnv echo_env{L"MK_ECHO_FILE", echo_file.wstring()};
  const std::filesystem::path download = temp.path() / "release.download";
  std::filesystem::copy_file(test::program_folder() / "argv_echo.exe", download);

  auto staged = stage_installer(download, ReleaseKind::program);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_FALSE(std::filesystem::exists(download));
  EXPECT_EQ(staged->filename(), "marrowkeeper-setup.exe");
  EXPECT_NE(staged->parent_path(), temp.path());
  EXPECT_TRUE(staged->wstring().starts_with(std::filesystem::temp_directory_path().wstring()))
      << staged->string();

  auto started = start_installer(*staged, ReleaseKind::program);
  ASSERT_TRUE(started) << started.error();
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code error;
    if (std::filesystem::exists(echo_file, error)) {
      text = test::read_file(echo_file);
      if (text.ends_with("2:/P\n")) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The record's last field is the last argument: the passive switch, alone.
  EXPECT_TRUE(text.ends_with("\n2:/P\n")) << text;
  EXPECT_NE(text.find("marrowkeeper-setup.exe"), std::string::npos) << text;
  std::error_code ignored;
  std::filesystem::remove_all(staged->parent_path(), ignored);
}

TEST(UpdaterInstaller, TemporaryFoldersAreFreshAndTheProgramIsFound) {
  auto first = platform::make_private_temp_folder();
  auto second = platform::make_private_temp_folder();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  EXPECT_TRUE(std::filesystem::is_empty(*second));
  std::filesystem::remove(*first);
  std::filesystem::remove(*second);

  auto self = platform::running_executable();
  ASSERT_TRUE(self) << self.error();
  EXPECT_EQ(self->filename(), "mk_windows_tests.exe");
  EXPECT_TRUE(std::filesystem::exists(*self));
}

TEST(UpdaterInstaller, RefusesAZipAsAnInstaller) {
  TempDir temp;
  EXPECT_FALSE(start_installer(temp.path() / "x.zip", ReleaseKind::zip));
  EXPECT_FALSE(stage_installer(temp.path() / "x.zip", ReleaseKind::zip));
}

}  // namespace
}  // namespace mk::platform
