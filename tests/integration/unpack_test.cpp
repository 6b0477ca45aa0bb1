// Parallel extraction must leave exactly what writing the entries one by one leaves.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "archive/unpack.hpp"
#include "base/result.hpp"
#include "platform/fs.hpp"
#include "support/helpers.hpp"
#include "support/zip_bomb.hpp"
#include "support/zip_builder.hpp"

namespace mk::archive {
namespace {

namespace fs = std::filesystem;
using test::zeros_entry;
using test::ZipEntryDef;
using test::zstd_zeros;

using test::random_bytes;
using test::text_bytes;

ZipEntryDef stored(std::string name, std::string plain) {
  ZipEntryDef e;
  e.name = std::move(name);
  e.plain = std::move(plain);
  return e;
}
ZipEntryDef deflated(std::string name, std::string plain) {
  ZipEntryDef e = stored(std::move(name), std::move(plain));
  e.method = 8;
  e.data = test::raw_deflate(e.plain);
  return e;
}

// XZ with an 8 MiB dictionary.
ZipEntryDef xz(std::string name, std::string plain) {
  ZipEntryDef e = stored(std::move(name), std::move(plain));
  e.method = 95;
  e.data = test::xz_stream(e.plain);
  return e;
}

// Every file and folder below `root` with its contents ("/" for folders).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(item.path(), root).generic_string();
    out[key] = item.is_directory() ? "/" : test::read_file(item.path());
  }
  return out;
}

// The names whose presence or contents differ, for a readable failure.
std::string differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& want) {
  std::string out;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end())
      out += " missing:" + name;
    else if (it->second != bytes)
      out += " differs:" + name;
  }
  for (const auto& [name, bytes] : got) {
    if (!want.contains(name)) out += " extra:" + name;
  }
  return out;
}

struct Variant {
  const char* what;
  UnpackOptions options;
};

// Parallel runs, with room for every decoder and with entries redone one at a time.
const std::vector<Variant> kParallel = {
    {"two workers", {.workers = 2}},
    {"three workers", {.workers = 3}},
    {"small decoder bound", {.workers = 2, .parallel_decoder_memory = 64 << 10}},
};

class ExtractParallelTest : public ::testing::Test {
 protected:
  // Unpacks `entries` into a fresh folder holding `before`; returns the result and tree.
  std::pair<Result<>, std::map<std::string, std::string>> unpack(
      const std::vector<ZipEntryDef>& entries, const UnpackOptions& options,
      const std::map<std::string, std::string>& before = {}) {
    const fs::path folder = temp.path() / ("out" + std::to_string(runs++));
    fs::create_directories(folder);
    for (const auto& [name, bytes] : before) {
      fs::create_directories((folder / name).parent_path());
      test::write_file(folder / name, bytes);
    }
    const fs::path archive = temp.path() / "a.zip";
    test::write_file(archive, test::build_zip(entries));
    auto result = unpack_archive(archive, folder, options);
    return {std::move(result), tree(folder)};
  }
  test::TempDir temp;
  int runs = 0;
};

TEST_F(ExtractParallelTest, WritesWhatOneByOneWrites) {
  std::vector<ZipEntryDef> entries = {
      deflated("Marrowkeeper.exe", random_bytes(3 << 20, 1)),  // beyond the memory limit: staged
      stored("data/", ""),
      deflated("data/a.json", text_bytes(70000, 2)),
      stored("data/empty.bin", ""),
      deflated("data/maps/big.map", text_bytes(5 << 20, 3)),
      stored("../escape.txt", "outside"),
      stored("/abs.txt", "outside"),
      stored("sub/../dots.txt", "dots"),
      deflated("data/a.json", text_bytes(1000, 4)),  // the later of two equal names wins
      stored("saved/", ""),
  };
  for (int i = 0; i < 40; ++i) {
    entries.push_back(
        deflated("data/small/" + std::to_string(i), text_bytes(100 + i * 997, 10 + i)));
  }
  const std::map<std::string, std::string> before = {{"data/maps/big.map", "old"},
                                                     {"keep.txt", "mine"}};
  auto [one_result, one_tree] = unpack(entries, {.workers = 1}, before);
  ASSERT_TRUE(one_result) << one_result.error();
  EXPECT_EQ(one_tree.at("data/a.json"), text_bytes(1000, 4));
  EXPECT_EQ(one_tree.at("dots.txt"), "dots");
  EXPECT_EQ(one_tree.count("escape.txt") + one_tree.count("abs.txt"), 0u);
  for (const Variant& v : kParallel) {
    SCOPED_TRACE(v.what);
    auto [result, written] = unpack(entries, v.options, before);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(differences(written, one_tree), "");  // also: no staging folder is left behind
  }
}

