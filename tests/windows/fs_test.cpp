#include <gtest/gtest.h>

#include "support.hpp"
// After support.hpp, which brings windows.h that winioctl.h needs.
#include <winioctl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/fs.hpp"

namespace mk::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void expect_os_error(const std::string& text, std::initializer_list<int> codes,
                     const std::string& context) {
  bool matched = false;
  for (int code : codes) {
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    if (!text.ends_with(suffix)) continue;
    matched = true;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(message.empty()) << context;
    EXPECT_FALSE(message.starts_with("Unknown error")) << context << ": " << text;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << context << ": " << text;
  }
  EXPECT_TRUE(matched) << context << ": " << text;
}

TEST(OsErrorText, SystemCodesReadAsTheSystemsOneLineMessage) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                   ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    expect_os_error(os_error_text({code, std::system_category()}), {code},
                    "code " + std::to_string(code));
  }
  // A code the system has no text for still says which it was.
  EXPECT_EQ(os_error_text({0x3FFFFFF, std::system_category()}),
            "Unknown error 67108863 (os error 67108863)");
  // The C runtime's errno values keep their own category's text.
  EXPECT_EQ(os_error_text({ENOENT, std::generic_category()}),
            std::string(std::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ")");
}

TEST(RemoveTree, RemovesNestedReadOnlyAndHiddenEntriesAndTheFolderItself) {
  TempDir temp;
  const fs::path root = temp.path() / "Saved";
  test::write_file(root / "top.txt", "1");
  test::write_file(root / "a" / "b" / "c" / "deep.bin", std::string(70'000, 'x'));
  test::write_file(root / "ro" / "locked.sav", "2");
  test::write_file(root / "\u65e5\u672c \u00e9" / "n\u00e4me.txt", "3");
  fs::create_directories(root / "empty" / "folders");
  test::set_read_only(root / "ro" / "locked.sav");
  test::set_read_only(root / "ro");
  test::set_read_only(root / "top.txt");
  ::SetFileAttributesW((root / "a" / "b" / "c" / "deep.bin").c_str(), FILE_ATTRIBUTE_HIDDEN);
  test::write_file(temp.path() / "Saved2" / "neighbour.txt", "stays");

  auto removed = remove_tree(root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(test::read_file(temp.path() / "Saved2" / "neighbour.txt"), "stays");
}

TEST(RemoveTree, AMissingFolderFailsWithTheSystemsText) {
  TempDir temp;
  auto removed = remove_tree(temp.path() / "missing");
  ASSERT_FALSE(removed);
  expect_os_error(removed.error(), {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}, "missing");
}

TEST(RemoveTree, AFileInUseStaysAndIsReportedWhileTheRestGoes) {
  TempDir temp;
  const fs::path root = temp.path() / "tree";
  test::write_file(root / "held" / "open.dat", "held");
  test::write_file(root / "other" / "free.dat", "free");
  test::write_file(root / "z.dat", "free");
  HANDLE held = ::CreateFileW((root / "held" / "open.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto removed = remove_tree(root);
  ::CloseHandle(held);
  ASSERT_FALSE(removed);
  expect_os_error(removed.error(), {ERROR_SHARING_VIOLATION}, "held");
  EXPECT_TRUE(fs::exists(root / "held" / "open.dat"));
  EXPECT_FALSE(fs::exists(root / "other"));
  EXPECT_FALSE(fs::exists(root / "z.dat"));
}

// A junction as Windows makes one (mklink /J): a mount-point reparse point
// holding the target's NT path.
bool make_junction(const fs::path& link, const fs::path& target) {
  fs::create_directory(link);
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring print = fs::absolute(target).native();
  const std::wstring substitute = L"\\??\\" + print;
  const auto bytes = [](const std::wstring& s) { return static_cast<WORD>(s.size() * 2); };
  std::vector<BYTE> buffer(16 + bytes(substitute) + 2 + bytes(print) + 2, 0);
  auto put16 = [&](std::size_t at, WORD value) { std::memcpy(&buffer[at], &value, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, 4);
  put16(4, static_cast<WORD>(buffer.size() - 8));  // data length
  put16(8, 0);                                     // substitute name offset
  put16(10, bytes(substitute));
  put16(12, static_cast<WORD>(bytes(substitute) + 2));  // print name offset
  put16(14, bytes(print));
  std::memcpy(&buffer[16], substitute.c_str(), bytes(substitute));
  std::memcpy(&buffer[16 + bytes(substitute) + 2], print.c_str(), bytes(print));
  DWORD returned = 0;
  const BOOL ok =
      ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  return ok;
}

bool make_symlink(const fs::path& link, const fs::path& target, bool folder) {
  // Without developer mode or the privilege, symbolic links cannot be made at all.
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2 /* unprivileged */;
  return ::CreateSymbolicLinkW(link.c_str(), fs::absolute(target).c_str(), flags) != 0;
}

class RemoveTreeLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::running_under_wine()) {
      GTEST_SKIP() << "Wine cannot make symbolic links or junctions (its calls report success "
                      "and make none); these cases run on Windows";
    }
    test::write_file(outside / "keep" / "precious.txt", "precious");
    test::write_file(outside_file, "precious too");
  }

  TempDir temp;
  const fs::path outside = temp.path() / "outside";
  const fs::path outside_file = temp.path() / "outside.txt";
  const fs::path root = temp.path() / "Saved";
};

TEST_F(RemoveTreeLinks, JunctionsInsideAreRemovedAsLinks) {
  test::write_file(root / "sub" / "file.txt", "x");
  ASSERT_TRUE(make_junction(root / "sub" / "junction", outside));
  ASSERT_TRUE(fs::exists(root / "sub" / "junction" / "keep" / "precious.txt"));
  auto removed = remove_tree(root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(test::read_file(outside / "keep" / "precious.txt"), "precious");
}

TEST_F(RemoveTreeLinks, SymbolicLinksInsideAreRemovedAsLinks) {
  fs::create_directories(root);
  if (!make_symlink(root / "folder link", outside, true) ||
      !make_symlink(root / "file link.txt", outside_file, false)) {
    GTEST_SKIP() << "symbolic links need developer mode or the privilege to create them";
  }
  test::set_read_only(root / "file link.txt");
  auto removed = remove_tree(root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(test::read_file(outside / "keep" / "precious.txt"), "precious");
  EXPECT_EQ(test::read_file(outside_file), "precious too");
}

TEST_F(RemoveTreeLinks, AFolderThatIsItselfAJunctionIsRemovedAsALink) {
  ASSERT_TRUE(make_junction(root, outside));
  auto removed = remove_tree(root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(test::read_file(outside / "keep" / "precious.txt"), "precious");
}

TEST(OutputFile, CreatesTruncatesAndWritesEveryByte) {
  TempDir temp;
  const fs::path path = temp.path() / "Marrowkeeper \u00e9.zip.download";
  test::write_file(path, std::string(100'000, 'o'));
  std::string data;
  for (int i = 0; i < 300'000; ++i) data.push_back(static_cast<char>(i * 7));
  {
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write_all(data.data(), 65'536));
    ASSERT_TRUE(file->write_all(data.data() + 65'536, data.size() - 65'536));
    ASSERT_TRUE(file->write_all(data.data(), 0));
    OutputFile moved = std::move(*file);
    auto closed = moved.close();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(moved.close());  // a second close does nothing
  }
  EXPECT_EQ(test::read_file(path), data);
}

TEST(OutputFile, FailuresCarryTheSystemsText) {
  TempDir temp;
  fs::create_directories(temp.path() / "a folder");
  struct Case {
    std::string name;
    fs::path path;
    std::initializer_list<int> codes;
  };
  const std::vector<Case> cases = {
      {"missing folder", temp.path() / "missing" / "f.bin", {ERROR_PATH_NOT_FOUND}},
      {"a folder", temp.path() / "a folder", {ERROR_ACCESS_DENIED}},
  };
  for (const Case& c : cases) {
    auto file = OutputFile::create(c.path);
    ASSERT_FALSE(file) << c.name;
    expect_os_error(file.error(), c.codes, c.name);
  }
}

TEST(InputFile, ReadsAtOffsetsFromSeveralThreadsAndStopsAtTheEnd) {
  TempDir temp;
  const fs::path path = temp.path() / "Marrowkeeper \u00e9.zip";
  std::string data;
  for (int i = 0; i < 1'000'000; ++i) data.push_back(static_cast<char>(i * 13 + i / 256));
  test::write_file(path, data);
  auto opened = InputFile::open(path);
  ASSERT_TRUE(opened) << opened.error();
  const InputFile file = std::move(*opened);
  EXPECT_EQ(file.size(), data.size());

  // Each thread reads the file in its own order; the offset goes with every call.
  const auto read_all = [&](std::size_t block, bool backwards) {
    std::string out(data.size(), '\0');
    const std::size_t blocks = (data.size() + block - 1) / block;
    for (std::size_t k = 0; k < blocks; ++k) {
      const std::size_t at = (backwards ? blocks - 1 - k : k) * block;
      std::size_t done = 0;
      while (done < std::min(block, data.size() - at)) {
        auto n = file.read_at(at + done, out.data() + at + done,
                              std::min(block, data.size() - at) - done);
        if (!n || *n == 0) return std::string("read failed");
        done += *n;
      }
    }
    return out;
  };
  std::string forwards, backwards;
  {
    std::jthread a([&] { forwards = read_all(4096, false); });
    std::jthread b([&] { backwards = read_all(65537, true); });
  }
  EXPECT_TRUE(forwards == data);
  EXPECT_TRUE(backwards == data);

  char tail[10] = {};
  auto short_read = file.read_at(data.size() - 4, tail, sizeof tail);
  ASSERT_TRUE(short_read) << short_read.error();
  EXPECT_EQ(*short_read, 4u);
  auto past = file.read_at(data.size() + 100, tail, sizeof tail);
  ASSERT_TRUE(past) << past.error();
  EXPECT_EQ(*past, 0u);
}

TEST(InputFile, FailuresCarryTheSystemsText) {
  TempDir temp;
  fs::create_directories(temp.path() / "a folder");
  auto missing = InputFile::open(temp.path() / "Marrowkeeper.zip");
  ASSERT_FALSE(missing);
  expect_os_error(missing.error(), {ERROR_FILE_NOT_FOUND}, "missing");
  auto folder = InputFile::open(temp.path() / "a folder");
  ASSERT_FALSE(folder);
  expect_os_error(folder.error(), {ERROR_ACCESS_DENIED}, "folder");
}

TEST(RemoveFile, RemovesAFileAndNothingElse) {
  TempDir temp;
  test::write_file(temp.path() / "Marrowkeeper.zip", "zip");
  fs::create_directories(temp.path() / "folder" / "inside");
  auto removed = remove_file(temp.path() / "Marrowkeeper.zip");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(temp.path() / "Marrowkeeper.zip"));

  auto missing = remove_file(temp.path() / "Marrowkeeper.zip");
  ASSERT_FALSE(missing);
  expect_os_error(missing.error(), {ERROR_FILE_NOT_FOUND}, "missing");

  auto folder = remove_file(temp.path() / "folder");
  ASSERT_FALSE(folder);
  expect_os_error(folder.error(), {ERROR_ACCESS_DENIED}, "folder");
  EXPECT_TRUE(fs::exists(temp.path() / "folder" / "inside"));
}

}  // namespace
}  // namespace mk::platform
