// Which name reaches which file is the file system's to say: its short 8.3 names take
// whatever form the volume gives them (wine hashes them, "MARR~OMN.EXE"; Windows counts,
// then hashes), and names too long for the volume may be cut. An archive may not reach a
// file or folder under any name but its own, and no two entries may land on one file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/unpack.hpp"
#include "support.hpp"
#include "support/zip_writer.hpp"

namespace mk::test {
namespace {

// The short name the volume gives an existing file or folder, or its own name when it
// gives none.
std::string short_name(const fs::path& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return path.filename().string();
  return fs::path(std::wstring(buffer, length)).filename().string();
}

fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::u8string name = fs::relative(item.path(), folder).generic_u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::ranges::sort(names);
  return names;
}

class UnpackNames : public ::testing::Test {
 protected:
  fs::path folder() const { return temp.path() / "Game"; }
  Result<> unpack(const ZipWriter& zip) {
    const fs::path archive = temp.path() / "client.zip";
    write_file(archive, zip.bytes());
    return archive::unpack_archive(archive, folder());
  }
  TempDir temp;
};

TEST_F(UnpackNames, AnExistingFileOrFolderIsNotReachedUnderItsShortName) {
  write_file(folder() / "Marrowkeeper.exe", "MZ v1");
  write_file(folder() / "LongFolderName" / "x.txt", "x");
  const std::string exe_alias = short_name(folder() / "Marrowkeeper.exe");
  const std::string folder_alias = short_name(folder() / "LongFolderName");
  if (exe_alias == "Marrowkeeper.exe" || folder_alias == "LongFolderName") {
    GTEST_SKIP() << "this volume makes no short names";
  }
  const std::vector<std::string> before = tree(folder());
  struct Case {
    const char* what;
    ZipWriter zip;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"the program's short name alone", ZipWriter().add(exe_alias, "MZ evil").add("A.txt", "a"),
       exe_alias},
      {"the real name and the short name",
       ZipWriter().add("Marrowkeeper.exe", "MZ v2").add(exe_alias, "MZ evil"), exe_alias},
      {"a file at a folder's short name", ZipWriter().add(folder_alias, "file"), folder_alias},
      {"a file below a folder's short name", ZipWriter().add(folder_alias + "/y.txt", "y"),
       folder_alias},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto done = unpack(c.zip);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "The archive's entry " + c.refused +
                                " reaches a file or folder already there under another name.");
    EXPECT_EQ(read_file(folder() / "Marrowkeeper.exe"), "MZ v1");
    EXPECT_EQ(read_file(folder() / "LongFolderName" / "x.txt"), "x");
    EXPECT_EQ(tree(folder()), before);
  }
  // The names themselves, in any letter case, are the files they name.
  ASSERT_TRUE(
      unpack(ZipWriter().add("MARROWKEEPER.EXE", "MZ v2").add("longfoldername/x.txt", "x2")));
  EXPECT_EQ(read_file(folder() / "Marrowkeeper.exe"), "MZ v2");
  EXPECT_EQ(read_file(folder() / "LongFolderName" / "x.txt"), "x2");
}

// The short name the volume would give a long name in a folder of its own: made there once
// to ask.
std::string future_short_name(const fs::path& scratch, const std::string& name, bool folder) {
  fs::create_directories(scratch);
  const fs::path made = scratch / name;
  if (folder) {
    fs::create_directories(made);
  } else {
    write_file(made, "");
  }
  std::string alias = short_name(made);
  fs::remove_all(scratch);
  return alias;
}

TEST_F(UnpackNames, NoTwoEntriesLandOnOneFileOrFolder) {
  const fs::path scratch = temp.path() / "scratch";
  const std::string exe_alias = future_short_name(scratch, "Marrowkeeper.exe", false);
  const std::string folder_alias = future_short_name(scratch, "LongFolderName", true);
  if (exe_alias == "Marrowkeeper.exe" || folder_alias == "LongFolderName") {
    GTEST_SKIP() << "this volume makes no short names";
  }
  // On a first install and over one that has neither name yet.
  for (const bool first_install : {true, false}) {
    struct Case {
      const char* what;
      ZipWriter zip;
    };
    const std::vector<Case> cases = {
        {"the program, then its short name",
         ZipWriter().add("Marrowkeeper.exe", "MZ v2").add(exe_alias, "MZ evil")},
        {"the short name, then the program",
         ZipWriter().add(exe_alias, "MZ evil").add("Marrowkeeper.exe", "MZ v2")},
        {"a folder, then a file at its short name",
         ZipWriter().add("LongFolderName/x.txt", "x").add(folder_alias, "file")},
        {"a folder, then a file below its short name",
         ZipWriter().add("LongFolderName/x.txt", "x").add(folder_alias + "/y.txt", "y")},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (first_install ? ", first install" : ", over a client"));
      fs::remove_all(folder());
      if (!first_install) write_file(folder() / "other.txt", "old");
      const std::vector<std::string> before =
          first_install ? std::vector<std::string>{} : tree(folder());
      const auto done = unpack(c.zip);
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().starts_with(
          "The archive's entries reach one file or folder under two names"))
          << done.error();
      EXPECT_EQ(fs::exists(folder()) ? tree(folder()) : std::vector<std::string>{}, before);
    }
  }
}

// A name longer than the volume takes is refused, not cut short onto another's file: wine
// cuts a name at 255 UTF-8 bytes, NTFS takes 255 UTF-16 units.
TEST_F(UnpackNames, ANameLongerThanTheVolumeTakesIsRefused) {
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += "\xc3\xa9";  // é, 200 bytes of UTF-8
  stem += std::string(60, 'a');
  constexpr std::uint16_t kUtf8Name = 0x0800;  // the entry names itself in UTF-8
  const std::string first = stem + "1.bin";
  const std::string second = stem + "2.bin";
  write_file(folder() / "Marrowkeeper.exe", "MZ v1");
  const auto done = unpack(ZipWriter()
                               .add(first, "one", kUtf8Name)
                               .add(second, "two", kUtf8Name)
                               .add("Marrowkeeper.exe", "MZ v2"));
  if (running_under_wine()) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "The archive's entry " + first + " has a name longer than the file system takes.");
    EXPECT_EQ(read_file(folder() / "Marrowkeeper.exe"), "MZ v1");
    EXPECT_EQ(tree(folder()), std::vector<std::string>{"Marrowkeeper.exe"});
  } else {
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(folder() / utf8_path(first)), "one");
    EXPECT_EQ(read_file(folder() / utf8_path(second)), "two");
  }
}

}  // namespace
}  // namespace mk::test
