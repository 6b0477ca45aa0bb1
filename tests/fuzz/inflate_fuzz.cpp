// libFuzzer target for the Deflate/Deflate64 decoder (scripts/fuzz-zip.sh builds it with
// clang). Decodes the input in one call and again in small, input-chosen pieces: both must
// end the same way with the same output, whatever the bytes. The first byte also picks the
// variant.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game_manager/zip/inflate.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t in_step = 1 + data[0] % 7;
  // Tiny output pieces test the hand-over of decoded bytes; larger ones keep runs quick.
  const std::size_t out_step = (1 + data[0] / 7 % 13) * (data[0] & 0x40 ? 4099 : 1);
  const auto variant = data[0] & 0x80 ? Inflater::Variant::deflate64 : Inflater::Variant::deflate;
  const Outcome whole = decode(variant, data + 1, size - 1, size, 1 << 20);
  const Outcome pieces = decode(variant, data + 1, size - 1, in_step, out_step);
  const std::size_t common = std::min(whole.output.size(), pieces.output.size());
  if (whole.output.compare(0, common, pieces.output, 0, common) != 0) std::abort();
  if (whole.output.size() < kOutputLimit && pieces.output.size() < kOutputLimit &&
      (whole.status != pieces.status || whole.output != pieces.output)) {
    std::abort();
  }
  return 0;
}