// Entries whose decoder may fill more than a parallel decoder is allowed (here, entries just
// over 1 MiB with an 8 MiB dictionary) are decoded again alone; the outcome is still that
// of the plain order.
TEST_F(ExtractParallelTest, EntriesBeyondTheParallelDecoderBoundAreDecodedAlone) {
  std::vector<ZipEntryDef> entries;
  for (int i = 0; i < 6; ++i) {
    entries.push_back(
        xz("packs/" + std::to_string(i) + ".pak", text_bytes((1 << 20) + 1 + i, 20 + i)));
    entries.push_back(deflated("text/" + std::to_string(i) + ".txt", text_bytes(50000, 30 + i)));
  }
  auto [one_result, one_tree] = unpack(entries, {.workers = 1});
  ASSERT_TRUE(one_result) << one_result.error();
  ASSERT_EQ(one_tree.size(), entries.size() + 2);  // and their two folders
  for (std::uint64_t limit : {std::uint64_t{1} << 20, std::uint64_t{64} << 20}) {
    SCOPED_TRACE(limit);
    auto [result, written] = unpack(entries, {.workers = 2, .parallel_decoder_memory = limit});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(differences(written, one_tree), "");
  }
}

TEST_F(ExtractParallelTest, FirstFailureInOrderWinsAndNothingIsTouched) {
  ZipEntryDef bad_crc = deflated("b/bad.bin", text_bytes(4 << 20, 21));
  bad_crc.crc = 0x12345678;
  ZipEntryDef truncated = deflated("b/cut.bin", text_bytes(300000, 22));
  truncated.data.resize(truncated.data.size() / 2);
  ZipEntryDef unsupported = stored("b/odd.bin", "odd");
  unsupported.method = 99;
  ZipEntryDef encrypted = stored("b/secret.bin", "secret");
  encrypted.flags = 1;

  struct Case {
    const char* what;
    std::vector<ZipEntryDef> entries;
    std::string error;
  };
  const auto good = [](int i) {
    return deflated("a/good" + std::to_string(i), text_bytes(50000 + i * 40000, 30 + i));
  };
  const std::vector<Case> cases = {
      // The slow failure comes first; the quick one after it must not be the one reported.
      {"checksum before method",
       {good(0), deflated("a/large", random_bytes(3 << 20, 5)), bad_crc, unsupported, good(1)},
       "Invalid checksum"},
      {"method before checksum",
       {good(0), unsupported, bad_crc, good(1)},
       "unsupported Zip archive: Compression method not supported"},
      {"cut data among good ones", {good(0), good(1), truncated, good(2), good(3), encrypted}, ""},
      {"encrypted late",
       {good(0), good(1), good(2), good(3), encrypted, good(4)},
       "unsupported Zip archive: Password required to decrypt file"},
  };
  const std::map<std::string, std::string> before = {{"a/good1", "old 1"}, {"a/good4", "old 4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [one_result, one_tree] = unpack(c.entries, {.workers = 1}, before);
    ASSERT_FALSE(one_result);
    if (!c.error.empty()) {
      EXPECT_EQ(one_result.error(), c.error);
    }
    // Not even the good entries before the failing one: the installed files stay as they were.
    std::map<std::string, std::string> unchanged = before;
    unchanged["a"] = "/";
    EXPECT_EQ(differences(one_tree, unchanged), "");
    for (const Variant& v : kParallel) {
      SCOPED_TRACE(v.what);
      auto [result, written] = unpack(c.entries, v.options, before);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), one_result.error());
      EXPECT_EQ(differences(written, one_tree), "");
    }
  }
}

