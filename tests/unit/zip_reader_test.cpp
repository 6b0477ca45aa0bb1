/*
 * Builds Zip archives, in memory through build_zip or on disk with the 7zz program, and checks
 * what Reader makes of them against known content or error texts. The usual path runs from
 * ZipEntryDef values through build_zip and write_archive to open_ok, then to read_entry for whole
 * contents or to open_entry and a read loop where the single reads matter. Failures can surface at
 * three stages, in Reader::open, in open_entry or in read, and many tests pin the stage as well as
 * the text. The last tests need no file at all: they check how names are classified.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#include "archive/zip/reader.hpp"
#include "support/helpers.hpp"
#include "support/zip_builder.hpp"
#include "support/zip_read.hpp"

namespace mk::zip {
namespace {

using test::build_zip;
using test::random_bytes;
using test::read_entry;
using test::TempDir;
using test::text_bytes;
using test::xz_stream;
using test::ZipEntryDef;
using test::ZipOptions;

// rfind with a start of 0 can match at position 0 alone, so the text is not searched any further.
// An empty prefix matches every text, which the damaged-data test has to handle apart.
bool starts_with(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The bytes may hold NULs, as they travel as a std::string with its length. The path comes back as
// text and holds no reference to dir, so the caller keeps dir alive for as long as the file is
// needed.
std::string write_archive(const TempDir& dir, const std::string& name, const std::string& bytes) {
  const auto path = dir.path() / name;
  test::write_file(path, bytes);
  return path.string();
}

#ifndef _WIN32
// The redirection is appended to the end of the command, so in a "cd ... && 7zz ..." chain it
// silences 7zz but not cd. Callers compare the result with 0 only, since other values are in the
// platform's own wait-status form.
int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}
#endif

// ASSERT macros return void and cannot be used in a function that returns a value. The EXPECT
// records the reader's error text and the throw then ends the test, so no caller goes on with a
// reader that did not open.
Reader open_ok(const std::filesystem::path& path) {
  auto reader = Reader::open(path);
  EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error());
  if (!reader) throw std::runtime_error("archive did not open");
  return std::move(*reader);
}

// --- methods ---------------------------------------------------------------------------------

struct Payload {
  // Also the key by which the round-trip test finds the expected content again, so names must be
  // unique.
  std::string name;
  std::string content;
  bool compresses = false;  // so 7-Zip keeps the method asked for instead of storing it
};

// Its only caller is compiled out on Windows, where the unused function would otherwise raise a
// warning.
[[maybe_unused]] std::vector<Payload> payloads() {
  std::string long_distance = random_bytes(40000, 7);
  // Repeats at distances beyond 32 KiB and matches far longer than 258 bytes: the parts
  // of Deflate64 that differ from Deflate.
  std::string repeated;
  // Six copies make 240,000 bytes. Random bytes hold next to no repeats within one copy, so the
  // useful matches lie 40,000 bytes back, past Deflate's 32,768.
  for (int i = 0; i < 6; ++i) repeated += long_distance;
  // The sizes sit on and off likely buffer boundaries. 128 KiB is 131,072 bytes, exactly the
  // larger chunk of the round-trip test, so the data can end just where a buffer is full and the
  // end has to be noticed afterwards. The empty and one-byte files cover the other extreme.
  return {
      {"empty.bin", ""},
      {"one.txt", "x"},
      {"text.txt", text_bytes(300000, 1), true},
      {"exact-128k.bin", std::string(128 * 1024, 'a'), true},
      {"exact-3x128k.txt", text_bytes(3 * 128 * 1024, 2), true},
      {"exact-64k.bin", random_bytes(64 * 1024, 3)},
      {"random.bin", random_bytes(200001, 4)},
      {"far-matches.bin", repeated},
      {"zeros.bin", std::string(1 << 20, '\0'), true},
  };
}

// Archives made by 7zz, a program of the build machine: not under wine.
#ifndef _WIN32
class SevenZipMethods : public ::testing::TestWithParam<std::pair<const char*, std::uint16_t>> {};

// Entries are matched to payloads by name, because the order in which 7zz stores them is not
// relied on. One Reader serves every read, so each entry is also opened again after others have
// been read.
TEST_P(SevenZipMethods, EveryEntryRoundTripsWhateverTheBufferSize) {
  const auto [option, method] = GetParam();
  TempDir dir;
  const auto files = payloads();
  for (const Payload& p : files) test::write_file(dir.path() / "in" / p.name, p.content);
  const auto archive = dir.path() / "a.zip";
  // The command changes into the input folder first, so that the stored names are bare file names,
  // equal to Payload::name.
  ASSERT_EQ(run("cd '" + (dir.path() / "in").string() + "' && 7zz a -tzip -mm=" + option + " '" +
                archive.string() + "' ."),
            0);

  Reader reader = open_ok(archive);
  // The loop below walks the archive's entries and would not notice a file that is absent from it.
  // The count does.
  ASSERT_EQ(reader.entries().size(), files.size());
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    const Entry& entry = reader.entries()[i];
    const auto expected = std::find_if(files.begin(), files.end(),
                                       [&](const Payload& p) { return p.name == entry.name; });
    ASSERT_NE(expected, files.end()) << entry.name;
    // Deflate cannot reach 40,000 bytes back, so only Deflate64 (of the two) compresses the
    // far matches; it must, or its long lengths and far distances go untested.
    if (expected->compresses || (method == 9 && entry.name == "far-matches.bin")) {
      // The other payloads may end up stored when compression gains nothing, so their method is
      // left open while their content is still compared.
      EXPECT_EQ(entry.method, method) << entry.name;
    }
    // With 131,072 bytes exact-128k.bin fits one buffer. With 4,093 it takes at least 33 reads, as
    // 32 of them cover 130,976 bytes and leave 96, so reads end in the middle of whatever unit the
    // decoder works in.
    for (std::size_t chunk : {std::size_t{1} << 17, std::size_t{4093}}) {
      auto content = read_entry(reader, i, chunk);
      ASSERT_TRUE(content) << entry.name << ": " << content.error();
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings on a mismatch, up to
      // a mebibyte each.
      EXPECT_TRUE(*content == expected->content) << entry.name << " with chunk " << chunk;
    }
  }
}

// LZMA is listed twice under the same method number 14, with the end marker setting left alone and
// with it turned off, because a decoder has to find the end of the data in both forms.
INSTANTIATE_TEST_SUITE_P(Zip, SevenZipMethods,
                         ::testing::Values(std::pair{"Copy", 0}, std::pair{"Deflate", 8},
                                           std::pair{"Deflate64", 9}, std::pair{"BZip2", 12},
                                           std::pair{"LZMA", 14}, std::pair{"LZMA:eos=off", 14},
                                           std::pair{"XZ", 95}),
                         [](const auto& info) {
                           std::string name = info.param.first;
                           // Test names may hold only letters, digits and underscores and must
                           // differ within the suite: "LZMA:eos=off" becomes "LZMAeosoff", which
                           // stays distinct from "LZMA".
                           std::erase_if(name, [](char c) { return !std::isalnum(c); });
                           return name;
                         });

// Buffers of a few bytes force the decoder to stop and resume almost everywhere. The content is
// 8,000 bytes because a chunk of 1 needs at least 8,000 reads. It joins text that compresses with
// random bytes that do not.
TEST(ZipReader, SmallBuffersStillVerifyEveryMethodOnSmallEntries) {
  TempDir dir;
  const std::string content = text_bytes(5000, 9) + random_bytes(3000, 9);
  test::write_file(dir.path() / "in" / "f.txt", content);
  for (const char* option : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "XZ"}) {
    // Each option gets an archive of its own, since 7zz's "a" command adds to an archive that
    // already exists.
    const auto archive = dir.path() / (std::string(option) + ".zip");
    ASSERT_EQ(run("cd '" + (dir.path() / "in").string() + "' && 7zz a -tzip -mm=" + option + " '" +
                  archive.string() + "' f.txt"),
              0);
    Reader reader = open_ok(archive);
    // 8,000 is a multiple of 1 and 2 but not of 7, which leaves 6 bytes for the end, so both a
    // full and a partly filled last buffer occur.
    for (std::size_t chunk : {1, 2, 7}) {
      auto got = read_entry(reader, 0, chunk);
      ASSERT_TRUE(got) << option << ": " << got.error();
      EXPECT_TRUE(*got == content) << option << " chunk " << chunk;
    }
  }
}
#endif  // _WIN32

// ZSTD_compressBound gives the worst-case size, so the output always has room; the second resize
// cuts it to the length really written. Empty input still yields a frame with a header, which is
// what the "z-empty" entry stores.
std::string zstd_frame(std::string_view plain, int level = 3) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level));
  return out;
}

TEST(ZipReader, ZstandardAndXzEntriesIncludingBlockBoundaries) {
  TempDir dir;
  // A Zstandard block holds at most 128 KiB of content. This one fills a block exactly, exact3 is
  // three times that size, and odd is one byte over, so a further block has to carry a single
  // byte.
  const std::string exact = text_bytes(128 * 1024, 5);
  const std::string exact3 = std::string(3 * 128 * 1024, 'z');
  const std::string odd = text_bytes(128 * 1024 + 1, 6);
  const std::string two_halves = text_bytes(70000, 8);
  std::vector<ZipEntryDef> entries = {
      {.name = "z-empty", .plain = "", .data = zstd_frame(""), .method = 93},
      {.name = "z-128k", .plain = exact, .data = zstd_frame(exact), .method = 93},
      {.name = "z-3x128k", .plain = exact3, .data = zstd_frame(exact3, 19), .method = 93},
      {.name = "z-odd", .plain = odd, .data = zstd_frame(odd), .method = 93},
      // Two frames one after the other, as a writer that flushes per block may leave.
      {.name = "z-frames",
       .plain = two_halves,
       .data = zstd_frame(std::string_view(two_halves).substr(0, 30000)) +
               zstd_frame(std::string_view(two_halves).substr(30000)),
       .method = 93},
      {.name = "x-128k", .plain = exact, .data = xz_stream(exact), .method = 95},
      {.name = "x-empty", .plain = "", .data = xz_stream(""), .method = 95},
  };
  Reader reader = open_ok(write_archive(dir, "z.zip", build_zip(entries)));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The first size can take a full block at once, the second half of one, and 1,000 divides
    // neither. In "z-frames" the join lies at byte 30,000, so the second size could also span both
    // frames in one read.
    for (std::size_t chunk : {std::size_t{128 * 1024}, std::size_t{65536}, std::size_t{1000}}) {
      auto got = read_entry(reader, i, chunk);
      ASSERT_TRUE(got) << entries[i].name << ": " << got.error();
      EXPECT_TRUE(*got == entries[i].plain) << entries[i].name << " chunk " << chunk;
    }
  }
}

// Zstandard contexts are kept between entries: one left in the middle of a frame (its entry
// cut short) or refused for its window must not colour the next entry.
TEST(ZipReader, AZstandardEntryAfterAFailedOneReadsInFull) {
  // Both entries record the full 600 KiB, but "cut" holds only the first half of the frame. Its
  // decoder therefore runs out of input with the frame still open.
  TempDir dir;
  const std::string plain = text_bytes(600 * 1024, 9);
  const std::string frame = zstd_frame(plain);
  Reader reader = open_ok(write_archive(
      dir, "after.zip",
      build_zip(
          {{.name = "cut", .plain = plain, .data = frame.substr(0, frame.size() / 2), .method = 93},
           {.name = "whole", .plain = plain, .data = frame, .method = 93}})));
  // An ASSERT inside the lambda returns from the lambda only, so a failure here is recorded and
  // the remaining steps still run.
  auto expect_whole = [&](const std::string& after) {
    auto whole = read_entry(reader, 1);
    ASSERT_TRUE(whole) << "after " << after << ": " << whole.error();
    EXPECT_TRUE(*whole == plain) << "after " << after;
  };
  // The first round fails before anything has been read in full. The second fails after complete
  // reads, so both orders of failure and success are covered.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(read_entry(reader, 0));
    expect_whole("an entry cut short");
    // Opening succeeds despite the limit, because the window is described in the frame header,
    // inside the entry's data. The refusal comes with the first read.
    auto refused = reader.open_entry(1, 64 * 1024);
    ASSERT_TRUE(refused);
    std::vector<std::byte> buffer(65536);
    EXPECT_FALSE(refused->read(buffer));
    // The refused stream is still in scope here, so the entry is read in full while the failed one
    // exists.
    expect_whole("a window refused");
  }
}

// Entries decoded two at a time on threads that come and go, as each unpack makes its own:
// every one reads whole, and nothing a thread leaves behind at its end damages the heap
// (on Windows, checked block by block).
TEST(ZipReader, ZstandardEntriesReadOnThreadsThatComeAndGo) {
  TempDir dir;
  const std::string plain = text_bytes(600 * 1024, 4);
  // Both threads read through this one Reader, so opening and reading the same entry at the same
  // time has to work without a lock on the caller's side.
  Reader reader = open_ok(write_archive(
      dir, "threads.zip",
      build_zip({{.name = "a", .plain = plain, .data = zstd_frame(plain), .method = 93}})));
  for (int round = 0; round < 32; ++round) {
    // The vector lives for one round and a jthread joins when destroyed, so both threads have
    // ended before the next pair starts. That makes 64 thread ends in all, and it is why the
    // captures by reference stay valid.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        auto read = read_entry(reader, 0);
        EXPECT_TRUE(read && *read == plain) << (read ? "different bytes" : read.error());
      });
    }
  }
#ifdef _WIN32
  // The first call only counts the heaps. The 16 spare places leave room for heaps created before
  // the second call, whose result then trims the vector to the handles really filled in.
  std::vector<HANDLE> heaps(::GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  // A null block pointer makes HeapValidate check the whole heap rather than one allocation.
  for (HANDLE heap : heaps) EXPECT_TRUE(::HeapValidate(heap, 0, nullptr)) << heap;
#endif
}

// --- integrity -------------------------------------------------------------------------------

TEST(ZipReader, ADecoderMemoryLimitRefusesLargerWindowsWithTheExactText) {
  TempDir dir;
  // 3 MiB is three times the limit below, so neither entry can be decoded within it on account of
  // its size alone.
  const std::string plain = text_bytes(3 << 20, 6);
  Reader reader = open_ok(write_archive(
      dir, "m.zip",
      build_zip({{.name = "x", .plain = plain, .data = xz_stream(plain), .method = 95},
                 {.name = "z", .plain = plain, .data = zstd_frame(plain), .method = 93}})));
  const std::uint64_t limit = std::uint64_t{1} << 20;
  // In the order of the entries above: the index selects both the entry and its expected text.
  const std::vector<std::string> refusals = {
      "unsupported Zip archive: XZ data needs more than 1 MiB of memory",
      "unsupported Zip archive: Zstandard window larger than 1 MiB"};
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    auto limited = reader.open_entry(i, limit);
    ASSERT_TRUE(limited) << limited.error();
    std::vector<std::byte> buffer(65536);
    // As with any limit on the decoder, opening the entry has succeeded and the first read brings
    // the refusal.
    auto n = limited->read(buffer);
    ASSERT_FALSE(n) << i;
    EXPECT_EQ(n.error(), refusals[i]);
    // Without the limit the same entry reads in full.
    auto whole = read_entry(reader, i);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(*whole == plain) << i;
  }
  // An entry no larger than the limit cannot fill more of a window than itself, however
  // large a window its data announces (8 MiB here).
  const std::string small = text_bytes(limit, 7);
  // This content is exactly 1,048,576 bytes, equal to the limit, so it tests the edge at which an
  // entry is still accepted.
  Reader small_reader = open_ok(write_archive(
      dir, "s.zip",
      build_zip({{.name = "x", .plain = small, .data = xz_stream(small), .method = 95}})));
  auto limited = small_reader.open_entry(0, limit);
  ASSERT_TRUE(limited) << limited.error();
  std::string got;
  std::vector<std::byte> buffer(65536);
  // A read of 0 bytes marks the end. Buffers of 65,536 bytes need at least 16 reads for the data
  // and one more to learn that it is over.
  for (;;) {
    auto n = limited->read(buffer);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  EXPECT_TRUE(got == small);
}

// The container itself is sound in every case, so open_ok must succeed and the damage must show
// when the entry is read. A checksum mismatch has a fixed text, while structural errors share a
// prefix and are compared by that alone.
TEST(ZipReader, DamagedDataIsReportedWithTheRightText) {
  const std::string plain = text_bytes(100000, 11);
  const std::string deflated = test::raw_deflate(plain);
  std::string corrupt_deflate = deflated;
  // Flips four bits of the middle byte and leaves the length alone. The changed stream may break
  // the decoder or still decode to other bytes, in which case only the CRC tells.
  corrupt_deflate[deflated.size() / 2] ^= 0x55;
  struct Case {
    const char* what;
    ZipEntryDef entry;
    std::string_view error_prefix;
  };
  // The content is 100,000 bytes, so the recorded sizes 100,001 and 99,999 are off by one in each
  // direction. Both must be reported as an invalid archive, not as a bad checksum.
  const std::vector<Case> cases = {
      {"stored, wrong CRC", {.name = "a", .plain = "hello", .crc = 1}, "Invalid checksum"},
      {"deflate, wrong CRC",
       {.name = "a", .plain = plain, .data = deflated, .method = 8, .crc = 1},
       "Invalid checksum"},
      {"deflate, recorded size too large",
       {.name = "a", .plain = plain, .data = deflated, .method = 8, .uncompressed_size = 100001},
       "invalid Zip archive: "},
      {"deflate, recorded size too small",
       {.name = "a", .plain = plain, .data = deflated, .method = 8, .uncompressed_size = 99999},
       "invalid Zip archive: "},
      {"deflate, data cut short",
       {.name = "a", .plain = plain, .data = deflated.substr(0, deflated.size() - 20), .method = 8},
       "invalid Zip archive: "},
      {"deflate, flipped bits",
       {.name = "a", .plain = plain, .data = corrupt_deflate, .method = 8},
       ""},  // either a decoding error or a CRC mismatch: checked below
      {"zstd, cut short",
       {.name = "a", .plain = plain, .data = zstd_frame(plain).substr(0, 100), .method = 93},
       "invalid Zip archive: "},
      {"xz, cut short",
       {.name = "a", .plain = plain, .data = xz_stream(plain).substr(0, 100), .method = 95},
       "invalid Zip archive: "},
      {"bzip2, garbage",
       {.name = "a", .plain = plain, .data = "BZh9garbage", .method = 12},
       "invalid Zip archive: "},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Reader reader = open_ok(write_archive(dir, "d.zip", build_zip({c.entry})));
    auto got = read_entry(reader, 0);
    ASSERT_FALSE(got) << c.what;
    // The empty prefix has to be handled first: starts_with would accept any error text for it.
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(got.error() == "Invalid checksum" ||
                  starts_with(got.error(), "invalid Zip archive: "))
          << c.what << ": " << got.error();
    } else if (c.error_prefix == "Invalid checksum") {
      EXPECT_EQ(got.error(), "Invalid checksum") << c.what;
    } else {
      EXPECT_TRUE(starts_with(got.error(), c.error_prefix)) << c.what << ": " << got.error();
    }
  }
}

TEST(ZipReader, OutputStopsAtTheRecordedSizeWhateverTheStreamHolds) {
  // A small recorded size in front of a large stream must not let the stream run on.
  const std::string plain(10 << 20, 'b');
  ZipEntryDef entry{.name = "bomb",
                    .plain = plain,
                    .data = test::raw_deflate(plain, 9),
                    .method = 8,
                    .uncompressed_size = 1000};
  TempDir dir;
  Reader reader = open_ok(write_archive(dir, "b.zip", build_zip({entry})));
  auto opened = reader.open_entry(0);
  ASSERT_TRUE(opened);
  // The buffer is far larger than the recorded 1,000 bytes, so the cap has to come from the
  // entry's size and not from the room offered.
  std::vector<std::byte> buffer(1 << 20);
  std::size_t total = 0;
  std::string error;
  // Read by hand rather than with read_entry, because the bytes delivered before the error are
  // part of what is checked.
  for (;;) {
    auto n = opened->read(buffer);
    if (!n) {
      error = n.error();
      break;
    }
    if (*n == 0) break;
    total += *n;
  }
  // The 1,000 recorded bytes are handed out in full, and only then does the surplus in the stream
  // turn into an error. A caller must therefore read until 0 or an error before it relies on the
  // data.
  EXPECT_EQ(total, 1000u);
  EXPECT_TRUE(starts_with(error, "invalid Zip archive: ")) << error;
  // The failure sticks.
  EXPECT_EQ(opened->read(buffer).error(), error);
}

// With a data descriptor the CRC and sizes follow the data, so the local header need not hold
// them. The descriptor's own layout varies, with or without a signature and with wider sizes in
// ZIP64, and none of these forms may affect the result.
TEST(ZipReader, DataDescriptorsDeferToTheCentralDirectory) {
  const std::string plain = text_bytes(50000, 12);
  const std::string deflated = test::raw_deflate(plain);
  const std::vector<ZipEntryDef> entries = {
      {.name = "signed", .plain = plain, .data = deflated, .method = 8, .descriptor = true},
      {.name = "unsigned",
       .plain = plain,
       .data = deflated,
       .method = 8,
       .descriptor = true,
       .descriptor_signature = false},
      {.name = "zip64",
       .plain = plain,
       .data = deflated,
       .method = 8,
       .zip64 = true,
       .descriptor = true},
      {.name = "stored", .plain = "stored bytes", .descriptor = true},
  };
  TempDir dir;
  Reader reader = open_ok(write_archive(dir, "dd.zip", build_zip(entries)));
  ASSERT_EQ(reader.entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto got = read_entry(reader, i);
    ASSERT_TRUE(got) << entries[i].name << ": " << got.error();
    EXPECT_TRUE(*got == entries[i].plain) << entries[i].name;
    // The sizes must be right in the listing too. A stored entry takes up as many bytes as its
    // content, a deflated one as many as the compressed stream.
    EXPECT_EQ(reader.entries()[i].compressed_size,
              entries[i].method == 8 ? deflated.size() : entries[i].plain.size());
  }
}

// --- container -------------------------------------------------------------------------------

TEST(ZipReader, RefusesEncryptedEntriesAndUnknownMethodsWithTheExactTexts) {
  // Bit 0 of the flags marks an encrypted entry, and method 99 is the marker for AES. The archive
  // opens all the same and its plain entry stays readable, as the refusal belongs to open_entry.
  const std::vector<ZipEntryDef> entries = {
      {.name = "plain", .plain = "ok"},
      {.name = "zipcrypto", .plain = "secret", .flags = 1},
      {.name = "aes", .plain = "secret", .data = "xxxxxxxxxx", .method = 99, .flags = 1},
      {.name = "encrypted-and-odd-method", .plain = "x", .data = "y", .method = 6, .flags = 1},
      {.name = "implode", .plain = "x", .data = "y", .method = 6},
      {.name = "ppmd", .plain = "x", .data = "y", .method = 98},
  };
  TempDir dir;
  Reader reader = open_ok(write_archive(dir, "e.zip", build_zip(entries)));
  const std::string password = "unsupported Zip archive: Password required to decrypt file";
  const std::string method = "unsupported Zip archive: Compression method not supported";
  EXPECT_EQ(read_entry(reader, 0).value_or("failed"), "ok");
  EXPECT_EQ(reader.open_entry(1).error(), password);
  EXPECT_EQ(reader.open_entry(2).error(), password);
  // This entry is encrypted and has an unsupported method as well. The password text wins, so
  // encryption has to be tested before the method.
  EXPECT_EQ(reader.open_entry(3).error(), password);
  EXPECT_EQ(reader.open_entry(4).error(), method);
  EXPECT_EQ(reader.open_entry(5).error(), method);
}

// The second case has a local name that begins with the whole central name, so comparing only the
// first five bytes would let it pass. The third differs in the method alone, 8 against 0. Opening
// the archive still succeeds, as the local headers are compared in open_entry.
TEST(ZipReader, LocalHeaderMustAgreeWithTheCentralOne) {
  const std::string deflated = test::raw_deflate("abc");
  const std::vector<ZipEntryDef> entries = {
      {.name = "a.txt", .plain = "abc", .local_name = "b.txt"},
      {.name = "a.txt", .plain = "abc", .local_name = "a.txt2"},
      {.name = "c.txt", .plain = "abc", .data = deflated, .method = 8, .local_method = 0},
  };
  TempDir dir;
  Reader reader = open_ok(write_archive(dir, "l.zip", build_zip(entries)));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto opened = reader.open_entry(i);
    ASSERT_FALSE(opened) << i;
    EXPECT_TRUE(starts_with(opened.error(), "invalid Zip archive: ")) << opened.error();
  }
}

// An entry's data that runs on into the next entry's header would be decoded once for
// each entry it spans: a few kilobytes that unpack to gigabytes. Such archives are refused
// when opened where the central directory shows it, else when the entry is opened, always
// before any of its data is read.
TEST(ZipReader, EntriesWhoseDataOverlapAreRefused) {
  test::TempDir dir;
  const std::string tail = test::text_bytes(4096, 7);
  // Reader::open is called directly here because the refusal is expected at that stage, where
  // open_ok would throw.
  auto bomb = Reader::open(
      write_archive(dir, "bomb.zip", test::overlapping_zip({"a", "b", "c", "d"}, tail)));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), "invalid Zip archive: overlapping entries (a)");

  // The first entry's data runs only into the next local header's bytes: the central
  // directory cannot tell, its local header's long name can.
  const std::string long_name(60, 'n');
  Reader narrow =
      open_ok(write_archive(dir, "narrow.zip", test::overlapping_zip({long_name, "b"}, tail, 20)));
  auto first = narrow.open_entry(0);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "invalid Zip archive: overlapping entries (" + long_name + ")");
  // The refusal concerns one entry and leaves the reader usable for the others.
  EXPECT_TRUE(narrow.open_entry(1)) << "the entry after it is whole";

  // Two central records for one local header.
  std::string twice = build_zip({{.name = "x", .plain = "data"}});
  auto reread = [&](std::string archive) {
    // Duplicate the central record and fix the end record's counts and sizes.
    const std::size_t central = archive.find("PK\x01\x02");
    const std::size_t end = archive.find("PK\x05\x06");
    const std::string record = archive.substr(central, end - central);
    // The copy goes in just before the end record. The central directory still starts at the same
    // place, so its recorded offset stays valid, while the end record moves back by one record's
    // length.
    archive.insert(end, record);
    const std::size_t new_end = end + record.size();
    // In the end record, bytes 8 and 10 begin the two entry counts and byte 12 the directory's
    // size. Only the low bytes are written, which is enough while two records stay below 256
    // bytes; a one-letter name keeps them short.
    archive[new_end + 8] = archive[new_end + 10] = 2;
    archive[new_end + 12] = static_cast<char>(2 * record.size());
    return archive;
  };
  auto duplicated = Reader::open(write_archive(dir, "twice.zip", reread(twice)));
  ASSERT_FALSE(duplicated);
  EXPECT_EQ(duplicated.error(), "invalid Zip archive: overlapping entries (x)");
}

TEST(ZipReader, BrokenOrMissingFilesFailToOpen) {
  TempDir dir;
  const std::string good = build_zip({{.name = "a.txt", .plain = "hello"}});
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The cut at 40 falls after the 30-byte local header, the 5-byte name and the 5 bytes of
  // "hello". The cut by one byte leaves an end record that is recognisable but one short of its 22
  // bytes.
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"too short for an end record", "PK\x05\x06"},
      {"text", std::string(4000, 'x')},
      {"cut in the end record", good.substr(0, good.size() - 1)},
      {"cut after the data", good.substr(0, 40)},
      {"central directory offset past the end",
       [&] {
         std::string b = good;
         // Six bytes from the end is offset 16 of the 22-byte end record, the low byte of the
         // directory's offset. It changes from 40 to 127, beyond the end of this small file.
         b[b.size() - 6] = '\x7f';
         return b;
       }()},
      {"more entries announced than present",
       build_zip({{.name = "a", .plain = "b"}}, ZipOptions{.count_override = 2})},
  };
  for (const Case& c : cases) {
    auto reader = Reader::open(write_archive(dir, "bad.zip", c.bytes));
    ASSERT_FALSE(reader) << c.what;
    EXPECT_TRUE(starts_with(reader.error(), "invalid Zip archive: ")) << c.what << reader.error();
  }
  // A path that cannot be read as a file, be it absent or a folder, is an i/o error and must not
  // be reported as an invalid archive.
  for (const auto& path : {dir.path() / "missing.zip", dir.path()}) {
    auto reader = Reader::open(path);
    ASSERT_FALSE(reader);
    EXPECT_TRUE(starts_with(reader.error(), "i/o error: ")) << reader.error();
  }
}

// An end record alone is a valid archive, in contrast to the file of zero bytes that must be
// refused.
TEST(ZipReader, EmptyArchiveHasNoEntries) {
  TempDir dir;
  Reader reader = open_ok(write_archive(dir, "empty.zip", build_zip({})));
  EXPECT_TRUE(reader.entries().empty());
}

TEST(ZipReader, FindsTheArchiveBehindPrependedDataAndBeforeTrailingBytes) {
  TempDir dir;
  const std::vector<ZipEntryDef> entries = {{.name = "a.txt", .plain = "first"},
                                            {.name = "b.txt", .plain = "second"}};
  // A self-extractor's stub in front, offsets still relative to the archive; a comment
  // that itself contains an end-record signature; junk appended after the archive.
  const std::vector<ZipOptions> layouts = {
      {.prefix = "MZ" + random_bytes(5000, 1)},
      {.comment = "see PK\x05\x06 inside"},
      {.trailer = std::string(100, '\0')},
      {.prefix = random_bytes(777, 2), .zip64_end = true},
  };
  // A search from the end of the file meets the signature inside the comment before the real end
  // record, so a signature alone does not prove a match.
  for (const ZipOptions& layout : layouts) {
    Reader reader = open_ok(write_archive(dir, "p.zip", build_zip(entries, layout)));
    ASSERT_EQ(reader.entries().size(), 2u);
    EXPECT_EQ(read_entry(reader, 0).value_or("failed"), "first");
    EXPECT_EQ(read_entry(reader, 1).value_or("failed"), "second");
    // Offsets are reported from the start of the file. The first entry is at 0 within the archive,
    // so the expected value is the prefix length: 5,002 for the first layout, 777 for the last and
    // 0 for the two without a prefix.
    EXPECT_EQ(reader.entries()[0].local_header_offset, layout.prefix.size());
  }
}

#ifndef _WIN32
TEST(ZipReader, PrependedDataOnA7ZipArchive) {
  TempDir dir;
  test::write_file(dir.path() / "in" / "f.txt", text_bytes(20000, 3));
  ASSERT_EQ(run("cd '" + (dir.path() / "in").string() + "' && 7zz a -tzip '" +
                (dir.path() / "a.zip").string() + "' f.txt"),
            0);
  const auto archive =
      write_archive(dir, "sfx.zip", random_bytes(4096, 5) + test::read_file(dir.path() / "a.zip"));
  Reader reader = open_ok(archive);
  // The expected content is generated again, which works because text_bytes gives the same bytes
  // for the same arguments.
  EXPECT_TRUE(read_entry(reader, 0).value_or("failed") == text_bytes(20000, 3));
}
#endif  // _WIN32

TEST(ZipReader, Zip64RecordsAndExtraFields) {
  const std::string plain = text_bytes(10000, 13);
  const std::vector<ZipEntryDef> entries = {
      {.name = "small.txt", .plain = "tiny"},
      {.name = "big.bin",
       .plain = plain,
       .data = test::raw_deflate(plain),
       .method = 8,
       .zip64 = true},
      {.name = "stored64", .plain = "stored", .zip64 = true},
  };
  TempDir dir;
  Reader reader = open_ok(write_archive(dir, "z64.zip", build_zip(entries, {.zip64_end = true})));
  ASSERT_EQ(reader.entries().size(), 3u);
  // The true size has to come from the ZIP64 extra field, as the 32-bit field of such an entry is
  // saturated.
  EXPECT_EQ(reader.entries()[1].uncompressed_size, plain.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto got = read_entry(reader, i);
    ASSERT_TRUE(got) << i << ": " << got.error();
    EXPECT_TRUE(*got == entries[i].plain) << i;
  }

  // Saturated fields without the ZIP64 record that should carry them.
  std::string broken = build_zip({{.name = "x", .plain = "y", .zip64 = true}});
  // The pattern is the ZIP64 field's id 1 and its length 24, room for three 8-byte values, both
  // little-endian. The explicit length 4 keeps the NULs, and starting at the central signature
  // avoids a match in the local header.
  const auto at = broken.find(std::string("\x01\x00\x18\x00", 4), broken.find("PK\x01\x02"));
  ASSERT_NE(at, std::string::npos);
  // Only the id changes. The length still fits, so the extra data stays well formed and the field
  // is merely no longer the ZIP64 one.
  broken[at] = '\x09';  // another extra field id
  auto refused = Reader::open(write_archive(dir, "broken64.zip", broken));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(starts_with(refused.error(), "invalid Zip archive: ")) << refused.error();
}

// Two moves in a row leave both earlier objects moved-from. A reader that still pointed into
// either of them would fail the read.
TEST(ZipReader, StaysUsableAfterBeingMoved) {
  TempDir dir;
  auto opened = Reader::open(write_archive(dir, "m.zip", build_zip({{.name = "a", .plain = "b"}})));
  ASSERT_TRUE(opened);
  Reader moved = std::move(*opened);
  Reader again = std::move(moved);
  EXPECT_EQ(read_entry(again, 0).value_or("failed"), "b");
}

// --- names -----------------------------------------------------------------------------------

TEST(ZipNames, DecodedByFlagCodePageAndUnicodePathField) {
  struct Case {
    const char* what;
    ZipEntryDef entry;
    std::string expected;
  };
  const std::string raw = "caf\x82/\x94\xe1\xb0.txt";  // CP437: é, ö, ß, ░
  // Without flag 0x800 a name is taken byte by byte as CP437, so the two bytes C3 A9 become two
  // characters instead of one. With the flag, each ill-formed sequence becomes one U+FFFD: the
  // lone FF, and the C3 whose second byte is absent. Names with a NUL need an explicit length.
  const std::vector<Case> cases = {
      {"CP437 without the flag", {.name = raw}, "caf\u00e9/\u00f6\u00df\u2591.txt"},
      {"UTF-8 bytes without the flag are CP437", {.name = "\xc3\xa9"}, "\u251c\u2310"},
      {"UTF-8 flag", {.name = "caf\xc3\xa9/\xe4\xb8\xad", .flags = 0x800}, "caf\u00e9/\u4e2d"},
      {"UTF-8 flag, ill-formed bytes",
       {.name = "a\xff"
                "b\xc3",
        .flags = 0x800},
       "a\ufffdb\ufffd"},
      {"Unicode Path field with a matching CRC",
       {.name = raw, .central_extra = test::unicode_path_extra(raw, "\u00fcber/\u65e5.txt")},
       "\u00fcber/\u65e5.txt"},
      {"Unicode Path field of another version is ignored",
       {.name = "plain",
        .central_extra =
            [] {
              std::string e = test::unicode_path_extra("plain", "other");
              // Byte 4 follows the field's 2-byte id and 2-byte length and holds its version. An
              // unknown version falls back to the ordinary name.
              e[4] = 2;
              return e;
            }()},
       "plain"},
      {"ASCII control and NUL bytes are kept",
       {.name = std::string("a\0b\x01", 4)},
       std::string("a\0b\x01", 4)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Reader reader = open_ok(write_archive(dir, "n.zip", build_zip({c.entry})));
    EXPECT_EQ(reader.entries().at(0).name, c.expected) << c.what;
  }

  // A known version with a wrong checksum is treated more strictly than an unknown version: it
  // fails the whole archive at opening and does not fall back to the raw name.
  const std::string mismatched =
      build_zip({{.name = raw, .central_extra = test::unicode_path_extra(raw, "x", 1234)}});
  auto refused = Reader::open(write_archive(dir, "bad-name.zip", mismatched));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(starts_with(refused.error(), "invalid Zip archive: ")) << refused.error();
}

TEST(ZipNames, DirectoriesEndWithEitherSeparator) {
  for (auto [name, is_dir] : std::vector<std::pair<std::string, bool>>{
           {"a/", true}, {"a\\", true}, {"a/b", false}, {"", false}, {"a/.", false}}) {
    // Only the name is set, so the answer rests on its last character. An empty name has none and
    // is no directory, and "a/." ends in a dot.
    EXPECT_EQ(Entry{.name = name}.is_directory(), is_dir) << name;
  }
}

// Accepted names come back unchanged, with ".." and backslashes kept. The results follow a depth
// count over both separators: "a/b/../../c" goes 1, 2, 1, 0, 1 and passes, while "a/../../x" goes
// 1, 0, -1 and is refused. Components "." and "" add nothing. Roots, drive prefixes and NULs are
// refused at any depth.
TEST(ZipNames, SafeNameKeepsEnclosedNamesAndRefusesTheRest) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a.txt", "a.txt"},
      {"a/b/c.txt", "a/b/c.txt"},
      {"sub/../x.txt", "sub/../x.txt"},
      {"a\\..\\b", "a\\..\\b"},
      {"./a", "./a"},
      {"a/./b", "a/./b"},
      {"dir/", "dir/"},
      {"...", "..."},
      {"a..b/..c", "a..b/..c"},
      {"a/b/../../c", "a/b/../../c"},
      {"../x", std::nullopt},
      {"..", std::nullopt},
      {"..\\x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      // Empty components climb nothing, so they cannot pay for a "..".
      {"a//../../x", std::nullopt},
      {"./../x", std::nullopt},
      {"/x", std::nullopt},
      {"\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:/x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"//server/x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string("\0", 1), std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(safe_name(name, NameRules::portable), expected) << name;
  }
}

}  // namespace
}  // namespace mk::zip
