#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "game_manager/zip/deflate64.hpp"

namespace mk::zip {
namespace {

// Writes a Deflate64 stream by hand with the fixed Huffman code, so that each test states
// exactly which codes appear.
class BitWriter {
 public:
  void bits(std::uint32_t value, int n) {  // least significant bit first
    for (int i = 0; i < n; ++i) push((value >> i) & 1);
  }
  void code(std::uint32_t code, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) push((code >> i) & 1);
  }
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
  void distance(int sym) { code(sym, 5); }
  std::vector<std::uint8_t> finish() {
    if (count_ > 0) bytes_.push_back(current_);
    count_ = 0;
    current_ = 0;
    return bytes_;
  }

 private:
  void push(std::uint32_t bit) {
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
  Deflate64Decoder::Status status = Deflate64Decoder::Status::more;
  std::string error;
};

// Feeds the stream `in_step` bytes at a time into an output window of `out_step` bytes.
Decoded decode(const std::vector<std::uint8_t>& stream, std::size_t in_step, std::size_t out_step) {
  Deflate64Decoder decoder;
  Decoded result;
  std::vector<std::uint8_t> out(out_step);
  std::size_t pos = 0;
  for (int guard = 0; guard < 50'000'000; ++guard) {
    const std::size_t n = std::min(in_step, stream.size() - pos);
    const bool ended = pos + n == stream.size();
    const auto r = decoder.decode({stream.data() + pos, n}, ended, out);
    pos += r.consumed;
    result.output.append(reinterpret_cast<const char*>(out.data()), r.produced);
    result.status = r.status;
    if (r.status == Deflate64Decoder::Status::error) result.error = r.error;
    if (r.status != Deflate64Decoder::Status::more) return result;
    if (r.consumed == 0 && r.produced == 0 && ended) break;
  }
  result.error = "no progress";
  return result;
}

std::string repeat_copy(std::string out, std::size_t distance, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  return out;
}

TEST(Deflate64, LongLengthsAndFarDistancesOfTheFixedCode) {
  std::mt19937 gen(1);
  std::string expected;
  BitWriter w;
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed Huffman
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
  w.bits(65538 - 3, 16);
  w.distance(31);
  w.bits(65536 - 49153, 14);
  expected = repeat_copy(expected, 65536, 65538);
  // Length 285 with no extra length is 3 here, not 258 as in Deflate.
  w.literal(285);
  w.bits(0, 16);
  w.distance(0);
  expected = repeat_copy(expected, 1, 3);
  w.literal(256);
  const auto stream = w.finish();

  for (auto [in_step, out_step] : std::vector<std::pair<std::size_t, std::size_t>>{
           {stream.size(), 1 << 20}, {1, 1 << 20}, {stream.size(), 1}, {3, 777}}) {
    const Decoded d = decode(stream, in_step, out_step);
    ASSERT_EQ(d.status, Deflate64Decoder::Status::finished) << d.error;
    EXPECT_TRUE(d.output == expected) << in_step << "/" << out_step;
  }
}

TEST(Deflate64, StoredBlocksThenAFixedBlock) {
  BitWriter w;
  w.bits(0, 1);
  w.bits(0, 2);  // stored
  auto stream = w.finish();
  const std::string stored = "stored block bytes";
  stream.push_back(static_cast<std::uint8_t>(stored.size()));
  stream.push_back(0);
  stream.push_back(static_cast<std::uint8_t>(~stored.size()));
  stream.push_back(0xff);
  stream.insert(stream.end(), stored.begin(), stored.end());
  BitWriter tail;
  tail.bits(1, 1);
  tail.bits(1, 2);
  tail.literal('!');
  tail.literal(257);  // length 3
  tail.distance(0);   // distance 1
  tail.literal(256);
  const auto t = tail.finish();
  stream.insert(stream.end(), t.begin(), t.end());
  for (std::size_t step : {std::size_t{1}, std::size_t{5}, stream.size()}) {
    const Decoded d = decode(stream, step, step);
    ASSERT_EQ(d.status, Deflate64Decoder::Status::finished) << d.error;
    EXPECT_EQ(d.output, stored + "!!!!");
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
    w.literal(286);  // not a length symbol
    w.literal(256);
    cases.push_back({"invalid length symbol", w.finish()});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal('a');
    auto s = w.finish();  // no end-of-block code
    cases.push_back({"truncated", s});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);                               // dynamic
    w.bits(29, 5);                              // 286 length codes
    w.bits(31, 5);                              // 32 distance codes
    w.bits(15, 4);                              // 19 code length codes
    for (int i = 0; i < 19; ++i) w.bits(1, 3);  // 19 codes of one bit: over-subscribed
    cases.push_back({"over-subscribed code lengths", w.finish()});
  }
  cases.push_back({"empty input", {}});
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{1000}}) {
      const Decoded d = decode(c.stream, step, 64);
      EXPECT_EQ(d.status, Deflate64Decoder::Status::error) << c.what;
      EXPECT_FALSE(d.error.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace mk::zip
