/*
 * Decodes a Deflate64 stream piece by piece as a state machine. decode() runs the current mode
 * until it needs input or output room, and everything it must remember, from the bit buffer to a
 * half-copied match, lives in members, so the next call goes on where the last one paused. Each
 * step first makes sure that all the bits it wants are present and only then takes them, which
 * lets it be repeated after a pause. Every output byte also goes into a 64 KiB ring, since matches
 * may reach back into output of earlier calls.
 */
#include "game_manager/zip/deflate64.hpp"

#include <algorithm>
#include <cstring>

namespace mk::zip {
namespace {

// Indexed by the length symbol minus 257. Symbol 265 gives index 8, base 11 and one extra bit, so
// a length of 11 or 12.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
// The last code differs from Deflate: 16 extra bits instead of the fixed length 258.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Symbol 31 reaches furthest: 49153 plus 14 extra bits ends at 65536, exactly the window size.
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Order in which a dynamic block sends the lengths of its code-length code; places that are not
// sent stay zero.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
// The 5-bit field can ask for up to 288 length symbols, so this limit has to be tested. The
// distance field cannot exceed 32.
constexpr int kMaxLengthCodes = 286;
constexpr int kMaxDistanceCodes = 32;

}  // namespace

// The window starts uninitialised; the check of each distance against total_out_ keeps unwritten
// bytes from being read.
Deflate64Decoder::Deflate64Decoder() : window_(new std::uint8_t[kWindow]) {}

// New bytes go above the bits already held. Bytes loaded before the input runs dry stay in the
// buffer and count towards the next attempt. The largest request is 32 bits, so at most 39 are
// held and the 64-bit buffer cannot overflow.
bool Deflate64Decoder::need(int n) {
  while (bit_count_ < n) {
    if (in_ == in_end_) return false;
    bits_ |= std::uint64_t{*in_++} << bit_count_;
    bit_count_ += 8;
  }
  return true;
}

// The caller must have secured n bits with need(). Taking 0 bits returns 0 and changes nothing,
// which symbols without extra bits rely on.
std::uint32_t Deflate64Decoder::take(int n) {
  const auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  bits_ >>= n;
  bit_count_ -= n;
  return value;
}

// Canonical decoding one bit at a time: codes of each length are consecutive integers, so
// the first code of a length and the count of codes of that length place every symbol.
int Deflate64Decoder::peek_symbol(const Huffman& h, int& bits) {
  // Short input near the end of the stream simply takes the bit-by-bit path below.
  if (bit_count_ >= kFastBits || need(kFastBits)) {
    const std::uint16_t entry = h.fast[bits_ & ((1u << kFastBits) - 1)];
    // No code has length 0, so a zero entry can only mean that the code is longer than the table
    // covers or does not exist; the walk below tells which.
    if (entry != 0) {
      bits = entry >> 9;
      return entry & 0x1FF;
    }
  }
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    if (len > bit_count_ && !need(len)) return kNeedInput;
    code |= static_cast<int>((bits_ >> (len - 1)) & 1);
    const int count = h.count[len];
    // With one code of 1 bit, one of 2 and two of 3, the bits 1, 1, 0 fail at lengths 1 and 2. At
    // length 3, code and first are both 6 and index is 2, so the answer is symbol[2].
    if (code - count < first) {
      bits = len;
      return h.symbol[index + (code - first)];
    }
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return kInvalid;
}

// Returns 0 for a complete code, a positive number for an incomplete one and a negative
// number for an over-subscribed one.
int Deflate64Decoder::build(Huffman& h, const std::uint8_t* lengths, int n) {
  h.count.fill(0);
  h.fast.fill(0);  // a code from an earlier block must never answer for this one
  for (int s = 0; s < n; ++s) ++h.count[lengths[s]];
  // A set without any code counts as complete, so a block with literals only may leave out its
  // distances. Looking up a symbol in it then yields kInvalid.
  if (h.count[0] == n) return 0;
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    // Counts the codes still free at each length. Three codes of 1 bit give 2 - 3 = -1 and are
    // refused here, before the symbol tables are filled, so a caller must not decode after a
    // negative result.
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return left;
  }
  std::array<std::uint16_t, kMaxBits + 1> offsets{};
  // Each offset is where the symbols of that length begin in h.symbol, which ends up sorted by
  // length and then by symbol.
  for (int len = 1; len < kMaxBits; ++len) offsets[len + 1] = offsets[len] + h.count[len];
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) h.symbol[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  // Canonical codes in (length, symbol) order; the stream sends them first bit first, so
  // the table is indexed by the bit-reversed code, every longer suffix included.
  int code = 0, index = 0;
  for (int len = 1; len <= kFastBits; ++len) {
    for (int i = 0; i < h.count[len]; ++i, ++code, ++index) {
      int reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
      const auto entry = static_cast<std::uint16_t>((len << 9) | h.symbol[index]);
      // Code 110 reverses to 011, which is 3, and fills entries 3, 11, 19 and so on, so whatever
      // bits follow the code do not matter.
      for (int rest = reversed; rest < (1 << kFastBits); rest += 1 << len) h.fast[rest] = entry;
    }
    code <<= 1;
  }
  return left;
}

