#include "archive/zip/inflate.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mk::zip {
namespace {

static_assert(std::endian::native == std::endian::little, "the bit buffer loads words as is");

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr int kMaxLengthCodes = 286;

// A table entry: bits 0-3 the code's length (0: no code has these bits), 4-7 the kind, 8-12
// the count of extra bits that follow the code, 16-31 the value (a literal, a base length or
// distance, or where a second-level table starts).
constexpr std::uint32_t kInvalid = 0, kLiteral = 1, kPair = 2, kEnd = 3, kSub = 4;

constexpr std::uint32_t make_entry(std::uint32_t kind, std::uint32_t value,
                                   std::uint32_t extra = 0) {
  return (kind << 4) | (extra << 8) | (value << 16);
}
constexpr int code_bits(std::uint32_t e) {
  return static_cast<int>(e & 15);
}
constexpr std::uint32_t kind_of(std::uint32_t e) {
  return (e >> 4) & 15;
}
constexpr int extra_bits(std::uint32_t e) {
  return static_cast<int>((e >> 8) & 31);
}
constexpr std::uint32_t value_of(std::uint32_t e) {
  return e >> 16;
}
constexpr std::uint64_t low_bits(std::uint64_t bits, int n) {
  return bits & ((std::uint64_t{1} << n) - 1);
}

std::uint32_t literal_length_entry(int symbol, bool wide) {
  if (symbol < 256) return make_entry(kLiteral, static_cast<std::uint32_t>(symbol));
  if (symbol == 256) return make_entry(kEnd, 0);
  const auto i = static_cast<std::size_t>(symbol - 257);
  if (i >= kLengthBase.size()) return make_entry(kInvalid, 0);
  // Deflate64's last length code is 3 plus 16 extra bits instead of the fixed 258.
  if (wide && i + 1 == kLengthBase.size()) return make_entry(kPair, 3, 16);
  return make_entry(kPair, kLengthBase[i], kLengthExtra[i]);
}

std::uint32_t distance_entry(int symbol, bool wide) {
  if (symbol >= (wide ? 32 : 30)) return make_entry(kInvalid, 0);
  const auto i = static_cast<std::size_t>(symbol);
  return make_entry(kPair, kDistanceBase[i], kDistanceExtra[i]);
}

std::uint32_t code_length_entry(int symbol, bool) {
  return make_entry(kLiteral, static_cast<std::uint32_t>(symbol));
}

// An incomplete literal/length or distance code is only allowed when it holds a single
// one-bit code (zlib's rule).
bool only_one_bit_codes(const std::uint8_t* lengths, int n) {
  return std::all_of(lengths, lengths + n, [](std::uint8_t l) { return l <= 1; });
}

std::uint64_t load_word(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

}  // namespace

Inflater::Inflater(Variant variant)
    : variant_(variant),
      buffer_(new std::uint8_t[kCapacity + kSlack]),
      tables_(new std::uint32_t[2 * (kLitTable + kDistTable)]) {
  build_fixed();
}

bool Inflater::need(int n) {
  while (bit_count_ < n) {
    if (in_ == in_end_) return false;
    bits_ |= std::uint64_t{*in_++} << bit_count_;
    bit_count_ += 8;
  }
  return true;
}

std::uint32_t Inflater::take(int n) {
  const auto value = static_cast<std::uint32_t>(low_bits(bits_, n));
  bits_ >>= n;
  bit_count_ -= n;
  return value;
}

// Tops the bit buffer up to 56..63 bits with one unaligned load; the caller makes sure eight
// bytes are readable. Bits above the count are the next input bits or zero, so OR-ing the
// same bytes in again later changes nothing.
void Inflater::refill_fast() {
  bits_ |= load_word(in_) << bit_count_;
  in_ += (63 - bit_count_) >> 3;
  bit_count_ |= 56;
}

std::uint32_t Inflater::lookup(const std::uint32_t* table, int main_bits, std::uint64_t bits) {
  std::uint32_t e = table[low_bits(bits, main_bits)];
  if (kind_of(e) == kSub)
    e = table[value_of(e) + low_bits(bits >> main_bits, kMaxBits - main_bits)];
  return e;
}

// With fewer than 15 bits at hand the lookup sees zeros for the missing ones; a code that fits
// in the bits present is still the right one, because no code is the prefix of another.
int Inflater::slow_code(const std::uint32_t* table, int main_bits, std::uint32_t& entry) {
  while (bit_count_ < kMaxBits && in_ < in_end_) {
    bits_ |= std::uint64_t{*in_++} << bit_count_;
    bit_count_ += 8;
  }
  entry = lookup(table, main_bits, low_bits(bits_, bit_count_));
  const int len = code_bits(entry);
  if (len == 0) return bit_count_ >= kMaxBits ? -1 : 0;
  return len <= bit_count_ ? 1 : 0;
}

// Fills a two-level table for a canonical code given by its code lengths. Returns 0 for a
// complete code (or none at all), a positive number for an incomplete one and a negative
// number for an over-subscribed one, which leaves the table unusable.
int Inflater::build(std::uint32_t* table, int main_bits, const std::uint8_t* lengths, int n,
                    std::uint32_t (*make)(int symbol, bool wide), bool wide) {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  const std::size_t main_size = std::size_t{1} << main_bits;
  if (count[0] == n) {
    std::fill(table, table + main_size, make_entry(kInvalid, 0));
    return 0;
  }
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return left;
  }
  // A complete code writes every entry; an incomplete one leaves holes that must read "none".
  if (left > 0) std::fill(table, table + main_size, make_entry(kInvalid, 0));

