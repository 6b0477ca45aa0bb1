// libFuzzer target for the Deflate/Deflate64 decoder (scripts/fuzz.sh builds it with
// clang). Decodes the input in one call and again in input-chosen pieces: both must end the
// same way with the same output, whatever the bytes; a Deflate stream must also end as it
// does in zlib, with the same output. The first byte picks the variant and the pieces.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive/zip/inflate.hpp"

namespace {

using mk::zip::Inflater;

struct Outcome {
  Inflater::Status status = Inflater::Status::more;
  std::string output;
};

constexpr std::size_t kOutputLimit = 512u << 10;  // beyond one buffer slide

Outcome decode(Inflater::Variant variant, const std::uint8_t* data, std::size_t size,
               std::size_t in_step, std::size_t out_step) {
  Inflater decoder(variant);
  Outcome outcome;
  std::vector<std::uint8_t> out(out_step);
  std::size_t pos = 0;
  while (outcome.output.size() < kOutputLimit) {
    const std::size_t n = std::min(in_step, size - pos);
    const bool ended = pos + n == size;
    const auto r = decoder.decode({data + pos, n}, ended, out);
    pos += r.consumed;
    outcome.output.append(reinterpret_cast<const char*>(out.data()), r.produced);
    outcome.status = r.status;
    if (r.status != Inflater::Status::more) break;
    // With the input ended and room for output, a decoder that neither reads nor writes
    // would loop for ever.
    if (ended && r.consumed == 0 && r.produced == 0) std::abort();
  }
  return outcome;
}

// zlib's verdict, in the same terms.
Outcome zlib_decode(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  Outcome outcome;
  std::vector<std::uint8_t> out(65536);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  while (outcome.output.size() < kOutputLimit) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    outcome.output.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    if (ret == Z_STREAM_END) {
      outcome.status = Inflater::Status::finished;
      break;
    }
    if (ret != Z_OK || z.avail_out != 0) {
      outcome.status = Inflater::Status::error;
      break;
    }
  }
  inflateEnd(&z);
  return outcome;
}

bool same_end(const Outcome& a, const Outcome& b) {
  const std::size_t common = std::min(a.output.size(), b.output.size());
  if (a.output.compare(0, common, b.output, 0, common) != 0) return false;
  if (a.output.size() >= kOutputLimit || b.output.size() >= kOutputLimit) return true;
  return a.status == b.status && a.output == b.output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Pieces of 1-7 bytes keep to the careful path; pieces of 37-259 also cross the fast one.
  const std::size_t in_step = (1 + data[0] % 7) * (data[0] & 0x20 ? 37 : 1);
  // Tiny output pieces test the hand-over of decoded bytes; larger ones keep runs quick.
  const std::size_t out_step = (1 + data[0] / 7 % 13) * (data[0] & 0x40 ? 4099 : 1);
  const auto variant = data[0] & 0x80 ? Inflater::Variant::deflate64 : Inflater::Variant::deflate;
  const Outcome whole = decode(variant, data + 1, size - 1, size, 1 << 20);
  const Outcome pieces = decode(variant, data + 1, size - 1, in_step, out_step);
  if (!same_end(whole, pieces)) std::abort();
  if (variant == Inflater::Variant::deflate && !same_end(whole, zlib_decode(data + 1, size - 1))) {
    std::abort();
  }
  return 0;
}