// A file where the install has a folder, or a folder where it has a file, is found before
// anything moves: the executable earlier in the archive is not replaced either.
TEST_F(ExtractParallelTest, ClashesWithTheInstallChangeNothing) {
  const std::map<std::string, std::string> before = {
      {"Marrowkeeper.exe", "MZ old"}, {"data/maps/a.map", "map"}, {"saved", "a file"}};
  struct Case {
    const char* what;
    std::vector<ZipEntryDef> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"file over a folder",
       {deflated("Marrowkeeper.exe", text_bytes(9000, 1)), stored("data", "now a file")},
       "Is a directory (os error 21)"},
      {"folder entry over a file",
       {deflated("Marrowkeeper.exe", text_bytes(9000, 1)), stored("saved/", "")},
       "File exists (os error 17)"},
      {"file below a file",
       {deflated("Marrowkeeper.exe", text_bytes(9000, 1)), stored("saved/slot1", "x")},
       "Not a directory (os error 20)"},
      {"a clash inside the archive",
       {deflated("Marrowkeeper.exe", text_bytes(9000, 1)), stored("new/x", "1"),
        stored("new", "2")},
       "Is a directory (os error 21)"},
      {"a damaged entry before the clash wins",
       {[] {
          ZipEntryDef bad = deflated("Marrowkeeper.exe", text_bytes(9000, 1));
          bad.crc = 1;
          return bad;
        }(),
        stored("data", "now a file")},
       "Invalid checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Variant& v : kParallel) {
      SCOPED_TRACE(v.what);
      auto [result, written] = unpack(c.entries, v.options, before);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      std::map<std::string, std::string> unchanged = before;
      unchanged["data"] = unchanged["data/maps"] = "/";
      EXPECT_EQ(differences(written, unchanged), "");
    }
  }
}