  std::array<std::uint16_t, kMaxBits + 2> offsets{};
  for (int len = 1; len <= kMaxBits; ++len) offsets[len + 1] = offsets[len] + count[len];
  std::array<std::uint16_t, 320> sorted{};
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) sorted[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }

  // Canonical codes in (length, symbol) order; the stream sends them first bit first, so
  // tables are indexed by the bit-reversed code, every longer suffix included. Long codes
  // sharing their first main_bits bits are consecutive in this order and share one
  // second-level table.
  const int sub_bits = kMaxBits - main_bits;
  std::size_t next_sub = main_size;
  std::size_t open_prefix = main_size;  // none
  std::uint32_t code = 0;
  int index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    for (int i = 0; i < count[len]; ++i, ++code) {
      const int symbol = sorted[static_cast<std::size_t>(index++)];
      std::uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed = (reversed << 1) | ((code >> b) & 1);
      const std::uint32_t e = make(symbol, wide) | static_cast<std::uint32_t>(len);
      if (len <= main_bits) {
        for (std::size_t r = reversed; r < main_size; r += std::size_t{1} << len) table[r] = e;
        continue;
      }
      const std::size_t prefix = low_bits(reversed, main_bits);
      if (prefix != open_prefix) {
        open_prefix = prefix;
        table[prefix] = make_entry(kSub, static_cast<std::uint32_t>(next_sub));
        std::fill(table + next_sub, table + next_sub + (std::size_t{1} << sub_bits),
                  make_entry(kInvalid, 0));
        next_sub += std::size_t{1} << sub_bits;
      }
      std::uint32_t* sub = table + value_of(table[prefix]);
      for (std::size_t r = reversed >> main_bits; r < (std::size_t{1} << sub_bits);
           r += std::size_t{1} << (len - main_bits)) {
        sub[r] = e;
      }
    }
    code <<= 1;
  }
  return left;
}

void Inflater::build_fixed() {
  const bool wide = variant_ == Variant::deflate64;
  std::array<std::uint8_t, 288> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.end(), 8);
  build(tables_.get(), kLitBits, lengths.data(), 288, literal_length_entry, wide);
  lengths.fill(5);
  build(tables_.get() + kLitTable, kDistBits, lengths.data(), 32, distance_entry, wide);
}

Inflater::Run Inflater::fail(const char* error) {
  mode_ = Mode::failed;
  error_ = error;
  return Run::stopped;
}

