#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"

namespace mk::zip {

// One entry's decompressor, fed the entry's compressed bytes piece by piece.
class Decoder {
 public:
  struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool finished = false;  // the compressed stream ended
  };
  virtual ~Decoder() = default;
  // `input_ended`: no compressed bytes follow `in`. Errors are complete texts
  // ("invalid Zip archive: ..." or "unsupported Zip archive: ...").
  [[nodiscard]] virtual Result<Step> run(std::span<const std::byte> in, bool input_ended,
                                         std::span<std::byte> out) = 0;
};

// A decoder for one of the compressed methods (8, 9, 12, 14, 93, 95); `uncompressed_size`
// is the central directory's. `memory_limit` bounds the window or dictionary it may claim.
[[nodiscard]] Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method,
                                                            std::uint64_t uncompressed_size,
                                                            std::uint64_t memory_limit);

}  // namespace mk::zip
