/*
 * Tests the Inflater in its Deflate and Deflate64 variants, first on streams written bit by bit
 * and then against zlib. BitWriter builds a stream from chosen codes, and decode drives the
 * Inflater over it in small input and output steps, so that its state must survive being suspended
 * anywhere. For plain Deflate, zlib serves as the reference: its compressed output must decode to
 * the original, and streams damaged at random must give the same output and the same verdict as
 * zlib's own inflate. The random generators have fixed seeds.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive/zip/inflate.hpp"
#include "support/zip_builder.hpp"

namespace mk::zip {
namespace {

using Variant = Inflater::Variant;
using Status = Inflater::Status;

// Writes a Deflate or Deflate64 stream by hand with the fixed Huffman code, so that each test
// states exactly which codes appear.
class BitWriter {
 public:
  // For header fields and extra bits. Calling bits(1, 1) and then bits(1, 2) leaves 0b011 in
  // current_: the final-block flag, then the block type from its low bit up.
  void bits(std::uint32_t value, int n) {  // least significant bit first
    for (int i = 0; i < n; ++i) push((value >> i) & 1);
  }
  void code(std::uint32_t code, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) push((code >> i) & 1);
  }
  // The fixed code's four ranges of literal and length symbols. 'a' (97) is 0x30 + 97 = 0x91 in 8
  // bits, end of block (256) is seven zero bits, and 285 is 0xc0 + 5 = 0xc5 in 8 bits.
  void literal(int sym) {
    if (sym < 144)
      code(0x30 + sym, 8);
    else if (sym < 256)
      code(0x190 + sym - 144, 9);
    else if (sym < 280)
      code(sym - 256, 7);
    else
      code(0xc0 + sym - 280, 8);
  }
  // Distance codes in a fixed block are plain 5-bit numbers, written high bit first; the caller
  // adds the extra bits itself.
  void distance(int sym) { code(sym, 5); }
  std::vector<std::uint8_t> finish() {
    // Pads the last byte with zero bits. The bytes stay in the writer, so bits written afterwards
    // would start at the next byte boundary.
    if (count_ > 0) bytes_.push_back(current_);
    count_ = 0;
    current_ = 0;
    return bytes_;
  }

 private:
  void push(std::uint32_t bit) {
    // Fills each byte from its lowest bit, the order in which Deflate reads it.
    current_ |= static_cast<std::uint8_t>(bit << count_);
    if (++count_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      count_ = 0;
    }
  }
  std::vector<std::uint8_t> bytes_;
  std::uint8_t current_ = 0;
  int count_ = 0;
};

struct Decoded {
  std::string output;
  Status status = Status::more;
  std::string error;
};

// Feeds the stream `in_step` bytes at a time into an output window of `out_step` bytes.
Decoded decode(const std::vector<std::uint8_t>& stream, std::size_t in_step, std::size_t out_step,
               Variant variant = Variant::deflate64) {
  Inflater decoder(variant);
  Decoded result;
  std::vector<std::uint8_t> out(out_step);
  std::size_t pos = 0;
  // The bound turns a decoder that never finishes into a test failure instead of a hang.
  for (int guard = 0; guard < 50'000'000; ++guard) {
    const std::size_t n = std::min(in_step, stream.size() - pos);
    // True as soon as this chunk reaches the end of the stream, which for an empty stream is the
    // first call.
    const bool ended = pos + n == stream.size();
    const auto r = decoder.decode({stream.data() + pos, n}, ended, out);
    // Moves on only by what was consumed, so bytes the decoder left over are offered again.
    pos += r.consumed;
    result.output.append(reinterpret_cast<const char*>(out.data()), r.produced);
    result.status = r.status;
    if (r.status == Status::error) result.error = r.error;
    if (r.status != Status::more) return result;
    if (r.consumed == 0 && r.produced == 0 && ended) break;
  }
  // The status is still "more" here, so a caller expecting either finished or error fails.
  result.error = "no progress";
  return result;
}

std::string repeat_copy(std::string out, std::size_t distance, std::size_t length) {
  // One byte at a time, because source and target may overlap: "ab" with distance 1 and length 3
  // gives "abbbb". The distance must lie between 1 and the size of the string.
  for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  return out;
}

TEST(Deflate64, LongLengthsAndFarDistancesOfTheFixedCode) {
  std::mt19937 gen(1);
  std::string expected;
  BitWriter w;
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed Huffman
  // Enough literals for the first copy to reach 40000 bytes back; with that copy added, the
  // history is 110000 bytes, enough for the second one's 65536.
  for (int i = 0; i < 50000; ++i) {
    const int sym = static_cast<int>(gen() % 256);
    w.literal(sym);
    expected.push_back(static_cast<char>(sym));
  }
  // Length code 285: base 3 plus 16 extra bits; distance code 30: 32769 plus 14 bits.
  w.literal(285);
  w.bits(60000 - 3, 16);
  w.distance(30);
  w.bits(40000 - 32769, 14);
  expected = repeat_copy(expected, 40000, 60000);
  // Distance code 31: 49153 plus 14 bits, up to the full 64 KiB window.
  w.literal(285);
  // 65535, the largest value that 16 extra bits can hold.
  w.bits(65538 - 3, 16);
  w.distance(31);
  // 16383, likewise the largest value for 14 extra bits.
  w.bits(65536 - 49153, 14);
  expected = repeat_copy(expected, 65536, 65538);
  // Length 285 with no extra length is 3 here, not 258 as in Deflate.
  w.literal(285);
  // The extra bits must be written even when zero, or the decoder would take the distance code for
  // part of the length.
  w.bits(0, 16);
  w.distance(0);
  expected = repeat_copy(expected, 1, 3);
  w.literal(256);
  const auto stream = w.finish();

  // Everything at once, then one input byte per call, then one output byte per call, which
  // interrupts each long copy at every position, and last a pair of uneven steps.
  for (auto [in_step, out_step] : std::vector<std::pair<std::size_t, std::size_t>>{
           {stream.size(), 1 << 20}, {1, 1 << 20}, {stream.size(), 1}, {3, 777}}) {
    const Decoded d = decode(stream, in_step, out_step);
    ASSERT_EQ(d.status, Status::finished) << d.error;
    // Compared as a bool so that a mismatch does not print 175541 bytes of binary.
    EXPECT_TRUE(d.output == expected) << in_step << "/" << out_step;
  }
}

TEST(Inflate, StoredBlocksThenAFixedBlockInBothVariants) {
  BitWriter w;
  w.bits(0, 1);
  w.bits(0, 2);  // stored
  // The three header bits are padded to a full byte, since a stored block's length starts on a
  // byte boundary.
  auto stream = w.finish();
  const std::string stored = "stored block bytes";
  // LEN, low byte first, then its complement NLEN: 18 gives 12 00 ed ff in hex.
  stream.push_back(static_cast<std::uint8_t>(stored.size()));
  stream.push_back(0);
  stream.push_back(static_cast<std::uint8_t>(~stored.size()));
  stream.push_back(0xff);
  stream.insert(stream.end(), stored.begin(), stored.end());
  // Stored data ends on a byte boundary, so the next block's header can start in a fresh writer.
  BitWriter tail;
  tail.bits(1, 1);
  tail.bits(1, 2);
  tail.literal('!');
  tail.literal(257);  // length 3
  tail.distance(0);   // distance 1
  tail.literal(256);
  const auto t = tail.finish();
  stream.insert(stream.end(), t.begin(), t.end());
  for (Variant variant : {Variant::deflate, Variant::deflate64}) {
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, stream.size()}) {
      const Decoded d = decode(stream, step, step, variant);
      ASSERT_EQ(d.status, Status::finished) << d.error;
      EXPECT_EQ(d.output, stored + "!!!!");
    }
  }
}

TEST(Deflate64, MalformedStreamsFailInsteadOfGuessing) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stream;
  };
  std::vector<Case> cases;
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(3, 2);  // reserved block type
    cases.push_back({"reserved block type", w.finish()});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(0, 2);
    auto s = w.finish();
    // For a LEN of 5 the matching complement would be fa ff.
    s.insert(s.end(), {5, 0, 5, 0});  // NLEN is not the complement of LEN
    cases.push_back({"stored length check", s});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal('a');
    w.literal(257);
    w.distance(1);  // distance 2, with one byte written
    w.literal(256);
    cases.push_back({"distance too far back", w.finish()});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    // The fixed code has a bit pattern for 286, so the decoder can read the symbol and must then
    // refuse it.
    w.literal(286);  // not a length symbol
    w.literal(256);
    cases.push_back({"invalid length symbol", w.finish()});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal('a');
    // 11 bits are written, leaving 5 bits of padding: too few to pass for the 7 zero bits that end
    // a block.
    auto s = w.finish();  // no end-of-block code
    cases.push_back({"truncated", s});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);                               // dynamic
    // The counts are stored less 257, 1 and 4: 29 + 257 = 286, 31 + 1 = 32, 15 + 4 = 19.
    w.bits(29, 5);                              // 286 length codes
    w.bits(31, 5);                              // 32 distance codes
    w.bits(15, 4);                              // 19 code length codes
    // Only two different one-bit codes can exist.
    for (int i = 0; i < 19; ++i) w.bits(1, 3);  // 19 codes of one bit: over-subscribed
    cases.push_back({"over-subscribed code lengths", w.finish()});
  }
  cases.push_back({"empty input", {}});
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{1000}}) {
      const Decoded d = decode(c.stream, step, 64);
      // A decoder that merely stalls also gets an error text from decode, but its status stays
      // "more" and fails here.
      EXPECT_EQ(d.status, Status::error) << c.what;
      EXPECT_FALSE(d.error.empty()) << c.what;
    }
  }
}

TEST(Inflate, LengthCode285AndDistanceCodes30And31DifferBetweenTheVariants) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  w.literal('a');
  w.literal(285);  // Deflate: 258, no extra bits; Deflate64: 3 + 16 extra bits
  w.distance(0);
  w.literal(256);
  const auto stream = w.finish();
  const Decoded d = decode(stream, stream.size(), 1 << 20, Variant::deflate);
  ASSERT_EQ(d.status, Status::finished) << d.error;
  // One literal and a copy of 258.
  EXPECT_EQ(d.output, std::string(259, 'a'));

  for (int code : {30, 31}) {
    BitWriter far;
    far.bits(1, 1);
    far.bits(1, 2);
    // With zero extra bits, codes 30 and 31 mean distances 32769 and 49153. 50000 bytes of history
    // cover both, so Deflate64 has no reason to fail.
    for (int i = 0; i < 50000; ++i) far.literal('b');
    far.literal(257);
    far.distance(code);
    far.bits(0, 14);
    far.literal(256);
    const auto s = far.finish();
    const Decoded bad = decode(s, s.size(), 1 << 20, Variant::deflate);
    EXPECT_EQ(bad.status, Status::error) << code;
    EXPECT_EQ(bad.error, "invalid distance code") << code;
    const Decoded good = decode(s, s.size(), 1 << 20, Variant::deflate64);
    EXPECT_EQ(good.status, Status::finished) << code << good.error;
  }
}

// --- Deflate against zlib ----------------------------------------------------------------

std::vector<std::uint8_t> zlib_deflate(const std::string& plain, int level, int strategy) {
  const std::string stream = test::raw_deflate(plain, level, strategy);
  return {stream.begin(), stream.end()};
}

// zlib's verdict on a raw stream: whether it ends cleanly, and the output made on the way.
Decoded zlib_inflate(const std::vector<std::uint8_t>& stream) {
  z_stream z{};
  // Negative window bits select a raw stream without zlib's header and checksum.
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  Decoded result;
  std::vector<std::uint8_t> out(65536);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    // Appended before the verdict is looked at, so output made just before a failure counts too.
    result.output.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    if (ret == Z_STREAM_END) {
      result.status = Status::finished;
      break;
    }
    // All input was handed over at the start, so Z_OK with room left in the buffer means the
    // stream was cut short. If the buffer filled exactly at the cut, the next call returns
    // something other than Z_OK.
    if (ret != Z_OK || z.avail_out != 0) {
      result.status = Status::error;
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

// Text, copies from up to 32 KiB back, runs of one byte and incompressible stretches.
std::string mixed_sample(std::mt19937& gen, std::size_t size) {
  static const std::vector<std::string> words = {
      "marrow", "keeper", "bone", "lantern", "{\"id\":", "\n", " ", "0x7f", "<tile/>", "ossuary"};
  std::string out;
  while (out.size() < size) {
    switch (gen() % 4) {
      case 0:
        for (int i = 0; i < 50; ++i) out += words[gen() % words.size()];
        break;
      case 1:
        if (!out.empty()) {
          // 32768 is the farthest distance Deflate can express.
          const std::size_t distance = 1 + gen() % std::min<std::size_t>(out.size(), 32768);
          // Up to 602 bytes, beyond the 258 of a single match, so long copies take several.
          const std::size_t length = 3 + gen() % 600;
          for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        }
        break;
      case 2:
        out.append(1 + gen() % 2000, static_cast<char>(gen()));
        break;
      default:
        for (std::size_t i = 0, n = gen() % 3000; i < n; ++i)
          out.push_back(static_cast<char>(gen()));
    }
  }
  // The last piece usually overshoots the wanted size.
  out.resize(size);
  return out;
}

TEST(Inflate, DecodesWhatZlibWritesAtEveryLevelAndStrategy) {
  std::mt19937 gen(7);
  std::string random(300000, '\0');
  for (char& c : random) c = static_cast<char>(gen());
  // Compressed blocks followed by stored ones: the stored copy bypasses the bit buffer.
  std::string alternating;
  // Six rounds of 70000 mixed and 40000 random bytes; the last slice ends at 240000, within the
  // 300000 available.
  for (int i = 0; i < 6; ++i) {
    alternating +=
        mixed_sample(gen, 70000) + random.substr(static_cast<std::size_t>(i) * 40000, 40000);
  }
  const std::vector<std::pair<const char*, std::string>> samples = {
      {"empty", ""},
      {"compressible and incompressible stretches in turn", alternating},
      {"one byte", "x"},
      {"mixed, several buffers long", mixed_sample(gen, 1'500'000)},
      {"incompressible", random},
      {"one long run", std::string(1 << 20, '\0')},
  };
  // The strategies vary the codes: Z_HUFFMAN_ONLY writes no matches, Z_RLE only distance 1,
  // Z_FIXED no dynamic codes, and level 0 stored blocks.
  const std::vector<std::pair<int, int>> settings = {{1, Z_DEFAULT_STRATEGY},
                                                     {6, Z_DEFAULT_STRATEGY},
                                                     {9, Z_DEFAULT_STRATEGY},
                                                     {6, Z_FILTERED},
                                                     {6, Z_HUFFMAN_ONLY},
                                                     {6, Z_RLE},
                                                     {6, Z_FIXED},
                                                     {0, Z_DEFAULT_STRATEGY}};
  for (const auto& [what, plain] : samples) {
    for (const auto& [level, strategy] : settings) {
      const auto stream = zlib_deflate(plain, level, strategy);
      // The first pair offers the whole stream in the first call; the others split it at odd
      // places, so codes and copies straddle calls.
      for (const auto& [in_step, out_step] : std::vector<std::pair<std::size_t, std::size_t>>{
               {stream.size() + 1, 1 << 20}, {4093, 65537}, {7, 1000}}) {
        const Decoded d = decode(stream, in_step, out_step, Variant::deflate);
        ASSERT_EQ(d.status, Status::finished)
            << what << " level " << level << " strategy " << strategy << ": " << d.error;
        ASSERT_TRUE(d.output == plain) << what << " level " << level << " strategy " << strategy
                                       << " steps " << in_step << "/" << out_step;
      }
    }
  }
}

// Damaged streams: whatever zlib makes of them, we must make the same — the same output
// up to the same clean end or failure.
TEST(Inflate, DamagedDeflateStreamsEndAsInZlib) {
  std::mt19937 gen(11);
  const std::string plain = mixed_sample(gen, 200000);
  // Three starting points, used in turn: zlib's usual choice of blocks, fixed codes only, and
  // stored blocks.
  const std::vector<std::vector<std::uint8_t>> bases = {
      zlib_deflate(plain, 6, Z_DEFAULT_STRATEGY), zlib_deflate(plain, 1, Z_FIXED),
      zlib_deflate(plain.substr(0, 5000), 0, Z_DEFAULT_STRATEGY)};
  int failures = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::uint8_t> stream = bases[static_cast<std::size_t>(round) % bases.size()];
    switch (gen() % 3) {
      case 0:
        for (int i = 0, n = 1 + static_cast<int>(gen() % 3); i < n; ++i) {
          stream[gen() % stream.size()] ^= static_cast<std::uint8_t>(1u << (gen() % 8));
        }
        break;
      case 1:
        // Cuts to any shorter length, including nothing at all.
        stream.resize(gen() % stream.size());
        break;
      default:
        // The new byte may equal the old one, so some streams stay intact and must finish.
        stream[gen() % stream.size()] = static_cast<std::uint8_t>(gen());
    }
    const Decoded want = zlib_inflate(stream);
    const Decoded got = decode(stream, 1 + gen() % 5000, 1 + gen() % 70000, Variant::deflate);
    failures += want.status == Status::error;
    ASSERT_EQ(got.status, want.status) << "round " << round << ": " << got.error;
    // Checked for failing streams as well: the bytes delivered before the error must match zlib's.
    ASSERT_TRUE(got.output == want.output)
        << "round " << round << ": " << got.output.size() << " bytes, zlib " << want.output.size();
  }
  EXPECT_GT(failures, 100);  // the damage must actually reach the decoder
}

}  // namespace
}  // namespace mk::zip