// These lengths form complete codes, so the results of build() need no check. Symbols 286 and 287
// get codes as well and are refused when decoded.
void Deflate64Decoder::build_fixed() {
  std::array<std::uint8_t, 288> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.end(), 8);
  build(lencode_, lengths.data(), 288);
  lengths.fill(5);
  build(distcode_, lengths.data(), kMaxDistanceCodes);
}

// Does not test for room: the caller must have seen out_ < out_end_.
void Deflate64Decoder::put(std::uint8_t byte) {
  *out_++ = byte;
  window_[window_pos_] = byte;
  window_pos_ = (window_pos_ + 1) & (kWindow - 1);
  ++total_out_;
}

// The consumed count includes bytes that were only moved into the bit buffer, so the caller must
// not pass them again. An error text is kept by pointer for later calls and therefore has to
// outlive the decoder, as the string literals used here do.
Deflate64Decoder::Result Deflate64Decoder::stop(Status status, const char* error) {
  if (status == Status::error) {
    mode_ = Mode::failed;
    error_ = error;
  }
  return {status, static_cast<std::size_t>(in_ - in_start_),
          static_cast<std::size_t>(out_ - out_start_), status == Status::error ? error_ : nullptr};
}

// Running dry in the middle of the stream is only an error when nothing can follow.
Deflate64Decoder::Result Deflate64Decoder::need_input() {
  return input_ended_ ? stop(Status::error, "unexpected end of data") : stop(Status::more);
}

