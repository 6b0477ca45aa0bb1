#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <array>
#include <set>
#include <thread>

#include "base/result.hpp"
#include "platform/random.hpp"
#include "platform/system_facts.hpp"
#include "platform/thread.hpp"
#include "platform/windows/wmi_value.hpp"
#include "support.hpp"
#include "system_info/gpu.hpp"
#include "system_info/specs.hpp"

namespace mk::platform {
namespace {

TEST(SystemSnapshot, HasMemoryADriveCAndABrand) {
  const SystemSnapshot snapshot = take_system_snapshot();
  EXPECT_GT(snapshot.memory_total_bytes, 0u);
  ASSERT_TRUE(snapshot.processor_brand);
  EXPECT_FALSE(snapshot.processor_brand->empty());
  EXPECT_EQ(snapshot.processor_brand->find('\0'), std::string::npos);

  ASSERT_FALSE(snapshot.disks.empty());
  for (const DiskVolume& disk : snapshot.disks) {
    // Drive roots as the system names them: a letter, a colon and a backslash.
    EXPECT_EQ(disk.mount_path.size(), 3u) << disk.mount_path;
    EXPECT_TRUE(disk.mount_path.ends_with(":\\")) << disk.mount_path;
  }
  auto c = std::ranges::find(snapshot.disks, std::string("C:\\"), &DiskVolume::mount_path);
  ASSERT_NE(c, snapshot.disks.end());
  EXPECT_GT(c->capacity_bytes, 0u);
}

TEST(SystemSpecs, DescribeThisMachine) {
  const system_info::SystemSpecs specs = system_info::read_system_specs();
  EXPECT_NE(specs.cpu, "Unknown");
  EXPECT_GT(specs.ram_total_gb, 0);
  EXPECT_GT(specs.disk_total_gb, 0);
  if (test::running_under_wine()) {
    EXPECT_EQ(specs.gpu, "VideoController1");
  } else {
    EXPECT_NE(specs.gpu, "Unavailable");
  }
  // Gathered afresh, and equal on an unchanged machine.
  EXPECT_EQ(system_info::read_system_specs(), specs);
}

TEST(VideoControllers, WmiListsTheAdapters) {
  auto rows = query_video_controllers();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_FALSE(rows->empty());
  if (test::running_under_wine()) {
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].name, "VideoController1");
    // Wine reports the memory as a uint32 carried in a signed VT_I4.
    ASSERT_TRUE((*rows)[0].adapter_ram);
    EXPECT_GT(*(*rows)[0].adapter_ram, 0u);
    EXPECT_LE(*(*rows)[0].adapter_ram, 0xFFFFFFFFu);
  }
  // A second query on another thread: COM security is already set for the
  // process by then, which counts as success.
  Result<std::vector<VideoController>> again;
  std::thread([&again] { again = query_video_controllers(); }).join();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *rows);
  EXPECT_EQ(video_controller_source(), "Win32_VideoController");
}

TEST(VideoControllers, AThreadAlreadyInASingleThreadedApartmentFailsAtCom) {
  Result<std::vector<VideoController>> rows;
  std::thread([&rows] {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    rows = query_video_controllers();
    ::CoUninitialize();
  }).join();
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().starts_with("COM initialisation failed: ")) << rows.error();
  // RPC_E_CHANGED_MODE, with the system's text for it where there is one.
  EXPECT_TRUE(rows.error().ends_with("0x80010106") || rows.error().ends_with("(0x80010106)"))
      << rows.error();
}

VARIANT variant(VARTYPE type) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = type;
  return v;
}

