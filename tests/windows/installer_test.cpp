/*
 * Exercises the path from a downloaded release to a started installer: classifying bytes by their
 * first characters, starting a program, staging an installer and refusing unusable releases. The
 * real child program is argv_echo, which writes its command line to the file named by
 * MK_ECHO_FILE, so a test sees a start by that file appearing and a refusal by its absence. The
 * release tests build a file on disk with a separately computed hash, wrap both in a
 * DownloadedRelease and pass it to the updater. The environment variable has to be set before
 * anything is started, since the child inherits it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/installer.hpp"
#include "platform/program_install.hpp"
#include "support.hpp"
#include "support/zip_builder.hpp"
#include "updater/installer_stage.hpp"
#include "updater/update.hpp"

namespace mk::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(UpdaterInstaller, ClassifiesByContent) {
  // The length 13 is eight signature bytes plus the five characters of " rest", so the case has
  // content after the signature.
  const std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13);
  const struct {
    std::string head;
    std::optional<ReleaseKind> kind;
  } cases[] = {
      {std::string("MZ\x90\x00", 4), ReleaseKind::program},
      {compound, ReleaseKind::installer_package},
      {std::string("PK\x03\x04", 4), ReleaseKind::zip},
      {std::string("PK\x05\x06", 4), std::nullopt},  // an empty ZIP's end record
      {"#!/bin/sh", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.head), c.kind) << c.head;
}

// The test installer is argv_echo: it records the command line it was started with.
std::string wait_for_echo(const std::filesystem::path& echo_file, std::chrono::seconds patience) {
  // The steady clock keeps the deadline right even if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code error;
    if (std::filesystem::exists(echo_file, error)) {
      std::string text = test::read_file(echo_file);
      // A record ends with a newline, so text without one is taken as half written and read again
      // after the pause.
      if (text.ends_with("\n")) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Running out of patience gives an empty string, which fails the caller's check on the record's
  // ending.
  return {};
}

TEST(UpdaterInstaller, StartsAProgramPassively) {
  TempDir temp;
  const std::filesystem::path echo_file = temp.path() / "echo.txt";
  ScopedEnv echo_env{L"MK_ECHO_FILE", echo_file.wstring()};
  const std::filesystem::path setup = temp.path() / "marrowkeeper-setup.exe";
  // The copy gets the setup name so that the recorded command line can show which file was
  // started.
  std::filesystem::copy_file(test::program_folder() / "argv_echo.exe", setup);

  auto started = start_installer(setup, ReleaseKind::program);
  ASSERT_TRUE(started) << started.error();
  const std::string text = wait_for_echo(echo_file, std::chrono::seconds(60));
  // The record's last field is the last argument: the passive switch, alone.
  EXPECT_TRUE(text.ends_with("\n2:/P\n")) << text;
  EXPECT_NE(text.find("marrowkeeper-setup.exe"), std::string::npos) << text;
}

TEST(UpdaterInstaller, TemporaryFoldersAreFreshAndTheProgramIsFound) {
  auto first = platform::make_private_temp_folder();
  auto second = platform::make_private_temp_folder();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  EXPECT_TRUE(std::filesystem::is_empty(*second));
  // This remove deletes a folder only when it is empty, so the test clears up exactly what it
  // made.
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
  EXPECT_FALSE(installer_name(ReleaseKind::zip));
}

// A release as the updater keeps it once verified: in its own folder, with the hash of
// the bytes that were checked.
struct Verified {
  // Members are initialized in this order, and each path is built from the one before it; temp
  // must stay first.
  TempDir temp;
  std::filesystem::path folder = temp.path() / "download";
  std::filesystem::path file = folder / "release.download";

  explicit Verified(std::string_view bytes) {
    std::filesystem::create_directories(folder);
    test::write_file(file, bytes);
  }
  static updater::Hasher::Hash hash_of(std::string_view bytes) {
    updater::Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
  }
};

// Another program of the player's swaps the verified bytes before the install (the hold
// stops that on a real system; this is the check behind it): nothing is started.
TEST(UpdaterInstaller, ADownloadChangedAfterItsCheckIsNotStarted) {
  const std::string program = test::read_file(test::program_folder() / "argv_echo.exe");
  // The file holds eight bytes more than the program whose hash is handed over below, so the
  // recomputed hash cannot match.
  Verified verified(program + "tampered");
  const std::filesystem::path echo_file = verified.temp.path() / "echo.txt";
  ScopedEnv echo_env{L"MK_ECHO_FILE", echo_file.wstring()};
  updater::DownloadedRelease release(verified.folder, verified.file, Verified::hash_of(program));
  auto installed = updater::install_release(release, {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "the release was refused: the downloaded file changed after it was verified");
  // A missing file proves nothing at once: a child started by mistake gets half a second to write
  // its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(echo_file));
}

// What starts is written from the verified bytes into a folder of its own and held there:
// the program itself, or the one installer a ZIP holds, whatever its name in the ZIP.
TEST(UpdaterInstaller, TheInstallerIsStagedFromTheVerifiedBytesAndHeld) {
  const std::string program = test::read_file(test::program_folder() / "argv_echo.exe");
  // Eight signature bytes and the eight characters of " package" make the length 16.
  const std::string package("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package", 16);
  const struct {
    const char* name;
    std::string release;
    std::string installer;
    const char* file_name;
  } cases[] = {
      {"a program", program, program, "marrowkeeper-setup.exe"},
      {"a ZIP of a program",
       test::build_zip({{.name = "readme.txt", .plain = "read me"},
                        {.name = "Setup 1.2.exe",
                         .plain = program,
                         .data = test::raw_deflate(program),
                         .method = 8}}),
       program, "marrowkeeper-setup.exe"},
      {"a ZIP of a package", test::build_zip({{.name = "setup.msi", .plain = package}}), package,
       "marrowkeeper.msi"},
  };
  for (const auto& c : cases) {
    Verified verified(c.release);
    updater::DownloadedRelease release(verified.folder, verified.file,
                                       Verified::hash_of(c.release));
    // Declared outside the inner block so that the folder can still be looked up after the staged
    // installer is destroyed.
    std::filesystem::path folder;
    {
      auto staged = updater::stage_installer(release);
      ASSERT_TRUE(staged) << c.name << ": " << staged.error();
      folder = staged->file().parent_path();
      EXPECT_EQ(staged->file().filename(), c.file_name) << c.name;
      EXPECT_NE(folder, verified.folder) << c.name;
      EXPECT_TRUE(test::read_file(staged->file()) == c.installer) << c.name;
      // This open shares reading, writing and deleting, so a refusal comes from the sharing mode
      // of the handle already held on the file and not from this request.
      HANDLE writer = ::CreateFileW(staged->file().c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << c.name << ": the staged installer is not held";
      // If the open did succeed, the handle must be closed, or it could keep the folder from being
      // removed.
      if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    }
    // Not started: its folder goes with it.
    EXPECT_FALSE(std::filesystem::exists(folder)) << c.name;
  }
}

TEST(UpdaterInstaller, AZipMustHoldExactlyOneInstallerAtItsTop) {
  const std::string program = test::read_file(test::program_folder() / "argv_echo.exe");
  const std::string package("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package", 16);
  using Entries = std::vector<test::ZipEntryDef>;
  // The cases cover no installer, two at the top, one below a folder and one with a parent path;
  // all four must give the same error text.
  const struct {
    const char* name;
    Entries entries;
  } cases[] = {
      {"none", {{.name = "readme.txt", .plain = "read me"}}},
      {"two", {{.name = "setup.exe", .plain = program}, {.name = "setup.msi", .plain = package}}},
      {"only inside a folder", {{.name = "bin/setup.exe", .plain = program}}},
      {"a name that climbs out", {{.name = "../setup.exe", .plain = program}}},
  };
  for (const auto& c : cases) {
    const std::string zip = test::build_zip(c.entries);
    Verified verified(zip);
    updater::DownloadedRelease release(verified.folder, verified.file, Verified::hash_of(zip));
    // The hash matches the ZIP here, so the refusal comes from its entries and not from the check
    // for changed bytes.
    auto installed = updater::install_release(release, {});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), "the release ZIP does not hold exactly one installer") << c.name;
  }
}

}  // namespace
}  // namespace mk::platform
