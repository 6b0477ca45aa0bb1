// A volume small enough to fill: a tmpfs that small-drive.sh mounts and gives a drive
// letter in the wine prefix, named by MK_SMALL_DRIVE, its size in MK_SMALL_DRIVE_BYTES.
// An ordinary run of this program has neither, and these cases skip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "archive/unpack.hpp"
#include "platform/fs.hpp"
#include "support.hpp"
#include "support/zip_bomb.hpp"
#include "support/zip_builder.hpp"

namespace mk {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Every file and folder below `root` with its contents ("/" for folders).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(item.path(), root).generic_string();
    out[key] = item.is_directory() ? "/" : test::read_file(item.path());
  }
  return out;
}

class SmallDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* drive = std::getenv("MK_SMALL_DRIVE");
    const char* bytes = std::getenv("MK_SMALL_DRIVE_BYTES");
    if (drive == nullptr || bytes == nullptr) {
      GTEST_SKIP() << "no small drive named: small-drive.sh runs these (ctest -R small_drive)";
    }
    root = fs::path(std::string(drive) + "\\");
    size = std::stoull(bytes);
  }
  void TearDown() override {
    if (root.empty()) return;
    std::error_code ignored;
    fs::remove_all(root / "Game", ignored);
    fs::remove(root / "filler.bin", ignored);
  }

  std::uint64_t available() {
    auto space = platform::disk_space(root);
    EXPECT_TRUE(space) << space.error();
    return space ? space->available : 0;
  }

  fs::path root;
  std::uint64_t size = 0;
};

// The query gives the volume's own figures: its size as mounted, and free space that
// shrinks by what a file takes. A folder that is not there is the system's failure.
TEST_F(SmallDrive, TheFreeSpaceIsTheVolumesOwnFigure) {
  auto space = platform::disk_space(root);
  ASSERT_TRUE(space) << space.error();
  EXPECT_EQ(space->total, size);
  EXPECT_LE(space->available, space->total);
  EXPECT_GT(space->available, size - kMiB);
  test::write_file(root / "filler.bin", std::string(8 * kMiB, 'x'));
  EXPECT_EQ(space->available - available(), 8 * kMiB);

  auto missing = platform::disk_space(root / "no such folder");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 3)") ||
              missing.error().ends_with("(os error 2)"))
      << missing.error();
}

// An archive whose recorded sizes would fill the drive is refused before it writes: the
// install stays as it was and the drive keeps its free space; one that fits with 64 MiB
// to spare goes in.
TEST_F(SmallDrive, AnArchiveThatWouldFillItIsRefusedBeforeItWrites) {
  const fs::path folder = root / "Game";
  test::write_file(folder / "Marrowkeeper.exe", "MZ v1");
  test::write_file(folder / "data" / "kept.bin", "kept");
  const auto before = tree(folder);
  const std::uint64_t free_before = available();

  test::TempDir temp;
  const fs::path bomb = temp.path() / "bomb.zip";
  test::write_file(
      bomb, test::build_zip({{.name = "Marrowkeeper.exe", .plain = "MZ v2"},
                             test::zeros_entry("data/big.pak", test::zstd_zeros(512 * kMiB))}));
  auto refused = archive::unpack_archive(bomb, folder);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Not enough disk space: the archive needs 513 MB and "))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" MB are free (64 MB must stay free).")) << refused.error();
  EXPECT_EQ(tree(folder), before);  // no staging folder either
  EXPECT_EQ(available(), free_before);

  const fs::path fits = temp.path() / "fits.zip";
  test::write_file(
      fits, test::build_zip({test::zeros_entry("data/big.pak", test::zstd_zeros(16 * kMiB))}));
  auto done = archive::unpack_archive(fits, folder);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(fs::file_size(folder / "data" / "big.pak"), 16 * kMiB);
}

}  // namespace
}  // namespace mk