// A staging folder that an interrupted unpack left in the install folder goes with the
// next unpack; a folder of the player's that merely looks alike stays.
// A failure while files move into place (a file in use, a full disk: injected here)
// puts back every file replaced so far and removes what was added, so that the install
// and its record agree.
TEST_F(ExtractParallelTest, AFailureHalfwayThroughTheMovePutsEverythingBack) {
  const fs::path folder = temp.path() / "Game";
  test::write_file(folder / "A.txt", "old a");
  test::write_file(folder / "Marrowkeeper.exe", "MZ v1");
  test::write_file(folder / "data" / "kept.bin", "kept");
  const fs::path archive = temp.path() / "next.zip";
  test::write_file(archive, test::build_zip({{.name = "A.txt", .plain = "new a"},
                                             {.name = "B.txt", .plain = "new b"},
                                             {.name = "data/new/x.bin", .plain = "x"},
                                             {.name = "data/kept.bin", .plain = "changed"},
                                             {.name = "Marrowkeeper.exe", .plain = "MZ v2"}}));
  for (int fail_at = 0; fail_at < 5; ++fail_at) {
    SCOPED_TRACE(fail_at);
    UnpackOptions options;
    std::atomic<int> moves{0};  // files move on two threads
    options.before_move = [&](const fs::path&) -> Result<> {
      if (moves++ == fail_at) return failure("No space left on device (os error 28)");
      return {};
    };
    auto result = unpack_archive(archive, folder, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No space left on device (os error 28)");
    EXPECT_EQ(test::read_file(folder / "A.txt"), "old a");
    EXPECT_EQ(test::read_file(folder / "Marrowkeeper.exe"), "MZ v1");
    EXPECT_EQ(test::read_file(folder / "data" / "kept.bin"), "kept");
    EXPECT_FALSE(fs::exists(folder / "B.txt"));
    EXPECT_FALSE(fs::exists(folder / "data" / "new"));
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(folder)) {
      left.push_back(item.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A.txt", "Marrowkeeper.exe", "data"}));
  }
  // Without a failure the same archive goes in whole.
  ASSERT_TRUE(unpack_archive(archive, folder, {}));
  EXPECT_EQ(test::read_file(folder / "Marrowkeeper.exe"), "MZ v2");
  EXPECT_EQ(test::read_file(folder / "data" / "kept.bin"), "changed");
}

// An exception in a mover (a std::bad_alloc, a filesystem_error; thrown here by the hook)
// ends no thread and skips no undo: it is that file's failure, and the install is put back
// exactly as it was, whichever file it hit and on whichever thread.
TEST_F(ExtractParallelTest, AnExceptionWhileMovingPutsEverythingBack) {
  const fs::path folder = temp.path() / "Game";
  test::write_file(folder / "A.txt", "old a");
  test::write_file(folder / "Marrowkeeper.exe", "MZ v1");
  test::write_file(folder / "data" / "kept.bin", "kept");
  const auto before = tree(folder);
  const fs::path archive = temp.path() / "next.zip";
  test::write_file(archive, test::build_zip({{.name = "A.txt", .plain = "new a"},
                                             {.name = "B.txt", .plain = "new b"},
                                             {.name = "data/new/x.bin", .plain = "x"},
                                             {.name = "data/kept.bin", .plain = "changed"},
                                             {.name = "Marrowkeeper.exe", .plain = "MZ v2"}}));
  struct Thrown {
    const char* what;
    std::function<void(const fs::path&)> raise;
    std::function<std::string(const fs::path&)> text;
  };
  const std::vector<Thrown> kinds = {
      {"out of memory", [](const fs::path&) { throw std::bad_alloc(); },
       [](const fs::path&) { return std::string("Out of memory"); }},
      {"a file system error",
       [](const fs::path& target) {
         throw fs::filesystem_error("cannot rename", target,
                                    std::make_error_code(std::errc::io_error));
       },
       [](const fs::path& target) {
         return std::string(fs::filesystem_error("cannot rename", target,
                                                 std::make_error_code(std::errc::io_error))
                                .what());
       }},
  };
  for (const Thrown& kind : kinds) {
    SCOPED_TRACE(kind.what);
    for (unsigned workers : {1u, 2u}) {
      SCOPED_TRACE(workers);
      for (std::string name :
           {"A.txt", "B.txt", "data/new/x.bin", "data/kept.bin", "Marrowkeeper.exe"}) {
        SCOPED_TRACE(name);
        UnpackOptions options{.workers = workers};
        options.before_move = [&](const fs::path& target) -> Result<> {
          if (target == folder / name) kind.raise(target);
          return {};
        };
        auto result = unpack_archive(archive, folder, options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Unexpected error while moving " + name +
                                      " into place: " + kind.text(folder / name));
        EXPECT_EQ(differences(tree(folder), before), "");  // no staged file left either
      }
    }
  }
}

// An overlap bomb is refused before anything is written: no staged file, nothing in place.
TEST_F(ExtractParallelTest, AnArchiveOfOverlappingEntriesWritesNothing) {
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("part" + std::to_string(i) + ".bin");
  const fs::path archive = temp.path() / "bomb.zip";
  test::write_file(archive, test::overlapping_zip(names, std::string(1 << 20, 'x')));
  const fs::path folder = temp.path() / "Game";
  fs::create_directories(folder);
  test::write_file(folder / "kept.txt", "old");
  auto result = unpack_archive(archive, folder, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid ZIP archive: overlapping entries (part0.bin)");
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(folder)) {
    left.push_back(item.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
}

TEST_F(ExtractParallelTest, TheNextUnpackRemovesAnInterruptedOnesStaging) {
  const fs::path folder = temp.path() / "install";
  const fs::path left = folder / ".incoming-0123456789abcdef";
  test::write_file(left / "7", std::string(1000, 'x'));
  test::write_file(folder / ".incoming-notes.txt", "a file, not ours");
  test::write_file(folder / ".incoming-maps" / "a.map", "a folder, not ours");
  const fs::path archive = temp.path() / "a.zip";
  test::write_file(archive, test::build_zip({stored("a.txt", "a")}));
  auto result = unpack_archive(archive, folder, {.workers = 2});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(differences(tree(folder), {{"a.txt", "a"},
                                       {".incoming-notes.txt", "a file, not ours"},
                                       {".incoming-maps", "/"},
                                       {".incoming-maps/a.map", "a folder, not ours"}}),
            "");
}

// A file system of its own, small enough to fill: a tmpfs of 256 MiB (mounting needs root).
class SmallVolumeTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

  void SetUp() override {
    volume = temp.path() / "volume";
    fs::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs at " << volume << ": " << std::strerror(errno)
                   << " (the test needs root, or CAP_SYS_ADMIN)";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(volume.c_str(), MNT_DETACH);
  }

  std::uint64_t free_bytes() const {
    struct statvfs figures {};
    EXPECT_EQ(::statvfs(volume.c_str(), &figures), 0);
    return std::uint64_t{figures.f_bavail} * figures.f_frsize;
  }

  test::TempDir temp;
  fs::path volume;
  bool mounted = false;
};

// The query the refusal rests on gives the volume's own figures: its size as mounted, and
// free space that shrinks by what a file takes. A folder that is not there is the
// system's failure.
TEST_F(SmallVolumeTest, TheFreeSpaceQueryGivesTheVolumesOwnFigures) {
  auto space = platform::disk_space(volume);
  ASSERT_TRUE(space) << space.error();
  EXPECT_EQ(space->total, 256 * kMiB);
  EXPECT_EQ(space->available, free_bytes());
  test::write_file(volume / "filler.bin", std::string(8 * kMiB, 'x'));
  auto fuller = platform::disk_space(volume);
  ASSERT_TRUE(fuller) << fuller.error();
  EXPECT_EQ(space->available - fuller->available, 8 * kMiB);
  auto missing = platform::disk_space(volume / "no such folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The recorded sizes are known before anything is written: an archive whose files would
// not fit, with 64 MiB kept free, is refused before a byte of it is written, whether one
// entry is too large or several are together; nothing stays behind. An entry whose data
// holds more than its recorded size is stopped there by the reader.
TEST_F(SmallVolumeTest, AnArchiveThatWouldFillTheDiskIsRefusedBeforeItWrites) {
  const test::Zeros big = zstd_zeros(512 * kMiB);
  const test::Zeros pack = zstd_zeros(80 * kMiB);
  const test::Zeros half = zstd_zeros(112 * kMiB);
  const test::Zeros fits = zstd_zeros(64 * kMiB);
  struct Case {
    const char* what;
    std::vector<ZipEntryDef> entries;
    bool first_install = false;  // no install folder yet
    std::string error;           // how the failure's text starts
  };
  const std::vector<Case> cases = {
      {"one entry larger than the volume, on a first install",
       {stored("Marrowkeeper.exe", "MZ v2"), zeros_entry("data/big.pak", big)},
       true,
       "Not enough disk space: the archive needs 513 MB and 256 MB are free (64 MB must stay "
       "free)."},
      {"entries that fit one by one but not together",
       {zeros_entry("a.pak", pack), zeros_entry("b.pak", pack), zeros_entry("c.pak", pack),
        zeros_entry("d.pak", pack)},
       false,
       "Not enough disk space: the archive needs 320 MB and "},
      {"fits the volume but not what must stay free",
       {zeros_entry("a.pak", half), zeros_entry("b.pak", half)},
       false,
       "Not enough disk space: the archive needs 224 MB and "},
      {"data beyond its recorded size",
       {stored("Marrowkeeper.exe", "MZ v2"), zeros_entry("data/big.pak", big, kMiB)},
       false,
       "invalid Zip archive: entry is larger than its recorded size"},
  };
  const fs::path folder = volume / "Game";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    if (!c.first_install) {
      test::write_file(folder / "Marrowkeeper.exe", "MZ v1");
      test::write_file(folder / "data" / "kept.bin", "kept");
    }
    const auto before = c.first_install ? std::map<std::string, std::string>{} : tree(folder);
    const std::uint64_t free_before = free_bytes();
    const fs::path archive = temp.path() / "bomb.zip";
    test::write_file(archive, test::build_zip(c.entries));
    auto result = unpack_archive(archive, folder, {.workers = 2});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    if (c.first_install) {
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_EQ(differences(tree(folder), before), "");  // no staging folder either
    }
    EXPECT_EQ(free_bytes(), free_before);
  }
  // What fits with room to spare goes in.
  fs::remove_all(folder);
  const fs::path archive = temp.path() / "fits.zip";
  test::write_file(archive,
                   test::build_zip({zeros_entry("a.pak", fits), zeros_entry("b.pak", fits)}));
  auto result = unpack_archive(archive, folder, {.workers = 2});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fs::file_size(folder / "a.pak"), 64 * kMiB);
  EXPECT_EQ(fs::file_size(folder / "b.pak"), 64 * kMiB);
}

}  // namespace
}  // namespace mk::archive
