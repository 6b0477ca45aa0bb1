/*
 * Checks the facts gathered about the machine against values obtained in a second way. The adapter
 * tests lay out a small copy of the kernel's card folder and an ID database in a temporary
 * directory, so their results are fixed. The tests of the running machine take a real snapshot and
 * compare it with helpers that ask the kernel and the processor directly; the GPU part of the
 * expected result depends on whether the machine has a card.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/posix/drm_adapters.hpp"
#include "platform/system_facts.hpp"
#include "support/helpers.hpp"
#include "support/stderr_capture.hpp"
#include "system_info/gpu.hpp"
#include "system_info/labels.hpp"
#include "system_info/specs.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace mk::platform {
namespace {

namespace fs = std::filesystem;

// A trimmed copy of the PCI ID database, with the parts a reader must step over:
// comments, subsystem lines and the device-class section at the end.
constexpr std::string_view kPciIds =
    "# List of PCI ID's\n"
    "#\tcomment 1002\n"
    "\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "\t\t1002 0e3a  Radeon RX 6900 XT\n"
    "\t\t1002 73bf  Wrong: a subsystem line\n"
    "10de  \n"
    "\t2684 \n"
    "8086  Intel Corporation\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "15ad  VMware\n"
    "\t0405  SVGA II Adapter\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n"
    "1234  Wrong: past the vendor list\n"
    "\t1111  Wrong\n";

// An empty argument leaves its file out, but the device folder is still made. Each value ends in a
// newline, as in sysfs, so the code under test must strip it before it looks up an id.
void make_card(const fs::path& drm, std::string_view name, std::string_view vendor,
               std::string_view device, std::string_view vram = {}) {
  const fs::path dir = drm / name / "device";
  fs::create_directories(dir);
  if (!vendor.empty()) test::write_file(dir / "vendor", std::string(vendor) + "\n");
  if (!device.empty()) test::write_file(dir / "device", std::string(device) + "\n");
  if (!vram.empty()) test::write_file(dir / "mem_info_vram_total", std::string(vram) + "\n");
}

TEST(DrmAdapters, ListsCardsInOrderWithDatabaseNamesAndDriverMemory) {
  test::TempDir dir;
  const fs::path drm = dir.path() / "drm";
  const fs::path ids = dir.path() / "pci.ids";
  test::write_file(ids, kPciIds);
  // Made out of order. The rows must follow the card number, so card10 comes last, where plain
  // text order would put it right after card1.
  make_card(drm, "card10", "0x15ad", "0x0405");
  make_card(drm, "card0", "0x1002", "0x73bf", "17163091968");
  make_card(drm, "card2", "0x8086", "0x3e92");
  make_card(drm, "card1", "", "");  // not a PCI device
  // This id stands in the database only after the device-class section, so a search that ran past
  // the vendor list would return the wrong name.
  make_card(drm, "card3", "0x1234", "0x1111");
  // The vendor is listed but the device is not: the vendor keeps its name and only the device
  // falls back to its id.
  make_card(drm, "card4", "0x8086", "0x9999");
  make_card(drm, "card5", "0x10de", "0x2684");       // entries without a name
  make_card(drm, "card0-DP-1", "0x8086", "0x3e92");  // a connector, not a card
  make_card(drm, "renderD128", "0x8086", "0x3e92");
  make_card(drm, "card", "0x8086", "0x3e92");
  test::write_file(drm / "version", "drm 1.1.0 20060810\n");

  auto rows = list_drm_adapters(drm, ids);
  ASSERT_TRUE(rows) << rows.error();
  // Rows for card0 to card5, then card10. card1 keeps its place with neither name nor memory,
  // while the connector, the render node, the name without a number and the plain file give no
  // row.
  const std::vector<VideoController> expected = {
      {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
       17163091968},
      {std::nullopt, std::nullopt},
      {"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", std::nullopt},
      {"Vendor 1234 Device 1111", std::nullopt},
      {"Intel Corporation Device 9999", std::nullopt},
      {"Vendor 10de Device 2684", std::nullopt},
      {"VMware SVGA II Adapter", std::nullopt},
  };
  EXPECT_EQ(*rows, expected);
  // card0 is the only row with a memory figure, and a missing figure counts as 0, so it wins.
  EXPECT_EQ(system_info::choose_adapter_name(*rows), expected[0].name);

  // Without the database the ids stand in for the names.
  auto bare = list_drm_adapters(drm, dir.path() / "missing.ids");
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)[0].name, "Vendor 1002 Device 73bf");
  EXPECT_EQ((*bare)[0].adapter_ram, 17163091968u);
}

TEST(DrmAdapters, NoClassFolderIsNoCardsAndAnUnreadableOneIsAFailure) {
  test::TempDir dir;
  auto none = list_drm_adapters(dir.path() / "absent", dir.path() / "pci.ids");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A regular file in place of the folder makes the listing fail whatever rights the test runs
  // with.
  test::write_file(dir.path() / "file", "x");
  auto failed = list_drm_adapters(dir.path() / "file", dir.path() / "pci.ids");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with((dir.path() / "file").string() + " query failed: "))
      << failed.error();
}

// What the kernel says, read the plain way.
std::uint64_t meminfo_total_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (in >> key) {
    if (key == "MemTotal:") {
      in >> kib;
      // The file counts in units of 1024 bytes, so 16384 there means 16777216 bytes.
      return kib * 1024;
    }
    // Skips the value and unit of this line, so that the next word read is a key again.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

#if defined(__x86_64__) || defined(__i386__)
// The brand string straight from the processor: leaves 0x80000002 to 0x80000004.
std::optional<std::string> processor_brand() {
  std::string brand;
  // Each leaf fills four registers with four characters each, so three leaves give 48 bytes, NUL
  // padding included.
  for (unsigned leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(leaf, &a, &b, &c, &d)) return std::nullopt;
    for (unsigned reg : {a, b, c, d}) {
      // The lowest byte comes first: 0x65746E49 gives I, n, t, e.
      for (int i = 0; i < 4; ++i) brand.push_back(static_cast<char>((reg >> (8 * i)) & 0xFF));
    }
  }
  // If no NUL is found, find gives npos and substr keeps the whole string.
  return brand.substr(0, brand.find('\0'));
}
#else
// The kernel's model name where there is no CPUID.
std::optional<std::string> processor_brand() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("model name")) return line.substr(line.find(':') + 1);
  }
  return std::nullopt;
}
#endif

// f_blocks counts in units of f_frsize, which can differ from f_bsize. The cast widens the count
// before the multiplication, so a narrower type cannot cut the product. A failed call gives 0,
// which the snapshot test rules out with its own check.
std::uint64_t root_capacity() {
  struct statvfs root {};
  if (statvfs("/", &root) != 0) return 0;
  return static_cast<std::uint64_t>(root.f_blocks) * root.f_frsize;
}

bool has_drm_card() {
  std::error_code error;
  // With an error_code a missing folder gives an empty range and no exception, so such a machine
  // counts as having no card.
  for (const auto& entry : fs::directory_iterator("/sys/class/drm", error)) {
    // The whole name must match, so a connector such as card0-DP-1 does not count.
    if (std::regex_match(entry.path().filename().string(), std::regex("card[0-9]+"))) return true;
  }
  return false;
}

TEST(ThisMachine, SnapshotAgreesWithTheKernel) {
  const SystemSnapshot snapshot = take_system_snapshot();

  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  // totalram counts units of mem_unit bytes, so the raw field alone would be too small wherever
  // the unit is larger than one byte.
  EXPECT_EQ(snapshot.memory_total_bytes, std::uint64_t{info.totalram} * info.mem_unit);
  EXPECT_EQ(snapshot.memory_total_bytes, meminfo_total_bytes());

  ASSERT_FALSE(snapshot.disks.empty());
  // The root file system goes under the Windows drive name, the one system_disk_bytes() prefers,
  // and stands first. The volumes after it keep their own mount paths.
  EXPECT_EQ(snapshot.disks[0].mount_path, "C:\\");
  EXPECT_EQ(snapshot.disks[0].capacity_bytes, root_capacity());
  EXPECT_GT(root_capacity(), 0u);
  for (std::size_t i = 1; i < snapshot.disks.size(); ++i) {
    const DiskVolume& disk = snapshot.disks[i];
    // The root is already the first entry, so it must not appear again under its own path.
    EXPECT_TRUE(disk.mount_path.starts_with("/") && disk.mount_path != "/") << disk.mount_path;
    struct statvfs info {};
    ASSERT_EQ(statvfs(disk.mount_path.c_str(), &info), 0) << disk.mount_path;
    EXPECT_EQ(disk.capacity_bytes, std::uint64_t{info.f_blocks} * info.f_frsize);
  }

  // Exactly the brand, ended at its NUL (a virtual machine's kernel may give
  // another model name in /proc/cpuinfo, so the processor is asked directly).
  EXPECT_EQ(snapshot.processor_brand, processor_brand());
  ASSERT_TRUE(snapshot.processor_brand);
  EXPECT_FALSE(snapshot.processor_brand->contains('\0'));
}

TEST(ThisMachine, SpecsDescribeThisMachineAndRepeat) {
  test::StderrCapture capture;
  const system_info::SystemSpecs first = system_info::read_system_specs();
  const system_info::SystemSpecs second = system_info::read_system_specs();
  const Json json = system_info::get_system_specs();
  // The capture ends before the first check, so the text holds only what the three calls above
  // wrote.
  const std::string diagnostics = capture.finish();

  EXPECT_EQ(first, second);
  // Both sides go through the same conversion from the same byte count, so the doubles can be
  // compared for equality.
  EXPECT_EQ(first.ram_total_gb, system_info::bytes_to_gib(meminfo_total_bytes()));
  EXPECT_EQ(first.disk_total_gb, system_info::bytes_to_gib(root_capacity()));
  EXPECT_EQ(first.cpu, system_info::shorten_label(system_info::cpu_label(processor_brand())));
  EXPECT_NE(first.cpu, "Unknown");

  if (!has_drm_card()) {
    EXPECT_EQ(first.gpu, "Unavailable");
    const std::string line = "[system_info] gpu_label: /sys/class/drm returned no rows\n";
    EXPECT_EQ(diagnostics, line + line + line);  // one line for each call
  } else {
    // With a card present the real folder is listed again and the name is chosen and shortened in
    // the same steps. No adapter name at all also ends as "Unavailable".
    auto rows = list_drm_adapters("/sys/class/drm", "/usr/share/misc/pci.ids");
    ASSERT_TRUE(rows);
    EXPECT_EQ(first.gpu, system_info::shorten_label(
                             system_info::choose_adapter_name(*rows).value_or("Unavailable")));
    EXPECT_EQ(diagnostics, "");
  }

  // Collected in the order of iteration, because the order of the members is checked too, not just
  // their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "gpu", "ramTotalGb", "diskTotalGb"}));
  EXPECT_EQ(json["cpu"], first.cpu);
  EXPECT_EQ(json["ramTotalGb"].get<double>(), first.ram_total_gb);
}

}  // namespace
}  // namespace mk::platform
