/*
 * Runs the Windows file-system functions against real files and folders: deleting trees,
 * sequential writes, reads at offsets, renames that never replace, and folders whose access list
 * names a single user. Tests that touch the disk set up their scene in a TempDir, call the
 * function, then look at the disk again as well as at the returned value or error text. Failures
 * mostly go through expect_os_error, which ties the text to a Win32 code. Scenes the standard
 * library cannot build, such as junctions, handles with chosen share modes and folders with
 * another owner, come from small Win32 helpers, and access lists are read back into plain strings
 * for comparison. Link and access-list fixtures skip under Wine, and some cases also skip when the
 * process lacks the rights to set them up.
 */
#include <gtest/gtest.h>

#include "support.hpp"
// After support.hpp, which brings windows.h that these need.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"

namespace mk::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Passes when the text ends in one of the codes and a usable message stands before it. With {5},
// "Access is denied. (os error 5)" passes; a bare " (os error 5)" fails on the empty message.
// Callers list several codes when Windows may give either. A prefix such as "not a folder: " is
// accepted, since the message may start with anything but "Unknown error".
void expect_os_error(const std::string& text, std::initializer_list<int> codes,
                     const std::string& context) {
  bool matched = false;
  for (int code : codes) {
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    // The suffix holds the opening words too, so code 2 does not match a text that ends in "(os
    // error 32)".
    if (!text.ends_with(suffix)) continue;
    matched = true;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(message.empty()) << context;
    EXPECT_FALSE(message.starts_with("Unknown error")) << context << ": " << text;
    // FormatMessage ends its system texts with a line break by default, so a message passed on
    // untrimmed is caught here.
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

// DeleteFileW refuses a read-only file, so success here needs remove_tree to deal with that
// attribute at several depths, and on a folder as well as on files.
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
  // The neighbour's name begins with the whole name of the removed folder, so matching paths by
  // their leading text would wrongly take it too.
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
  // Windows answers 2 when the last part of a path is missing and 3 when a folder on the way is,
  // as in a search for missing\*. Both describe this case.
  expect_os_error(removed.error(), {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}, "missing");
}

TEST(RemoveTree, AFileInUseStaysAndIsReportedWhileTheRestGoes) {
  TempDir temp;
  const fs::path root = temp.path() / "tree";
  test::write_file(root / "held" / "open.dat", "held");
  test::write_file(root / "other" / "free.dat", "free");
  test::write_file(root / "z.dat", "free");
  // The share mode lacks FILE_SHARE_DELETE, so while this handle is open a delete of the file
  // fails with ERROR_SHARING_VIOLATION.
  HANDLE held = ::CreateFileW((root / "held" / "open.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto removed = remove_tree(root);
  ::CloseHandle(held);
  // The handle is closed before this check because a failed ASSERT returns from the test at once
  // and would otherwise leave it open.
  ASSERT_FALSE(removed);
  expect_os_error(removed.error(), {ERROR_SHARING_VIOLATION}, "held");
  EXPECT_TRUE(fs::exists(root / "held" / "open.dat"));
  // In name order "other" and "z.dat" come after "held", so a walk in that order that gave up at
  // the first failure would leave them behind.
  EXPECT_FALSE(fs::exists(root / "other"));
  EXPECT_FALSE(fs::exists(root / "z.dat"));
}

// A junction as Windows makes one (mklink /J): a mount-point reparse point
// holding the target's NT path.
bool make_junction(const fs::path& link, const fs::path& target) {
  // A mount point can be set only on an existing, empty folder, so the link starts out as an
  // ordinary one. If a later step fails, that plain folder stays and the result is false.
  fs::create_directory(link);
  // Backup semantics are what lets CreateFileW open a folder at all; the reparse flag makes the
  // handle mean the folder itself and not something it leads to.
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring print = fs::absolute(target).native();
  const std::wstring substitute = L"\\??\\" + print;
  const auto bytes = [](const std::wstring& s) { return static_cast<WORD>(s.size() * 2); };
  // Eight header bytes, four 16-bit name fields, then both names, each with a two-byte terminator.
  // For C:\t the print name takes 8 bytes and the substitute 16, so the buffer is 16 + 16 + 2 + 8
  // + 2 = 44 bytes. Starting from zeros supplies the terminators and the reserved field.
  std::vector<BYTE> buffer(16 + bytes(substitute) + 2 + bytes(print) + 2, 0);
  auto put16 = [&](std::size_t at, WORD value) { std::memcpy(&buffer[at], &value, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, 4);
  // The length leaves out the 8 header bytes: 36 for the 44-byte example.
  put16(4, static_cast<WORD>(buffer.size() - 8));  // data length
  put16(8, 0);                                     // substitute name offset
  put16(10, bytes(substitute));
  // Name offsets count from byte 16, where the names begin, and lengths leave out the terminators.
  // In the example the offset is 18, which is byte 34 of the buffer; the copy of the print name
  // below must land on that same byte.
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

// Returns false where links are not permitted, so that callers can skip or go on without one. The
// folder argument must match the target, because Windows fixes the kind of a symbolic link when it
// is made.
bool make_symlink(const fs::path& link, const fs::path& target, bool folder) {
  // Without developer mode or the privilege, symbolic links cannot be made at all.
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2 /* unprivileged */;
  // A relative target would be resolved from the link's own folder and not from the current one,
  // hence the absolute path.
  return ::CreateSymbolicLinkW(link.c_str(), fs::absolute(target).c_str(), flags) != 0;
}

// Keeps a folder and a file outside the tree to be removed, for links in the tree to point at. Had
// remove_tree followed a link, the "precious" contents would be gone, which is what the tests look
// for afterwards. A skip in SetUp keeps the test body from running.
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

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // order of declaration.
  TempDir temp;
  const fs::path outside = temp.path() / "outside";
  const fs::path outside_file = temp.path() / "outside.txt";
  const fs::path root = temp.path() / "Saved";
};

TEST_F(RemoveTreeLinks, JunctionsInsideAreRemovedAsLinks) {
  test::write_file(root / "sub" / "file.txt", "x");
  ASSERT_TRUE(make_junction(root / "sub" / "junction", outside));
  // Shows that the junction really leads outside before anything is deleted; with a dead link the
  // survival check at the end would prove nothing.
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
  // fs::exists on the path itself would follow a junction and report on its target. symlink_status
  // asks about the entry, so a junction left behind is seen.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(test::read_file(outside / "keep" / "precious.txt"), "precious");
}

TEST(OutputFile, CreatesTruncatesAndWritesEveryByte) {
  TempDir temp;
  const fs::path path = temp.path() / "Marrowkeeper \u00e9.zip.download";
  test::write_file(path, std::string(100'000, 'o'));
  std::string data;
  // Since 7 is odd, the low byte runs through all 256 values, among them NUL, CR and LF. Text-mode
  // translation or a stop at a zero byte would therefore show in the comparison.
  for (int i = 0; i < 300'000; ++i) data.push_back(static_cast<char>(i * 7));
  {
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write_all(data.data(), 65'536));
    // The remaining 234,464 bytes go in one call, so the second write must carry on where the
    // first ended. The empty write after it must succeed and add nothing.
    ASSERT_TRUE(file->write_all(data.data() + 65'536, data.size() - 65'536));
    ASSERT_TRUE(file->write_all(data.data(), 0));
    // The handle has to travel with the move: closing works through the new object, and the
    // destructor of the emptied one must do no harm when the block ends.
    OutputFile moved = std::move(*file);
    auto closed = moved.close();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(moved.close());  // a second close does nothing
  }
  EXPECT_EQ(test::read_file(path), data);
}

// A file given its length ahead has it while it is written, and ends as long as what was
// written: never with zeros after a shorter stream than announced, whether closed or dropped.
TEST(OutputFile, AFileSizedAheadEndsAsLongAsWhatWasWritten) {
  TempDir temp;
  struct Case {
    std::string name;
    std::uint64_t announced;
    std::size_t written;
    bool closed;  // by close(), else by the destructor
  };
  // The announced length is neither a minimum nor a limit: 300,000 announced with 4 written must
  // end at 4 bytes, and 10 announced with 70,000 written must end at 70,000.
  const std::vector<Case> cases = {
      {"as announced", 300'000, 300'000, true},
      {"shorter, closed", 300'000, 4, true},
      {"shorter, dropped", 300'000, 1000, false},
      {"nothing written", 4096, 0, true},
      {"longer", 10, 70'000, true},
  };
  std::string data;
  for (int i = 0; i < 300'000; ++i) data.push_back(static_cast<char>(i * 11 + 1));
  for (const Case& c : cases) {
    const fs::path path = temp.path() / (c.name + ".bin");
    {
      auto file = OutputFile::create(path, c.announced);
      ASSERT_TRUE(file) << c.name << ": " << file.error();
      // Checked before the first write, so the size seen here can come only from the announced
      // length.
      EXPECT_EQ(fs::file_size(path), c.announced) << c.name;
      ASSERT_TRUE(file->write_all(data.data(), c.written)) << c.name;
      if (c.closed) {
        auto closed = file->close();
        ASSERT_TRUE(closed) << c.name << ": " << closed.error();
      }
    }
    // Read after the inner block has ended, because in the dropped case it is the destructor that
    // must cut the file to length.
    EXPECT_EQ(test::read_file(path), data.substr(0, c.written)) << c.name;
  }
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
  // i * 13 alone repeats every 256 bytes. Adding i / 256 raises the byte by one from each such
  // stretch to the next, so a 4096-byte block taken from the neighbouring offset differs by 16
  // throughout and cannot pass as the right one.
  for (int i = 0; i < 1'000'000; ++i) data.push_back(static_cast<char>(i * 13 + i / 256));
  test::write_file(path, data);
  auto opened = InputFile::open(path);
  ASSERT_TRUE(opened) << opened.error();
  const InputFile file = std::move(*opened);
  EXPECT_EQ(file.size(), data.size());

  // Each thread reads the file in its own order; the offset goes with every call.
  const auto read_all = [&](std::size_t block, bool backwards) {
    std::string out(data.size(), '\0');
    // Rounds up so that the partial block at the end counts: 1,000,000 bytes in blocks of 4096
    // make 245, the last holding 576 bytes. Going backwards in blocks of 65537, the first read
    // starts at 983,055.
    const std::size_t blocks = (data.size() + block - 1) / block;
    for (std::size_t k = 0; k < blocks; ++k) {
      const std::size_t at = (backwards ? blocks - 1 - k : k) * block;
      std::size_t done = 0;
      // A read may return fewer bytes than asked, so the block is filled in as many calls as it
      // takes, each one continuing at the offset plus what is done.
      while (done < std::min(block, data.size() - at)) {
        auto n = file.read_at(at + done, out.data() + at + done,
                              std::min(block, data.size() - at) - done);
        // Zero bytes inside the file would make the loop spin for ever. The returned text cannot
        // equal the data, so the comparison after the threads have ended reports the failure.
        if (!n || *n == 0) return std::string("read failed");
        done += *n;
      }
    }
    return out;
  };
  std::string forwards, backwards;
  {
    // A jthread joins in its destructor, so the inner block ends only when both strings are
    // complete; they are declared outside it for that reason.
    std::jthread a([&] { forwards = read_all(4096, false); });
    std::jthread b([&] { backwards = read_all(65537, true); });
  }
  // A plain truth check keeps a mismatch from printing both million-byte strings.
  EXPECT_TRUE(forwards == data);
  EXPECT_TRUE(backwards == data);

  char tail[10] = {};
  // Ten bytes are asked for with four left, so the count is 4 and no error. A read that starts
  // beyond the end likewise succeeds, with a count of 0.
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

// What another program of the same player may do to a file the updater holds (held) or
// merely reads (open): read it always; write, rename or delete it only when not held.
TEST(InputFile, AHeldFileCanBeReadButNotWrittenRenamedOrDeleted) {
  TempDir temp;
  const fs::path path = temp.path() / "release.download";
  // Tries the four operations for real and reports which ones Windows allowed. The order matters:
  // a rename is undone so that the delete finds the file under its own name, and the delete comes
  // last because it uses the file up.
  const auto others = [&] {
    struct {
      bool read, write, rename, remove;
    } can{};
    // This reader does not share writing, so it would also be turned away if the InputFile had
    // been opened with write access.
    HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    can.read = reader != INVALID_HANDLE_VALUE;
    if (can.read) ::CloseHandle(reader);
    // The writer shares everything, so a refusal stems from the share mode of the handle already
    // open and not from its own.
    HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    can.write = writer != INVALID_HANDLE_VALUE;
    if (can.write) ::CloseHandle(writer);
    const fs::path aside = temp.path() / "aside";
    can.rename = ::MoveFileExW(path.c_str(), aside.c_str(), 0) != 0;
    if (can.rename) ::MoveFileExW(aside.c_str(), path.c_str(), 0);
    can.remove = ::DeleteFileW(path.c_str()) != 0;
    return can;
  };
  test::write_file(path, "signed bytes");
  {
    auto held = InputFile::hold(path);
    ASSERT_TRUE(held) << held.error();
    const auto can = others();
    EXPECT_TRUE(can.read);
    EXPECT_FALSE(can.write);
    EXPECT_FALSE(can.rename);
    EXPECT_FALSE(can.remove);
    // A second holder (the install's own look) is let in.
    EXPECT_TRUE(InputFile::hold(path));
  }
  {
    auto opened = InputFile::open(path);
    ASSERT_TRUE(opened) << opened.error();
    const auto can = others();
    EXPECT_TRUE(can.read);
    // Even a plain open keeps writers out, so the bytes cannot change while they are read; unlike
    // a hold, it lets the name be moved or deleted.
    EXPECT_FALSE(can.write);
    EXPECT_TRUE(can.rename);
    EXPECT_TRUE(can.remove);
  }
  // The delete inside the last block is complete once the opened handle has closed, so the file
  // has to be made afresh.
  test::write_file(path, "signed bytes");
  // With no handle open everything is allowed, which shows that the refusals above came from the
  // handles and not from the file's permissions.
  const auto can = others();
  EXPECT_TRUE(can.write && can.rename && can.remove);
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

  // A folder must be refused, not emptied. Windows answers DeleteFileW on a folder with
  // ERROR_ACCESS_DENIED, the code expected here.
  auto folder = remove_file(temp.path() / "folder");
  ASSERT_FALSE(folder);
  expect_os_error(folder.error(), {ERROR_ACCESS_DENIED}, "folder");
  EXPECT_TRUE(fs::exists(temp.path() / "folder" / "inside"));
}

// A name counts as taken in any letter case, by a file or a folder; a taken name
// leaves both files as they were.
TEST(RenameIfFree, MovesOnlyToANameNothingHasInAnyLetterCase) {
  TempDir temp;
  const fs::path staged = temp.path() / "staging" / "7";
  test::write_file(staged, "new");
  test::write_file(temp.path() / "Game" / "Data" / "Module.bin", "old");
  fs::create_directories(temp.path() / "Game" / "Maps");
  struct Case {
    const char* to;
    bool free;
  };
  // The first name clashes with the file Module.bin and the second with the folder Maps, both in
  // another letter case. The free name must come last, since that rename uses up the staged file.
  for (const Case& c : {Case{"Game/data/MODULE.BIN", false}, Case{"Game/MAPS", false},
                        Case{"Game/Data/module.bin.part", true}}) {
    SCOPED_TRACE(c.to);
    auto renamed = rename_if_free(staged, temp.path() / c.to);
    // A taken name is not an error: the call succeeds and its value is false. Only the value tells
    // the two outcomes apart.
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, c.free);
    EXPECT_EQ(fs::exists(staged), !c.free);
    EXPECT_EQ(test::read_file(temp.path() / "Game" / "Data" / "Module.bin"), "old");
  }
  EXPECT_EQ(test::read_file(temp.path() / "Game" / "Data" / "module.bin.part"), "new");

  // The last case moved the staged file away, so it is now the source that is missing.
  auto missing = rename_if_free(staged, temp.path() / "Game" / "other.bin");
  ASSERT_FALSE(missing);
  expect_os_error(missing.error(), {ERROR_FILE_NOT_FOUND}, "missing");
}

// A SID as its string form, which failure messages can show.
std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return "(none)";
  std::string out;
  // The string form of a SID is plain ASCII, such as S-1-5-18, so narrowing it one character at a
  // time loses nothing.
  for (const wchar_t* c = text; *c != L'\0'; ++c) out.push_back(static_cast<char>(*c));
  ::LocalFree(text);
  return out;
}

// TokenUser or TokenOwner of this process.
std::string token_sid(TOKEN_INFORMATION_CLASS kind) {
  // Failures come back as bracketed words, which can never equal a real SID, so a comparison with
  // one fails instead of passing by accident.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "(no token)";
  // The SID follows the structure and varies in length. The first query, without a buffer, fails
  // but reports the size needed; the second fills the buffer.
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<std::byte> info(size);
  const BOOL read = ::GetTokenInformation(token, kind, info.data(), size, &size);
  ::CloseHandle(token);
  if (!read) return "(unreadable)";
  // The SID pointer leads into the buffer, so it is turned into text before the buffer goes.
  // Anything but TokenUser is read as a TOKEN_OWNER, so pass only those two kinds.
  return sid_text(kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                    : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner);
}

// Builds expected and actual entries in one format, so lists compare as strings. Type 0, flags 3
// and mask 0x1F01FF for Everyone give "type 0 flags 0x3 mask 0x1f01ff S-1-1-0". The casts to int
// matter, because a BYTE would print as a character.
std::string entry_text(BYTE type, BYTE flags, ACCESS_MASK mask, const std::string& sid) {
  std::ostringstream text;
  text << "type " << int{type} << " flags 0x" << std::hex << int{flags} << " mask 0x" << mask << " "
       << sid;
  return text.str();
}

// A file's or folder's security as the system reads it back.
struct AccessList {
  std::string owner;
  // Set when the DACL is cut off from its parent, so entries given to the parent folder do not
  // flow into it.
  bool is_protected = false;
  // Kept in the order of the DACL, so comparing two lists compares their order as well.
  std::vector<std::string> entries;
};

AccessList read_access(const fs::path& path) {
  AccessList list;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Owner and DACL point into the one descriptor allocated here. They are valid only until it is
  // freed at the end and must not be freed on their own.
  if (const DWORD code = ::GetNamedSecurityInfoW(
          path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &owner, nullptr, &dacl, nullptr, &descriptor)) {
    list.owner = "(unreadable: error " + std::to_string(code) + ")";
    return list;
  }
  list.owner = sid_text(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  list.is_protected = (control & SE_DACL_PROTECTED) != 0;
  // A null DACL leaves the list empty, just as one without entries does.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) break;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    // Allow and deny entries share one layout; others are named by type alone.
    const bool plain =
        header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE;
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    list.entries.push_back(entry_text(header->AceType, header->AceFlags, plain ? ace->Mask : 0,
                                      plain ? sid_text(const_cast<DWORD*>(&ace->SidStart)) : ""));
  }
  ::LocalFree(descriptor);
  return list;
}

// Sets what an SDDL text gives: its owner, and its DACL as it is (protected or not).
bool set_security(const fs::path& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return false;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  // Only the parts named here are changed, so an SDDL text without "O:" leaves the owner alone.
  // Protection has to be asked for by flag, because the call below receives the bare DACL and not
  // the control bits of the descriptor.
  SECURITY_INFORMATION what = 0;
  if (owner != nullptr) what |= OWNER_SECURITY_INFORMATION;
  if (present) {
    what |= DACL_SECURITY_INFORMATION |
            ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
  }
  const DWORD code = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                             what, owner, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return code == ERROR_SUCCESS;
}

// Changes the token of the whole process, not just of this call, so a caller that turns a
// privilege on must turn it off again.
bool set_privilege(const wchar_t* name, bool enabled) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
  // AdjustTokenPrivileges returns success even when the token does not hold the privilege, and
  // only the last error tells. It must be read straight after that call, before CloseHandle can
  // change it.
  const bool done = ::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
                    ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                    ::GetLastError() == ERROR_SUCCESS;  // not ERROR_NOT_ALL_ASSIGNED
  ::CloseHandle(token);
  return done;
}

const std::string kEveryone = "S-1-1-0";
// Files and subfolders both inherit the entry. The value is 1 | 2 = 3.
const BYTE kPassedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const int kReparsePointEncountered = 4395;  // winerror.h's; mingw-w64's lacks it

TEST(OwnerOnlyFolder, IsMadeWithItsParentsAndStaysUsableWhenMadeAgain) {
  TempDir temp;
  const fs::path folder = temp.path() / "Local" / "Marrowkeeper \u00e9" / "webview";
  auto made = make_owner_only_folder(folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(folder));
  // The user can still make, write and read what goes inside, at any depth.
  test::write_file(folder / "Default" / "Network" / "Cookies", "session");
  auto again = make_owner_only_folder(folder);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(test::read_file(folder / "Default" / "Network" / "Cookies"), "session");
}

TEST(OwnerOnlyFolder, RefusesAFileAndAPathThroughOne) {
  TempDir temp;
  const fs::path file = temp.path() / "webview";
  test::write_file(file, "not a folder");
  // The text is the reason, then the system's message, then the code, so its start and its end are
  // checked separately.
  auto refused = make_owner_only_folder(file);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("not a folder: ")) << refused.error();
  expect_os_error(refused.error(), {ERROR_DIRECTORY}, "a file");

  auto through = make_owner_only_folder(file / "Default");
  ASSERT_FALSE(through);
  EXPECT_EQ(test::read_file(file), "not a folder");
}

// Compares access lists as the system stores them. The user's SID is read from the process token,
// and the single full-access entry expected on a finished folder is built from it, so the user
// member must stay declared before user_only.
class OwnerOnlyFolderAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::running_under_wine()) {
      GTEST_SKIP() << "Wine 8 keeps no access lists: it turns a DACL into Unix mode bits and "
                      "reads back one rebuilt from them (SYSTEM, the user, Everyone; never "
                      "protected), and keeps no owner it is given; these cases run on Windows";
    }
  }

  TempDir temp;
  const fs::path folder = temp.path() / "Local" / "webview";
  const std::string user = token_sid(TokenUser);
  const std::string user_only =
      entry_text(ACCESS_ALLOWED_ACE_TYPE, kPassedOn, FILE_ALL_ACCESS, user);
};

TEST_F(OwnerOnlyFolderAccess, ANewFolderGrantsOnlyThisUserAndPassesThatOn) {
  auto made = make_owner_only_folder(folder);
  ASSERT_TRUE(made) << made.error();
  const AccessList list = read_access(folder);
  // The user, not an elevated token's Administrators group.
  EXPECT_EQ(list.owner, user);
  EXPECT_TRUE(list.is_protected);
  EXPECT_EQ(list.entries, std::vector<std::string>{user_only});

  test::write_file(folder / "Default" / "Cookies", "session");
  // A folder keeps the pass-on flags of an inherited entry and gains INHERITED_ACE, 0x3 | 0x10 =
  // 0x13. A file has nothing to pass on, so it keeps 0x10 alone.
  const std::vector<std::pair<fs::path, BYTE>> inside = {
      {folder / "Default", kPassedOn | INHERITED_ACE},
      {folder / "Default" / "Cookies", INHERITED_ACE}};
  for (const auto& [path, flags] : inside) {
    EXPECT_EQ(
        read_access(path).entries,
        std::vector<std::string>{entry_text(ACCESS_ALLOWED_ACE_TYPE, flags, FILE_ALL_ACCESS, user)})
        << path.filename().string();
  }
}

TEST_F(OwnerOnlyFolderAccess, AWiderFolderIsNarrowedWithWhatIsAlreadyInside) {
  fs::create_directories(folder);
  ASSERT_TRUE(set_security(folder, L"D:P(A;OICI;FA;;;WD)"));  // Everyone, passed on
  test::write_file(folder / "Default" / "Cookies", "session");
  // Makes sure that the wide entry really reached the file inside; otherwise its absence later
  // would say nothing about the narrowing.
  ASSERT_EQ(read_access(folder / "Default" / "Cookies").entries,
            std::vector<std::string>{
                entry_text(ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, FILE_ALL_ACCESS, kEveryone)});

  auto made = make_owner_only_folder(folder);
  ASSERT_TRUE(made) << made.error();
  const AccessList list = read_access(folder);
  EXPECT_TRUE(list.is_protected);
  EXPECT_EQ(list.entries, std::vector<std::string>{user_only});
  // What was inside loses what it inherited from the wider list.
  for (const fs::path& path : {folder / "Default", folder / "Default" / "Cookies"}) {
    const AccessList below = read_access(path);
    const std::string name = path.filename().string();
    // The loop below would pass on an empty list, so the list must first be shown to hold
    // something.
    EXPECT_FALSE(below.entries.empty()) << name;
    for (const std::string& entry : below.entries) {
      EXPECT_TRUE(entry.ends_with(" " + user)) << name << ": " << entry;
    }
  }
  EXPECT_EQ(test::read_file(folder / "Default" / "Cookies"), "session");
}

// LocalSystem's folders: one that lets everyone change its access list, and one
// that lets everyone only read it, as a folder another user left in a shared
// place usually does.
TEST_F(OwnerOnlyFolderAccess, AFolderOwnedBySomeoneElseIsRefusedAndLeftAsItWas) {
  const std::string system = "S-1-5-18";
  if (token_sid(TokenUser) == system || token_sid(TokenOwner) == system) {
    GTEST_SKIP() << "this runs as LocalSystem, the other owner these cases need";
  }
  // Everyone may change the first folder, so merely trying to set its list would succeed, and the
  // refusal has to come from looking at the owner. On the second the change itself is denied. Both
  // must end in the same error.
  const std::vector<std::pair<std::string, const wchar_t*>> cases = {
      {"changeable", L"O:SYD:P(A;OICI;FA;;;WD)"},
      {"readable", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FR;;;WD)"}};
  for (const auto& [name, sddl] : cases) {
    const fs::path path = folder / name;
    fs::create_directories(path);
    // Giving away a folder takes the restore privilege, which only an elevated
    // administrator holds; it is dropped again so as not to open the folder anyway.
    const bool given = set_privilege(SE_RESTORE_NAME, true) && set_security(path, sddl);
    // Runs whether or not the folder was given away, since the privilege may have been enabled and
    // the change of owner still have failed.
    set_privilege(SE_RESTORE_NAME, false);
    if (!given || read_access(path).owner != system) {
      GTEST_SKIP() << "giving a folder another owner takes an elevated administrator";
    }
    const AccessList before = read_access(path);

    auto refused = make_owner_only_folder(path);
    ASSERT_FALSE(refused) << name;
    EXPECT_TRUE(refused.error().starts_with("owned by another user: "))
        << name << ": " << refused.error();
    expect_os_error(refused.error(), {ERROR_ACCESS_DENIED}, name);
    // The refusal must come before any change to the list, even on the folder where everyone is
    // allowed to make one.
    EXPECT_EQ(read_access(path).entries, before.entries) << name;
  }
}

class OwnerOnlyFolderLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::running_under_wine()) {
      GTEST_SKIP() << "Wine cannot make symbolic links or junctions (its calls report success "
                      "and make none); these cases run on Windows";
    }
    fs::create_directories(target / "Default");
  }

  TempDir temp;
  const fs::path target = temp.path() / "elsewhere";
};

TEST_F(OwnerOnlyFolderLinks, AJunctionOrLinkIsRefusedAndWhatItLeadsToLeftAlone) {
  // The junction is required, while the symbolic link joins the list only where the process may
  // create one, so the test still runs without that right.
  std::vector<fs::path> links = {temp.path() / "junction"};
  ASSERT_TRUE(make_junction(links[0], target));
  if (make_symlink(temp.path() / "link", target, true)) links.push_back(temp.path() / "link");
  // Taken from the target, not from the link: a call that followed the link would put a protected,
  // single-user list on the target, and the comparison below would show it.
  const AccessList before = read_access(target);
  for (const fs::path& link : links) {
    const std::string name = link.filename().string();
    auto refused = make_owner_only_folder(link);
    ASSERT_FALSE(refused) << name;
    EXPECT_TRUE(refused.error().starts_with("a junction or symbolic link, not a folder: "))
        << refused.error();
    expect_os_error(refused.error(), {kReparsePointEncountered}, name);
    const AccessList after = read_access(target);
    EXPECT_EQ(after.entries, before.entries) << name;
    EXPECT_EQ(after.is_protected, before.is_protected) << name;
  }
  EXPECT_TRUE(fs::is_directory(target / "Default"));
}

}  // namespace
}  // namespace mk::platform
