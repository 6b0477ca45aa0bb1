#pragma once

// Entries that expand hundreds of megabytes of zeros from a few kilobytes, made without
// holding the zeros: archives that would fill a small disk.

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/zip_builder.hpp"

namespace mk::test {

// A Zstandard frame of `size` zero bytes, with the CRC-32 of what it holds.
struct Zeros {
  std::uint64_t size = 0;
  std::string frame;
  std::uint32_t crc = 0;
};

inline Zeros zstd_zeros(std::uint64_t size) {
  const std::string block(std::size_t{1} << 20, '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setPledgedSrcSize(context, size);
  Zeros out{.size = size};
  std::string chunk(ZSTD_CStreamOutSize(), '\0');
  uLong crc = crc32_z(0, nullptr, 0);
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    left -= n;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), n);
    ZSTD_inBuffer in{block.data(), n, 0};
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    for (std::size_t pending = 1; in.pos < in.size || (mode == ZSTD_e_end && pending != 0);) {
      ZSTD_outBuffer written{chunk.data(), chunk.size(), 0};
      pending = ZSTD_compressStream2(context, &written, &in, mode);
      out.frame.append(chunk.data(), written.pos);
    }
  }
  ZSTD_freeCCtx(context);
  out.crc = static_cast<std::uint32_t>(crc);
  return out;
}

// An entry holding `zeros`, recording `recorded` as its size (by default, what it holds).
inline ZipEntryDef zeros_entry(std::string name, const Zeros& zeros,
                               std::optional<std::uint64_t> recorded = std::nullopt) {
  ZipEntryDef entry;
  entry.name = std::move(name);
  entry.data = zeros.frame;
  entry.method = 93;
  entry.crc = zeros.crc;
  entry.uncompressed_size = recorded.value_or(zeros.size);
  return entry;
}

}  // namespace mk::test