TEST(AdapterRam, ReadsUnsignedValuesOfEveryWidthAndRejectsTheRest) {
  struct Case {
    std::string name;
    VARIANT value;
    CIMTYPE type;
    std::optional<std::optional<std::uint64_t>> expected;  // outer none: a failure
  };
  auto i4 = [](LONG n) {
    VARIANT v = variant(VT_I4);
    v.lVal = n;
    return v;
  };
  VARIANT ui4 = variant(VT_UI4);
  ui4.ulVal = 0xFFF00000u;
  VARIANT ui8 = variant(VT_UI8);
  ui8.ullVal = 0x200000000ull;
  VARIANT i2 = variant(VT_I2);
  i2.iVal = -1;
  VARIANT i8 = variant(VT_I8);
  i8.llVal = -8;
  VARIANT real = variant(VT_R8);
  real.dblVal = 1024.0;
  VARIANT flag = variant(VT_BOOL);
  flag.boolVal = VARIANT_TRUE;
  VARIANT big_text = variant(VT_BSTR);
  big_text.bstrVal = ::SysAllocString(L"8589934592");
  VARIANT bad_text = variant(VT_BSTR);
  bad_text.bstrVal = ::SysAllocString(L"8 GB");
  VARIANT negative_text = variant(VT_BSTR);
  negative_text.bstrVal = ::SysAllocString(L"-1");

  const std::vector<Case> cases = {
      {"null", variant(VT_NULL), CIM_UINT32, std::optional<std::uint64_t>()},
      {"empty", variant(VT_EMPTY), CIM_UINT32, std::optional<std::uint64_t>()},
      // WMI's form of a uint32: the same bits in a signed 32-bit variant.
      {"uint32 of 4 GiB - 1 MiB", i4(-1048576), CIM_UINT32, 4'293'918'720u},
      {"uint32 of 1 GiB", i4(1 << 30), CIM_UINT32, 1'073'741'824u},
      {"uint32 of all ones", i4(-1), CIM_UINT32, 0xFFFFFFFFu},
      {"uint16 of all ones", i2, CIM_UINT16, 0xFFFFu},
      {"unsigned variant", ui4, CIM_UINT32, 0xFFF00000u},
      {"unsigned 64-bit variant", ui8, CIM_UINT64, 0x200000000u},
      {"uint64 as text", big_text, CIM_UINT64, 8'589'934'592u},
      {"signed, not negative", i4(536'870'912), CIM_SINT32, 536'870'912u},
      {"signed and negative", i4(-1048576), CIM_SINT32, std::nullopt},
      {"signed 64-bit and negative", i8, CIM_SINT64, std::nullopt},
      {"uint64 text that is no number", bad_text, CIM_UINT64, std::nullopt},
      {"sint64 text that is negative", negative_text, CIM_SINT64, std::nullopt},
      {"text of a string property", big_text, CIM_STRING, std::nullopt},
      {"floating point", real, CIM_REAL64, std::nullopt},
      {"boolean", flag, CIM_BOOLEAN, std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = windows::unsigned_property(c.value, c.type);
    if (c.expected) {
      ASSERT_TRUE(value) << c.name << ": " << value.error();
      EXPECT_EQ(*value, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(value) << c.name;
      if (!value) {
        EXPECT_FALSE(value.error().empty()) << c.name;
      }
    }
  }
  for (VARIANT* v : {&big_text, &bad_text, &negative_text}) ::VariantClear(v);
}

TEST(WriteToStderr, WritesTheBytesUnchangedInOnePiece) {
  test::TempDir temp;
  const auto path = temp.path() / "stderr.txt";
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, file);
  write_to_stderr("[system_info] gpu_label: caf\u00e9\n");
  // The diagnostic of a failed query goes the same way.
  (void)system_info::gpu_label([]() -> Result<std::vector<VideoController>> {
    return failure("WMI connection to ROOT\\CIMV2 failed: test");
  });
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
  ::CloseHandle(file);
  EXPECT_EQ(test::read_file(path),
            "[system_info] gpu_label: caf\u00e9\n"
            "[system_info] gpu_label: WMI connection to ROOT\\CIMV2 failed: test\n");
}

TEST(SecureRandom, FillsTheWholeBufferWithVaryingBytes) {
  std::vector<std::byte> first(4096, std::byte{0});
  std::vector<std::byte> second(4096, std::byte{0});
  ASSERT_TRUE(secure_random(first));
  ASSERT_TRUE(secure_random(second));
  EXPECT_NE(first, second);
  // 4096 random bytes miss one of the 256 values only with tiny odds; far
  // fewer distinct values means a part of the buffer was left unfilled.
  const std::set<std::byte> values(first.begin(), first.end());
  EXPECT_GT(values.size(), 200u);
  // The last bytes are written too, not only a leading part.
  EXPECT_NE(std::set<std::byte>(first.end() - 64, first.end()).size(), 1u);
  EXPECT_TRUE(secure_random({}));
}

TEST(RunOnThread, RunsOnAnotherThreadWithTheStackAskedFor) {
  const DWORD caller = ::GetCurrentThreadId();
  DWORD worker = caller;
  ULONG_PTR low = 0, high = 0;
  auto ran = run_on_thread(8 << 20, [&] {
    worker = ::GetCurrentThreadId();
    ::GetCurrentThreadStackLimits(&low, &high);
    // Deeper than the 2 MiB a thread gets by default: without the asked size
    // this overflows the stack.
    volatile char deep[6 << 20];
    deep[0] = 1;
    deep[sizeof deep - 1] = 2;
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(worker, caller);
  EXPECT_GE(high - low, std::size_t{8} << 20);
}

}  // namespace
}  // namespace mk::platform