Deflate64Decoder::Result Deflate64Decoder::decode(std::span<const std::uint8_t> in,
                                                  bool input_ended, std::span<std::uint8_t> out) {
  in_ = in_start_ = in.data();
  in_end_ = in_ + in.size();
  out_ = out_start_ = out.data();
  out_end_ = out_ + out.size();
  input_ended_ = input_ended;

  for (;;) {
    switch (mode_) {
      case Mode::done:
        return stop(Status::finished);
      case Mode::failed:
        return {Status::error, 0, 0, error_};

      case Mode::header: {
        // One request covers both the final-block flag and the type, so a pause can never fall
        // between them.
        if (!need(3)) return need_input();
        last_block_ = take(1) != 0;
        switch (take(2)) {
          case 0:
            // Input is loaded in whole bytes, so the remainder is what is left of the current
            // byte. With 13 bits held, 5 are dropped and one whole byte stays.
            take(bit_count_ % 8);
            mode_ = Mode::stored_len;
            break;
          case 1:
            build_fixed();
            mode_ = Mode::symbol;
            break;
          case 2:
            mode_ = Mode::table_counts;
            break;
          default:
            return stop(Status::error, "invalid block type");
        }
        break;
      }

      case Mode::stored_len: {
        if (!need(32)) return need_input();
        const std::uint32_t len = take(16);
        const std::uint32_t nlen = take(16);
        // The second field is the complement of the first: length 5 comes with 0xFFFA. The mask is
        // needed because ~ works on all 32 bits.
        if (len != (~nlen & 0xffff)) return stop(Status::error, "invalid stored block lengths");
        stored_left_ = len;
        mode_ = Mode::stored_copy;
        break;
      }

      case Mode::stored_copy: {
        // Whole bytes may still sit in the bit buffer from reading ahead.
        while (stored_left_ > 0 && bit_count_ >= 8 && out_ < out_end_) {
          put(static_cast<std::uint8_t>(take(8)));
          --stored_left_;
        }
        while (stored_left_ > 0 && out_ < out_end_ && in_ < in_end_) {
          // The last limit stops the copy at the end of the ring. At position 65530, ten bytes are
          // copied as 6 and then 4 from position 0.
          const std::size_t n = std::min<std::size_t>(
              {stored_left_, static_cast<std::size_t>(out_end_ - out_),
               static_cast<std::size_t>(in_end_ - in_), kWindow - window_pos_});
          std::memcpy(out_, in_, n);
          std::memcpy(window_.get() + window_pos_, in_, n);
          window_pos_ = (window_pos_ + n) & (kWindow - 1);
          total_out_ += n;
          out_ += n;
          in_ += n;
          stored_left_ -= static_cast<std::uint32_t>(n);
        }
        // Full output is tested first, so that a lack of room is not taken for truncated input.
        if (stored_left_ > 0) return out_ == out_end_ ? stop(Status::more) : need_input();
        mode_ = last_block_ ? Mode::done : Mode::header;
        break;
      }

      case Mode::table_counts: {
        if (!need(14)) return need_input();
        nlen_ = static_cast<int>(take(5)) + 257;
        ndist_ = static_cast<int>(take(5)) + 1;
        ncode_ = static_cast<int>(take(4)) + 4;
        if (nlen_ > kMaxLengthCodes) return stop(Status::error, "too many length symbols");
        lengths_.fill(0);
        index_ = 0;
        mode_ = Mode::table_code_lengths;
        break;
      }

      case Mode::table_code_lengths: {
        // index_ is a member, so a pause between two lengths does not lose the place.
        while (index_ < ncode_) {
          if (!need(3)) return need_input();
          lengths_[kCodeLengthOrder[index_++]] = static_cast<std::uint8_t>(take(3));
        }
        // An incomplete set is refused here as well. lencode_ serves the code-length code for now
        // and is rebuilt for the literals once all lengths are read.
        if (build(lencode_, lengths_.data(), 19) != 0) {
          return stop(Status::error, "invalid code lengths set");
        }
        lengths_.fill(0);
        index_ = 0;
        mode_ = Mode::table_lengths;
        break;
      }

      case Mode::table_lengths: {
        while (index_ < nlen_ + ndist_) {
          int bits = 0;
          const int sym = peek_symbol(lencode_, bits);
          if (sym == kNeedInput) return need_input();
          if (sym == kInvalid) return stop(Status::error, "invalid code lengths code");
          if (sym < 16) {
            take(bits);
            lengths_[index_++] = static_cast<std::uint8_t>(sym);
            continue;
          }
          const int extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
          // The symbol is only peeked so far; if its extra bits are missing, the next call reads
          // it again from the start.
          if (!need(bits + extra)) return need_input();
          if (sym == 16 && index_ == 0) return stop(Status::error, "repeat with no first length");
          take(bits);
          const std::uint8_t value = sym == 16 ? lengths_[index_ - 1] : 0;
          // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
          // writes 11 to 138. A run may cross from the literal lengths into the distance lengths,
          // as both share one array.
          const int repeat = static_cast<int>(take(extra)) + (sym == 18 ? 11 : 3);
          if (index_ + repeat > nlen_ + ndist_) return stop(Status::error, "too many lengths");
          for (int i = 0; i < repeat; ++i) lengths_[index_++] = value;
        }
        if (lengths_[256] == 0) return stop(Status::error, "missing end-of-block code");
        // An incomplete code is only allowed when it holds a single code of one bit.
        int err = build(lencode_, lengths_.data(), nlen_);
        if (err < 0 || (err > 0 && nlen_ != lencode_.count[0] + lencode_.count[1])) {
          return stop(Status::error, "invalid literal/lengths set");
        }
        err = build(distcode_, lengths_.data() + nlen_, ndist_);
        if (err < 0 || (err > 0 && ndist_ != distcode_.count[0] + distcode_.count[1])) {
          return stop(Status::error, "invalid distances set");
        }
        mode_ = Mode::symbol;
        break;
      }

      case Mode::symbol: {
        for (;;) {
          // Room is required even before an end-of-block code. When the last byte exactly fills
          // the output, the caller gets `more` and must call again with room to see `finished`.
          if (out_ == out_end_) return stop(Status::more);
          int bits = 0;
          const int sym = peek_symbol(lencode_, bits);
          if (sym == kNeedInput) return need_input();
          if (sym == kInvalid) return stop(Status::error, "invalid literal/length code");
          if (sym < 256) {
            take(bits);
            put(static_cast<std::uint8_t>(sym));
            continue;
          }
          if (sym == 256) {
            take(bits);
            mode_ = last_block_ ? Mode::done : Mode::header;
            break;
          }
          const int index = sym - 257;
          if (index >= static_cast<int>(kLengthBase.size())) {
            return stop(Status::error, "invalid literal/length code");
          }
          if (!need(bits + kLengthExtra[index])) return need_input();
          take(bits);
          // Symbol 285 has index 28, so its length is 3 plus a 16-bit number, from 3 to 65538.
          length_ = kLengthBase[index] + take(kLengthExtra[index]);
          mode_ = Mode::distance;
          break;
        }
        break;
      }

      case Mode::distance: {
        int bits = 0;
        const int sym = peek_symbol(distcode_, bits);
        if (sym == kNeedInput) return need_input();
        if (sym == kInvalid) return stop(Status::error, "invalid distance code");
        if (!need(bits + kDistanceExtra[sym])) return need_input();
        take(bits);
        distance_ = kDistanceBase[sym] + take(kDistanceExtra[sym]);
        // total_out_ counts across blocks and calls, so a match may reach into earlier ones but
        // not before the first byte.
        if (distance_ > total_out_) return stop(Status::error, "invalid distance too far back");
        mode_ = Mode::copy;
        break;
      }

      case Mode::copy: {
        while (length_ > 0 && out_ < out_end_) {
          // Going byte by byte lets a match overlap its own output: distance 1 and length 5 repeat
          // the last byte five times. The mask wraps the subtraction, so position 2 with distance
          // 5 reads slot 65533.
          put(window_[(window_pos_ - distance_) & (kWindow - 1)]);
          --length_;
        }
        if (length_ > 0) return stop(Status::more);
        mode_ = Mode::symbol;
        break;
      }
    }
  }
}

}  // namespace mk::zip
