/*
 * Checks how raw facts become the labels and sizes of the system report, using written-out inputs
 * in place of this machine's own. A processor brand is cleaned, put through the Intel rules where
 * they apply, and shortened. Adapter rows are filtered and ranked by memory, and volumes are
 * reduced to one size. Most tests are tables of cases for a single step; the MakeSpecs test then
 * joins the steps on one snapshot, and the SystemSpecs test checks the JSON text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/result.hpp"
#include "base/utf8.hpp"
#include "platform/system_facts.hpp"
#include "support/stderr_capture.hpp"
#include "system_info/gpu.hpp"
#include "system_info/labels.hpp"
#include "system_info/specs.hpp"

namespace mk::system_info {
namespace {

using platform::DiskVolume;
using platform::VideoController;

// Counts code points, not bytes: decode_utf8 moves pos past one character at a time. Ill-formed
// text gives npos, which no expected count equals.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    if (!decode_utf8(text, pos)) return std::string_view::npos;
  }
  return count;
}

// Takes a piece of text and not a char, because the wide characters in the tests are two to four
// bytes long.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CpuLabel, NamesEveryKnownBrandShape) {
  struct Case {
    std::optional<std::string> brand;
    std::string cpu;
  };
  // The first brand loses (R), (TM), CPU and everything from the @ on, which leaves "Intel Core
  // i7-9700K". "Core(TM)2" closes up to "Core2", which no Intel rule knows, so that label is just
  // the remaining words without "Intel". "Ultra" with no word after it ends the same way, as "Core
  // Ultra".
  const std::vector<Case> cases = {
      {"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz", "Intel Core i7-9700K"},
      {"12th Gen Intel(R) Core(TM) i5-12400F", "Intel Core i5-12400F"},
      {"Intel(R) Core(TM) Ultra 7 155H", "Intel Core Ultra 7 155H"},
      {"Intel(R) Core(TM) Ultra 5 Gen 2", "Intel Core Ultra 5"},
      {"Intel(R) Core(TM) Ultra", "Core Ultra"},
      {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "Intel Xeon E5-2680 v4"},
      {"Intel(R) Xeon(R) Gold 6248R CPU @ 3.00GHz", "Intel Xeon Gold 6248R"},
      {"Intel(R) Pentium(R) Gold G5400 CPU @ 3.70GHz", "Intel Pentium Gold"},
      {"Intel(R) Celeron(R) N4020 CPU @ 1.10GHz", "Intel Celeron N4020"},
      {"Intel(R) Core(TM)2 Duo CPU     E8400  @ 3.00GHz", "Core2 Duo E8400"},
      {"Intel(R) Atom(TM) CPU Z3735F @ 1.33GHz", "Atom Z3735F"},
      {"Genuine Intel(R) CPU 0000 @ 2.40GHz", "Genuine 0000"},
      {"AMD Ryzen 7 5800X 8-Core Processor", "AMD Ryzen 7 5800X 8-Core Processor"},
      {"", "Unknown"},
      {"   \t ", "Unknown"},
      {std::nullopt, "Unknown"},
      // Unicode white space around the brand, as some firmware pads it.
      {"\u00a0\u3000AMD EPYC 7B13\u2003", "AMD EPYC 7B13"},
      // Intel in lower case still takes the Intel rules; the marks are
      // case-sensitive, so "(r)" and "cpu" stay in the words.
      {"intel(r) core(tm) i5-8250u cpu @ 1.60GHz", "Intel Core i5-8250u"},
      // The Intel rules find nothing: the cleaned brand itself.
      {"Intel(R) 14thGen", "Intel 14thGen"},
      // Brands that clean away to nothing.
      {"CPU @ 2.40GHz", "Unknown"},
      {"(R)(TM)", "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shorten_label(cpu_label(c.brand)), c.cpu) << c.brand.value_or("<none>");
  }
}

TEST(CpuLabel, LongBrandIsCutToFortyEightCharacters) {
  const std::string brand =
      "AMD Ryzen Threadripper PRO 5995WX 64-Cores with extra long marketing text";
  // The text is plain ASCII, so bytes equal characters here. The label keeps the first 47, up to
  // "with", and the ellipsis is the 48th.
  ASSERT_EQ(brand.size(), 73u);
  EXPECT_EQ(shorten_label(cpu_label(brand)),
            "AMD Ryzen Threadripper PRO 5995WX 64-Cores with\u2026");
}

// A rule that finds its word but nothing usable after it gives way to the next one. The last
// resort joins what is left once Intel and the Gen words are dropped, and no words left means no
// label.
TEST(IntelCpuLabel, RulesApplyInOrder) {
  struct Case {
    std::string cleaned;
    std::optional<std::string> label;
  };
  // "Ultra 14thGen 7" shows the fall-through: the Ultra rule stops at the Gen word with nothing
  // taken, so the last resort gives "Ultra 7". In "Intel Celeron N4020 Pentium" the Pentium rule
  // has no next word, so Celeron answers. In "Intel Pentium Celeron J1900" Pentium comes first and
  // takes "Celeron" as its word. "i4-1000" matches no rule and passes through unchanged.
  const std::vector<Case> cases = {
      // Ultra takes two words at most, as written, and stops at Intel, Core, Gen.
      {"Intel Core ULTRA x y z", "Intel Core ULTRA x y"},
      {"Ultra 9 Core 285K", "Intel Core Ultra 9"},
      {"Ultra 9 intel", "Intel Core Ultra 9"},
      {"Ultra 14thGen 7", "Ultra 7"},
      {"Ultra GEN 7", "Ultra 7"},
      // Only the first Ultra is looked at; a lone one falls through to later rules.
      {"Ultra Gen i7-1", "Intel Core i7-1"},
      {"Core Ultra 5 i5-1", "Intel Core Ultra 5 i5-1"},
      {"Ultra x Ultra y", "Intel Core Ultra x Ultra"},
      {"Intel Core I9-13900K", "Intel Core I9-13900K"},
      {"i3-", "Intel Core i3-"},
      {"i4-1000", "i4-1000"},
      // Xeon: skips Intel and cpu, stops at a Gen word, at most three words.
      {"Xeon cpu Intel W-2245", "Intel Xeon W-2245"},
      {"Xeon Platinum 8380 HL extra", "Intel Xeon Platinum 8380 HL"},
      {"Xeon E-2288G 3rdGen extra", "Intel Xeon E-2288G"},
      {"Intel Xeon Gen", "Xeon"},
      {"xeon", "xeon"},
      // Pentium and Celeron take the one next word; alone they fall through.
      {"Intel pentium silver N5000", "Intel Pentium silver"},
      {"Intel CELERON", "CELERON"},
      {"Intel Celeron N4020 Pentium", "Intel Celeron N4020"},
      {"Intel Pentium Celeron J1900", "Intel Pentium Celeron"},
      // Nothing left after the Intel and Gen words.
      {"Intel Gen 13thGen", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intel_cpu_label(c.cleaned), c.label) << c.cleaned;
  }
}

TEST(CleanCpuName, RemovesMarksOnceAndCollapsesWhiteSpace) {
  struct Case {
    std::string text;
    std::string cleaned;
  };
  // Text is cut at the first @. "C(R)PU" turns into "CPU" when (R) goes, and the later CPU pass
  // removes that too. "CPCPUU" loses its inner CPU, and the CPU that closes up around the gap
  // stays, because that pass is over. "((R)R)" keeps a new "(R)" for the same reason.
  const std::vector<Case> cases = {
      {"A @ B @ C", "A"},
      {"@ only", ""},
      {" Intel(R)\tCore(TM)\u00a0 i7 CPU ", "Intel Core i7"},
      {"(r) (tm) cpu Cpu", "(r) (tm) cpu Cpu"},
      // Each mark is removed in one pass, in the order (R), (TM), CPU.
      {"C(R)PU", ""},
      {"(T(R)M)", ""},
      {"((R)R)", "(R)"},
      {"CPCPUU", "CPU"},
      {"Ryzen\u2009CPU\u2009X", "Ryzen X"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_cpu_name(c.text), c.cleaned) << c.text;
}

// The ellipsis counts towards the limit: 48 characters stay whole, while 49 become 47 and the
// ellipsis.
TEST(ShortenLabel, CutsByCharactersAtFortyEight) {
  const std::string forty_eight = repeat("x", 48);
  const std::string forty_nine = repeat("x", 49);
  EXPECT_EQ(shorten_label(forty_eight), forty_eight);
  EXPECT_EQ(shorten_label(forty_nine), repeat("x", 47) + "\u2026");
  // Trimming comes before counting, so blanks around a text of 48 characters do not cause a cut.
  // Blanks inside the text are kept, as the next check shows.
  EXPECT_EQ(shorten_label("  \t" + forty_eight + "\u3000 "), forty_eight);
  EXPECT_EQ(shorten_label(" Radeon  RX "), "Radeon  RX");
  EXPECT_EQ(shorten_label(""), "");
  EXPECT_EQ(shorten_label(" \u00a0"), "");
  // The cut keeps a blank that happens to stand before it.
  EXPECT_EQ(shorten_label(repeat("x", 46) + " yy"), repeat("x", 46) + " \u2026");

  // Two-, three- and four-byte characters count as one each and are never split.
  for (std::string_view wide : {"\u00e9", "\u4e2d", "\U0001F600"}) {
    EXPECT_EQ(shorten_label(repeat(wide, 48)), repeat(wide, 48)) << wide;
    const std::string cut = shorten_label(repeat(wide, 49));
    EXPECT_EQ(cut, repeat(wide, 47) + "\u2026") << wide;
    EXPECT_EQ(char_count(cut), 48u);
  }
  // 62 characters in 182 bytes. The two letters and 45 wide characters make the 47 that are kept,
  // so a count in bytes would cut far too early.
  const std::string mixed = shorten_label("ab" + repeat("\u4e2d", 60));
  EXPECT_EQ(mixed, "ab" + repeat("\u4e2d", 45) + "\u2026");
}

// An ill-formed part is the longest run of bytes that could still have become a character. f0 9f
// 98 is one part, since only its last byte is lacking. After e0 only a0 to bf may follow, so e0,
// 80 and af are three parts.
TEST(ToText, ReplacesEachIllFormedPartWithOneReplacementCharacter) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\uFFFD";
  const std::vector<Case> cases = {
      {"GeForce \u00e9\U0001F600", "GeForce \u00e9\U0001F600"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe2\x82", r},  // cut short: one part
      {"\xe2\x82"
       "A",
       r + "A"},
      {"\xf0\x9f\x98"
       "A",
       r + "A"},
      {"\xe0\x80\xaf", r + r + r},          // overlong: the lead cannot go on with 0x80
      {"\xed\xa0\x80", r + r + r},          // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xc0\xaf", r + r},
      {"\x80\x80", r + r},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(c.bytes), c.text) << c.bytes;
}

// A volume on drive C with a size above 0 beats any larger volume elsewhere, and the last such
// volume in the list wins. Without one the largest size counts, or 0 if there is none.
TEST(SystemDiskBytes, PrefersTheLastDriveCVolumeElseTheLargest) {
  struct Case {
    std::string name;
    std::vector<DiskVolume> disks;
    std::uint64_t bytes;
  };
  // The path must begin with the letter C, in either case, and a colon. "C:\\Mount\\Data\\"
  // therefore counts as drive C and, listed last, gives 50. "CD:\\" and a lone "C" do not count,
  // so that case falls back to the largest size, 30. Bytes that are not text after the colon do no
  // harm: "C:\xff" still wins with 5 over 70.
  const std::vector<Case> cases = {
      {"C before a larger D", {{"C:\\", 500107862016}, {"D:\\", 2000398934016}}, 500107862016},
      {"D and E", {{"D:\\", 500107862016}, {"E:\\", 2000398934016}}, 2000398934016},
      {"empty C is ignored", {{"C:\\", 0}, {"D:\\", 100}, {"E:\\", 300}, {"F:\\", 200}}, 300},
      {"no disks", {}, 0},
      {"only empty disks", {{"C:\\", 0}, {"D:\\", 0}}, 0},
      {"lower-case drive", {{"D:\\", 900}, {"c:\\", 100}}, 100},
      {"folder of C listed after C", {{"C:\\", 100}, {"C:\\Mount\\Data\\", 50}, {"D:\\", 900}}, 50},
      {"C listed after a folder of C", {{"c:\\mnt\\", 50}, {"C:\\", 100}}, 100},
      {"a path that only contains C:", {{"\\\\?\\C:\\", 10}, {"D:\\", 20}}, 20},
      {"not a drive letter", {{"CD:\\", 10}, {"C", 30}, {"/", 20}}, 30},
      {"not text", {{"\xff:\\", 70}, {"C:\xff", 5}}, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(system_disk_bytes(c.disks), c.bytes) << c.name;
}

TEST(SystemSpecs, WritesMembersInOrderAndNumbersInShortestForm) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // Sizes are bytes divided by 2^30, so 536870912 gives 0.5. Whole results are written without a
  // decimal point: 17179869184 gives 16, not 16.0.
  const std::vector<Case> cases = {
      {17179869184, "16"},
      {17059414016, "15.8878173828125"},
      {1000202039296, "931.5107383728027"},
      {0, "0"},
      {536870912, "0.5"},
      {1, "9.313225746154785e-10"},
      {18446744073709551615u, "17179869184"},  // rounds up to 2^64 as a double
  };
  for (const Case& c : cases) {
    const SystemSpecs specs{"c", "g", bytes_to_gib(c.bytes), bytes_to_gib(c.bytes)};
    const std::string json = specs.to_json().dump();
    // Compares the whole text, so the order of the members and the absence of blanks are checked
    // along with the numbers.
    EXPECT_EQ(json, R"({"cpu":"c","gpu":"g","ramTotalGb":)" + c.text + R"(,"diskTotalGb":)" +
                        c.text + "}");
    // What the page reads back is the same double.
    EXPECT_EQ(Json::parse(json)["ramTotalGb"].get<double>(), specs.ram_total_gb) << c.text;
  }
}

TEST(MakeSpecs, LabelsAndSizesComeFromTheSnapshot) {
  platform::SystemSnapshot snapshot;
  snapshot.memory_total_bytes = 17059414016;
  snapshot.processor_brand = "  Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz";
  // D is larger and comes first, yet the size must be taken from C: 1000202039296 bytes give
  // 931.5107383728027.
  snapshot.disks = {{"D:\\", 2000398934016}, {"C:\\", 1000202039296}};
  const SystemSpecs specs = make_specs(snapshot, "  NVIDIA GeForce RTX 4090  ");
  EXPECT_EQ(specs, (SystemSpecs{"Intel Core i7-9700K", "NVIDIA GeForce RTX 4090", 15.8878173828125,
                                931.5107383728027}));

  // Nothing known at all.
  EXPECT_EQ(make_specs({}, "Unavailable"), (SystemSpecs{"Unknown", "Unavailable", 0, 0}));

  // Bytes that are not text still give labels the JSON writer accepts.
  snapshot.processor_brand = std::string("Vendor\xff\xfe CPU");
  // Only the brand has changed since the first call. Its two bad bytes become two replacement
  // characters, and the CPU mark goes with the blank before it. The cut-short sequence in the
  // adapter name becomes a single replacement character.
  const SystemSpecs odd = make_specs(snapshot, std::string("GPU \xe2\x82"));
  EXPECT_EQ(odd.cpu, "Vendor\uFFFD\uFFFD");
  EXPECT_EQ(odd.gpu, "GPU \uFFFD");
  EXPECT_NO_THROW(odd.to_json().dump());
}

VideoController row(std::optional<std::string> name, std::optional<std::uint64_t> ram) {
  return {std::move(name), ram};
}

// Rows without a name drop out first. Names that contain a known display-driver text are set
// aside, and the most memory wins among the rest. Only if nothing is left does the first name set
// aside answer.
TEST(ChooseAdapterName, RealAdapterWithMostMemoryElseFirstDisplayDriver) {
  struct Case {
    std::string name;
    std::vector<VideoController> rows;
    std::optional<std::string> chosen;
  };
  const std::string basic = "Microsoft Basic Display Adapter";
  // The filter comes before the memory: a real adapter with 1 byte beats the basic one with
  // 4293918720. A later row wins only with strictly more memory, so equal figures keep the first,
  // and an absent figure counts as 0.
  const std::vector<Case> cases = {
      {"discrete after integrated",
       {row("Intel UHD Graphics 630", 1073741824), row("NVIDIA GeForce GTX 1660", 4293918720)},
       "NVIDIA GeForce GTX 1660"},
      {"real after basic",
       {row(basic, 4293918720), row("AMD Radeon RX 580", 1)},
       "AMD Radeon RX 580"},
      {"real before basic",
       {row("AMD Radeon RX 580", std::nullopt), row(basic, 1 << 30)},
       "AMD Radeon RX 580"},
      {"only basic", {row(basic, 0)}, basic},
      {"first filtered name is the fallback",
       {row("Microsoft Remote Display Adapter", 0), row("VMware SVGA 3D", 1 << 30)},
       "Microsoft Remote Display Adapter"},
      {"equal memory keeps the first", {row("First", 2048), row("Second", 2048)}, "First"},
      {"absent memory counts as 0 against 0",
       {row("First", std::nullopt), row("Second", 0)},
       "First"},
      {"absent memory loses to more",
       {row("First", std::nullopt), row("Second", 536870912)},
       "Second"},
      {"filter is case-sensitive", {row("vmware svga", 0)}, "vmware svga"},
      {"filter text anywhere in the name",
       {row("Oracle VirtualBox Graphics", 1 << 30), row("Matrox G200", 0)},
       "Matrox G200"},
      {"rows without a name are skipped", {row(std::nullopt, 1 << 30), row("Only", 0)}, "Only"},
      {"no row has a name", {row(std::nullopt, 1), row(std::nullopt, 2)}, std::nullopt},
      {"trailing blanks are kept", {row("Radeon  ", 0)}, "Radeon  "},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_adapter_name(c.rows), c.chosen) << c.name;
}

// The query is passed in as a function, so each outcome can be produced without a graphics card.
// Rows that merely lack names also give "Unavailable", but without a diagnostic line.
TEST(GpuLabel, FailuresAnswerUnavailableWithOneDiagnosticLine) {
  using Rows = std::vector<VideoController>;
  struct Case {
    std::string name;
    AdapterQuery query;
    std::string label;
    std::string diagnostics;
  };
  const std::string prefix = "[system_info] gpu_label: ";
  // An exception that left a std::thread would end the process, so the throwing case also shows
  // that it is caught. Its own text, "stop", does not appear in the line. The blank after "Arc
  // A770" stays, because gpu_label does not trim; the MakeSpecs test shows the trimming in a later
  // step.
  const std::vector<Case> cases = {
      {"query failed", [] { return Result<Rows>(failure("boom: 42")); }, "Unavailable",
       prefix + "boom: 42\n"},
      {"no rows", [] { return Result<Rows>(Rows{}); }, "Unavailable",
       prefix + std::string(platform::video_controller_source()) + " returned no rows\n"},
      {"worker stopped abnormally", []() -> Result<Rows> { throw std::runtime_error("stop"); },
       "Unavailable", prefix + "WMI thread panicked\n"},
      {"rows without names", [] { return Result<Rows>(Rows{row(std::nullopt, 1)}); }, "Unavailable",
       ""},
      {"only display drivers", [] { return Result<Rows>(Rows{row("VMware SVGA II Adapter", 0)}); },
       "VMware SVGA II Adapter", ""},
      {"a real adapter", [] { return Result<Rows>(Rows{row("Arc A770 ", 16)}); }, "Arc A770 ", ""},
  };
  for (const Case& c : cases) {
    // A new capture for each case, finished before the checks, ties the text to a single call.
    test::StderrCapture capture;
    const std::string label = gpu_label(c.query);
    EXPECT_EQ(capture.finish(), c.diagnostics) << c.name;
    EXPECT_EQ(label, c.label) << c.name;
  }
}

TEST(GpuLabel, QueryRunsOnAThreadOfItsOwn) {
  const auto caller = std::this_thread::get_id();
  std::thread::id seen;
  // The lambda writes to a local variable that is read right after the call, so the test relies on
  // gpu_label returning only once its query has ended.
  gpu_label([&] {
    seen = std::this_thread::get_id();
    return Result<std::vector<VideoController>>(std::vector<VideoController>{row("X", 0)});
  });
  // A default id stands for no thread, so this check shows that the query ran at all, and the next
  // one that it did not run on the calling thread.
  EXPECT_NE(seen, std::thread::id());
  EXPECT_NE(seen, caller);
}

}  // namespace
}  // namespace mk::system_info
