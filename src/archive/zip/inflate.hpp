#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace mk::zip {

// Streaming decoder for Deflate (ZIP method 8) and Deflate64 ("enhanced deflate", method 9:
// a 64 KiB window, length code 285 as base 3 plus 16 extra bits, distance codes 30 and 31;
// no packaged library decodes it).
//
// Output is decoded into an internal buffer that doubles as the window, so a match is one
// forward copy inside it; a table lookup decodes each Huffman code in one or two steps and a
// 64-bit bit buffer is refilled eight bytes at a time while enough input is at hand. Near the
// end of the input or of the buffer it steps one symbol at a time instead, so input may arrive
// in pieces of any size. Kept free of library types so that a fuzzing compiler without our
// standard library's newer parts can build it on its own.
class Inflater {
 public:
  enum class Variant { deflate, deflate64 };
  enum class Status { more, finished, error };
  struct Result {
    Status status = Status::more;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const char* error = nullptr;  // set when status is error; zlib's wording where it has one
  };

  explicit Inflater(Variant variant);
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Consumes input and produces output until the output is full, the input runs dry or the
  // final block ends and all of its output is delivered. `input_ended` says that no bytes
  // follow `in`; without it, running dry is not an error. Bytes may be consumed ahead of the
  // output they make. After finished or error, further calls change nothing.
  Result decode(std::span<const std::uint8_t> in, bool input_ended, std::span<std::uint8_t> out);

 private:
  static constexpr std::size_t kWindow = 65536;
  static constexpr std::size_t kChunk = std::size_t{256} * 1024;
  static constexpr std::size_t kCapacity = kWindow + kChunk;
  // Word-wise copies may write this far past a match's end.
  static constexpr std::size_t kSlack = 16;

  static constexpr int kMaxBits = 15;
  static constexpr int kLitBits = 11;
  static constexpr int kDistBits = 8;
  static constexpr int kCodeBits = 7;
  // A main table, then second-level tables of 2^(15 - main bits) entries, at most one per
  // long code.
  static constexpr std::size_t kLitTable = (1u << kLitBits) + 288u * (1u << (kMaxBits - kLitBits));
  static constexpr std::size_t kDistTable =
      (1u << kDistBits) + 32u * (1u << (kMaxBits - kDistBits));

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
  // How run() stopped: the buffer is full, the input ran dry, or the stream ended or failed.
  enum class Run { full, need_input, stopped };

  bool need(int n);
  std::uint32_t take(int n);
  void refill_fast();
  static std::uint32_t lookup(const std::uint32_t* table, int main_bits, std::uint64_t bits);
  // One code by the careful path: 1 decoded, 0 more input needed, -1 no such code.
  int slow_code(const std::uint32_t* table, int main_bits, std::uint32_t& entry);
  static int build(std::uint32_t* table, int main_bits, const std::uint8_t* lengths, int n,
                   std::uint32_t (*make)(int symbol, bool wide), bool wide);
  void build_fixed();
  Run fail(const char* error);
  Run run();
  Run fast_symbols();

  Variant variant_;
  Mode mode_ = Mode::header;
  bool last_block_ = false;
  std::uint64_t bits_ = 0;
  int bit_count_ = 0;
  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* in_end_ = nullptr;

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t head_ = 0;  // next byte decoded goes here
  std::size_t tail_ = 0;  // first byte not yet delivered

  const std::uint32_t* lit_ = nullptr;
  const std::uint32_t* dist_ = nullptr;
  std::unique_ptr<std::uint32_t[]> tables_;  // fixed lit, fixed dist, dynamic lit, dynamic dist
  std::array<std::uint32_t, 1u << kCodeBits> code_table_{};

  int nlen_ = 0, ndist_ = 0, ncode_ = 0, index_ = 0;
  std::array<std::uint8_t, 320> lengths_{};
  std::uint32_t length_ = 0, distance_ = 0;
  std::uint32_t stored_left_ = 0;
  const char* error_ = nullptr;
};

}  // namespace mk::zip