// The hot loop: whole symbols while at least kInMargin input bytes and kOutMargin bytes of
// buffer remain, so that neither needs checking inside. Leaves with the mode changed at a
// block's end, a long match that does not fit, or a failure.
Inflater::Run Inflater::fast_symbols() {
  constexpr std::size_t kInMargin = 16;  // two refills of at most seven bytes, plus one
  constexpr std::size_t kOutMargin = 258 + kSlack + 64;
  std::uint8_t* const buf = buffer_.get();
  std::uint8_t* out = buf + head_;
  std::uint8_t* const out_limit = buf + kCapacity - kOutMargin;
  std::uint8_t* const buf_end = buf + kCapacity;
  const std::uint32_t* const lit = lit_;
  const std::uint32_t* const dist = dist_;
  Run result = Run::full;

  while (out <= out_limit && static_cast<std::size_t>(in_end_ - in_) >= kInMargin) {
    refill_fast();
    std::uint32_t e = lookup(lit, kLitBits, bits_);
    bits_ >>= code_bits(e);
    bit_count_ -= code_bits(e);
    const std::uint32_t kind = kind_of(e);
    if (kind == kLiteral) {
      *out++ = static_cast<std::uint8_t>(value_of(e));
      // At least 41 bits remain after one code: room for a second one without a refill.
      e = lookup(lit, kLitBits, bits_);
      if (kind_of(e) == kLiteral) {
        bits_ >>= code_bits(e);
        bit_count_ -= code_bits(e);
        *out++ = static_cast<std::uint8_t>(value_of(e));
      }
      continue;
    }
    if (kind != kPair) {
      if (kind == kEnd) {
        mode_ = last_block_ ? Mode::done : Mode::header;
      } else {
        result = fail("invalid literal/length code");
      }
      break;
    }
    std::uint32_t length = value_of(e) + static_cast<std::uint32_t>(low_bits(bits_, extra_bits(e)));
    bits_ >>= extra_bits(e);
    bit_count_ -= extra_bits(e);
    if (bit_count_ < kMaxBits + 14) refill_fast();  // Deflate64's 16 extra length bits
    e = lookup(dist, kDistBits, bits_);
    if (kind_of(e) != kPair) {
      result = fail("invalid distance code");
      break;
    }
    bits_ >>= code_bits(e);
    bit_count_ -= code_bits(e);
    const std::uint32_t distance =
        value_of(e) + static_cast<std::uint32_t>(low_bits(bits_, extra_bits(e)));
    bits_ >>= extra_bits(e);
    bit_count_ -= extra_bits(e);
    if (distance > static_cast<std::size_t>(out - buf)) {
      result = fail("invalid distance too far back");
      break;
    }
    if (length + kSlack > static_cast<std::size_t>(buf_end - out)) {
      length_ = length;  // a long Deflate64 match near the buffer's end
      distance_ = distance;
      mode_ = Mode::copy;
      break;
    }
    std::uint8_t* dst = out;
    const std::uint8_t* src = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= 8) {
      // Each eight-byte word read lies wholly before the one being written.
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
    } else if (distance == 1) {
      const std::uint64_t run = 0x0101010101010101ull * *src;
      do {
        std::memcpy(dst, &run, 8);
        dst += 8;
      } while (dst < end);
    } else {
      do *dst++ = *src++;
      while (dst < end);
    }
    out = end;
  }
  head_ = static_cast<std::size_t>(out - buf);
  return result;
}

