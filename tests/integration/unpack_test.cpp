// Parallel extraction must leave exactly what writing the entries one by one leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/unpack.hpp"
#include "base/result.hpp"
#include "support/helpers.hpp"
#include "support/zip_builder.hpp"

namespace mk::archive {
namespace {

namespace fs = std::filesystem;
using test::ZipEntryDef;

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

}  // namespace
}  // namespace mk::archive
