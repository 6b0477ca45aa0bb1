#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace mk::zip {

// Streaming decoder for Deflate64 ("enhanced deflate", ZIP method 9): Deflate with a 64 KiB
// window, length code 285 as base 3 plus 16 extra bits, and distance codes 30 and 31.
// No packaged library decodes it. Kept free of library types so that a fuzzing compiler
// without our standard library's newer parts can build it on its own.
class Deflate64Decoder {
 public:
  enum class Status { more, finished, error };
  struct Result {
    Status status = Status::more;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const char* error = nullptr;  // set when status is error
  };

  Deflate64Decoder();

  // Consumes input and produces output until the output is full, the input runs dry or the
  // final block ends. `input_ended` says that no bytes follow `in`; without it, running dry
  // is not an error. After finished or error, further calls change nothing.
  Result decode(std::span<const std::uint8_t> in, bool input_ended, std::span<std::uint8_t> out);

 private:
  static constexpr int kMaxBits = 15;
  static constexpr std::size_t kWindow = 65536;

  // Codes up to this many bits are looked up in one step; longer ones are walked.
  static constexpr int kFastBits = 9;

  struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, 288> symbol{};
    // Indexed by the next kFastBits input bits: (code length << 9) | symbol, 0 for none.
    std::array<std::uint16_t, 1 << kFastBits> fast{};
  };
  enum class Mode {
    header,
    stored_len,
    stored_copy,
    table_counts,
    table_code_lengths,
    table_lengths,
    symbol,
    distance,
    copy,
    done,
    failed
  };

  // Returns false (leaving state untouched) when the input cannot supply n bits yet.
  bool need(int n);
  std::uint32_t take(int n);
  // Peeks one Huffman code without consuming it: the symbol, with its length in `bits`;
  // kNeedInput when the input runs dry first, kInvalid for a bit string that is no code.
  static constexpr int kNeedInput = -1, kInvalid = -2;
  int peek_symbol(const Huffman& h, int& bits);
  static int build(Huffman& h, const std::uint8_t* lengths, int n);
  void build_fixed();
  Result stop(Status status, const char* error = nullptr);
  Result need_input();
  void put(std::uint8_t byte);

  Mode mode_ = Mode::header;
  bool last_block_ = false;
  std::uint64_t bits_ = 0;
  int bit_count_ = 0;
  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* in_end_ = nullptr;
  std::uint8_t* out_ = nullptr;
  std::uint8_t* out_end_ = nullptr;
  const std::uint8_t* in_start_ = nullptr;
  std::uint8_t* out_start_ = nullptr;
  bool input_ended_ = false;

  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t window_pos_ = 0;
  std::uint64_t total_out_ = 0;

  Huffman lencode_, distcode_;
  // Dynamic table reading.
  int nlen_ = 0, ndist_ = 0, ncode_ = 0, index_ = 0;
  std::array<std::uint8_t, 320> lengths_{};
  // Current match.
  std::uint32_t length_ = 0, distance_ = 0;
  std::uint32_t stored_left_ = 0;
  const char* error_ = nullptr;
};

}  // namespace mk::zip