Inflater::Run Inflater::run() {
  std::uint8_t* const buf = buffer_.get();
  const bool wide = variant_ == Variant::deflate64;
  std::uint32_t* const dynamic_lit = tables_.get() + kLitTable + kDistTable;
  std::uint32_t* const dynamic_dist = dynamic_lit + kLitTable;
  for (;;) {
    switch (mode_) {
      case Mode::done:
      case Mode::failed:
        return Run::stopped;

      case Mode::header: {
        if (!need(3)) return Run::need_input;
        last_block_ = take(1) != 0;
        switch (take(2)) {
          case 0:
            take(bit_count_ % 8);
            mode_ = Mode::stored_len;
            break;
          case 1:
            lit_ = tables_.get();
            dist_ = tables_.get() + kLitTable;
            mode_ = Mode::symbol;
            break;
          case 2:
            mode_ = Mode::table_counts;
            break;
          default:
            return fail("invalid block type");
        }
        break;
      }

      case Mode::stored_len: {
        if (!need(32)) return Run::need_input;
        const std::uint32_t len = take(16);
        const std::uint32_t nlen = take(16);
        if (len != (~nlen & 0xffff)) return fail("invalid stored block lengths");
        stored_left_ = len;
        mode_ = Mode::stored_copy;
        break;
      }

      case Mode::stored_copy: {
        // Whole bytes may still sit in the bit buffer from reading ahead.
        while (stored_left_ > 0 && bit_count_ >= 8) {
          if (head_ == kCapacity) return Run::full;
          buf[head_++] = static_cast<std::uint8_t>(take(8));
          --stored_left_;
        }
        // The copy below moves past input bytes that a word load may already have put
        // above the count; they must not be taken for the bytes after the block.
        if (bit_count_ == 0) bits_ = 0;
        while (stored_left_ > 0) {
          if (head_ == kCapacity) return Run::full;
          if (in_ == in_end_) return Run::need_input;
          const std::size_t n = std::min({std::size_t{stored_left_}, kCapacity - head_,
                                          static_cast<std::size_t>(in_end_ - in_)});
          std::memcpy(buf + head_, in_, n);
          head_ += n;
          in_ += n;
          stored_left_ -= static_cast<std::uint32_t>(n);
        }
        mode_ = last_block_ ? Mode::done : Mode::header;
        break;
      }

      case Mode::table_counts: {
        if (!need(14)) return Run::need_input;
        nlen_ = static_cast<int>(take(5)) + 257;
        ndist_ = static_cast<int>(take(5)) + 1;
        ncode_ = static_cast<int>(take(4)) + 4;
        if (nlen_ > kMaxLengthCodes || ndist_ > (wide ? 32 : 30)) {
          return fail("too many length or distance symbols");
        }
        lengths_.fill(0);
        index_ = 0;
        mode_ = Mode::table_code_lengths;
        break;
      }

      case Mode::table_code_lengths: {
        while (index_ < ncode_) {
          if (!need(3)) return Run::need_input;
          lengths_[kCodeLengthOrder[static_cast<std::size_t>(index_++)]] =
              static_cast<std::uint8_t>(take(3));
        }
        if (build(code_table_.data(), kCodeBits, lengths_.data(), 19, code_length_entry, wide) !=
            0) {
          return fail("invalid code lengths set");
        }
        lengths_.fill(0);
        index_ = 0;
        mode_ = Mode::table_lengths;
        break;
      }

      case Mode::table_lengths: {
        const int total = nlen_ + ndist_;
        while (index_ < total) {
          std::uint32_t e = 0;
          const int found = slow_code(code_table_.data(), kCodeBits, e);
          if (found == 0) return Run::need_input;
          if (found < 0) return fail("invalid code lengths set");
          const auto sym = static_cast<int>(value_of(e));
          const int bits = code_bits(e);
          if (sym < 16) {
            take(bits);
            lengths_[static_cast<std::size_t>(index_++)] = static_cast<std::uint8_t>(sym);
            continue;
          }
          const int extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
          if (!need(bits + extra)) return Run::need_input;
          if (sym == 16 && index_ == 0) return fail("invalid bit length repeat");
          take(bits);
          const std::uint8_t value = sym == 16 ? lengths_[static_cast<std::size_t>(index_ - 1)] : 0;
          const int repeat = static_cast<int>(take(extra)) + (sym == 18 ? 11 : 3);
          if (index_ + repeat > total) return fail("invalid bit length repeat");
          for (int i = 0; i < repeat; ++i) lengths_[static_cast<std::size_t>(index_++)] = value;
        }
        if (lengths_[256] == 0) return fail("invalid code -- missing end-of-block");
        int err = build(dynamic_lit, kLitBits, lengths_.data(), nlen_, literal_length_entry, wide);
        if (err < 0 || (err > 0 && !only_one_bit_codes(lengths_.data(), nlen_))) {
          return fail("invalid literal/lengths set");
        }
        err = build(dynamic_dist, kDistBits, lengths_.data() + nlen_, ndist_, distance_entry, wide);
        if (err < 0 || (err > 0 && !only_one_bit_codes(lengths_.data() + nlen_, ndist_))) {
          return fail("invalid distances set");
        }
        lit_ = dynamic_lit;
        dist_ = dynamic_dist;
        mode_ = Mode::symbol;
        break;
      }

      case Mode::symbol: {
        if (const Run r = fast_symbols(); r == Run::stopped) return r;
        if (mode_ != Mode::symbol) break;
        // Too little input or buffer left for the fast loop: one symbol at a time.
        if (head_ == kCapacity) return Run::full;
        std::uint32_t e = 0;
        const int found = slow_code(lit_, kLitBits, e);
        if (found == 0) return Run::need_input;
        if (found < 0) return fail("invalid literal/length code");
        const int bits = code_bits(e);
        switch (kind_of(e)) {
          case kLiteral:
            take(bits);
            buf[head_++] = static_cast<std::uint8_t>(value_of(e));
            break;
          case kEnd:
            take(bits);
            mode_ = last_block_ ? Mode::done : Mode::header;
            break;
          case kPair:
            if (!need(bits + extra_bits(e))) return Run::need_input;
            take(bits);
            length_ = value_of(e) + take(extra_bits(e));
            mode_ = Mode::distance;
            break;
          default:
            return fail("invalid literal/length code");
        }
        break;
      }

      case Mode::distance: {
        std::uint32_t e = 0;
        const int found = slow_code(dist_, kDistBits, e);
        if (found == 0) return Run::need_input;
        if (found < 0 || kind_of(e) != kPair) return fail("invalid distance code");
        if (!need(code_bits(e) + extra_bits(e))) return Run::need_input;
        take(code_bits(e));
        distance_ = value_of(e) + take(extra_bits(e));
        if (distance_ > head_) return fail("invalid distance too far back");
        mode_ = Mode::copy;
        break;
      }

      case Mode::copy: {
        while (length_ > 0) {
          if (head_ == kCapacity) return Run::full;
          const std::size_t n = std::min<std::size_t>(length_, kCapacity - head_);
          for (std::size_t i = 0; i < n; ++i, ++head_) buf[head_] = buf[head_ - distance_];
          length_ -= static_cast<std::uint32_t>(n);
        }
        mode_ = Mode::symbol;
        break;
      }
    }
  }
}

Inflater::Result Inflater::decode(std::span<const std::uint8_t> in, bool input_ended,
                                  std::span<std::uint8_t> out) {
  in_ = in.data();
  in_end_ = in_ + in.size();
  std::size_t produced = 0;
  const auto finish = [&](Status status) {
    // What sits above the count is dropped: the caller hands those bytes in again.
    bits_ = low_bits(bits_, bit_count_);
    return Result{status, static_cast<std::size_t>(in_ - in.data()), produced,
                  status == Status::error ? error_ : nullptr};
  };
  const auto deliver = [&] {
    const std::size_t n = std::min(head_ - tail_, out.size() - produced);
    if (n > 0) std::memcpy(out.data() + produced, buffer_.get() + tail_, n);
    tail_ += n;
    produced += n;
  };
  for (;;) {
    deliver();
    if (head_ == tail_) {
      // Whatever was decoded before the end or a failure reaches the caller first.
      if (mode_ == Mode::failed) return finish(Status::error);
      if (mode_ == Mode::done) return finish(Status::finished);
    }
    if (produced == out.size()) return finish(Status::more);
    if (head_ == kCapacity) {
      // Everything is delivered: keep the window's worth and decode after it.
      std::memmove(buffer_.get(), buffer_.get() + kCapacity - kWindow, kWindow);
      head_ = tail_ = kWindow;
    }
    if (run() == Run::need_input) {
      deliver();
      if (head_ != tail_) return finish(Status::more);
      if (!input_ended) return finish(Status::more);
      fail("unexpected end of data");
      return finish(Status::error);
    }
  }
}

}  // namespace mk::zip
