#include "archive/zip/decoders.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "archive/zip/inflate.hpp"
#include "base/result.hpp"

namespace mk::zip {
namespace {

using Step = Decoder::Step;

std::string mib(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

Failure corrupt(std::string_view method, std::string_view detail) {
  std::string text = "invalid Zip archive: corrupt ";
  text.append(method).append(" data");
  if (!detail.empty()) text.append(" (").append(detail).append(")");
  return failure(std::move(text));
}

// The libraries count in unsigned int; bigger spans are simply fed in several calls.
unsigned clamp_uint(std::size_t n) {
  return static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX));
}

// Deflate and Deflate64 share one decoder (see inflate.hpp).
class InflateDecoder final : public Decoder {
 public:
  explicit InflateDecoder(Inflater::Variant variant)
      : decoder_(variant),
        method_(variant == Inflater::Variant::deflate ? "Deflate" : "Deflate64") {}

  Result<Step> run(std::span<const std::byte> in, bool input_ended,
                   std::span<std::byte> out) override {
    const auto r =
        decoder_.decode({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}, input_ended,
                        {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
    if (r.status == Inflater::Status::error) return corrupt(method_, r.error);
    return Step{r.consumed, r.produced, r.status == Inflater::Status::finished};
  }

 private:
  Inflater decoder_;
  std::string_view method_;
};

class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder() { init(); }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&bz_); }

  Result<Step> run(std::span<const std::byte> in, bool input_ended,
                   std::span<std::byte> out) override {
    if (between_streams_) {
      if (in.empty()) return Step{0, 0, input_ended};
      // Parallel compressors write one stream after another.
      BZ2_bzDecompressEnd(&bz_);
      init();
    }
    bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    bz_.avail_in = clamp_uint(in.size());
    bz_.next_out = reinterpret_cast<char*>(out.data());
    bz_.avail_out = clamp_uint(out.size());
    const unsigned in_before = bz_.avail_in, out_before = bz_.avail_out;
    const int ret = BZ2_bzDecompress(&bz_);
    Step step{in_before - bz_.avail_in, out_before - bz_.avail_out, false};
    switch (ret) {
      case BZ_OK:
        return step;
      case BZ_STREAM_END:
        between_streams_ = true;
        step.finished = input_ended && step.consumed == in.size();
        return step;
      case BZ_MEM_ERROR:
        throw std::bad_alloc();
      default:
        return corrupt("BZIP2", "");
    }
  }

 private:
  void init() {
    bz_ = {};
    between_streams_ = false;
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  bz_stream bz_{};
  bool between_streams_ = false;
};

// Zstandard contexts kept between entries: their windows and buffers are reused rather
// than allocated and freed for every entry, which on Windows (and under wine) maps and
// unmaps fresh memory for each block over half a megabyte. As many are kept as entries are
// decoded at once; one that grew large for a big entry is not kept. A pool rather than one
// per thread: mingw-w64 frees a thread's thread_local storage and runs the destructors of
// what it holds in no fixed order, so a destructor can write into freed memory.
class ZstdContexts {
 public:
  ZstdContexts() = default;
  ZstdContexts(const ZstdContexts&) = delete;
  ZstdContexts& operator=(const ZstdContexts&) = delete;
  ~ZstdContexts() {
    for (ZSTD_DStream* d : kept_) ZSTD_freeDStream(d);
  }

  ZSTD_DStream* take() {
    {
      std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        ZSTD_DStream* d = kept_.back();
        kept_.pop_back();
        return d;
      }
    }
    return ZSTD_createDStream();
  }

  void give_back(ZSTD_DStream* d) {
    if (ZSTD_sizeof_DStream(d) <= kKeptSize) {
      std::lock_guard lock(mutex_);
      if (kept_.size() < kKept) {
        kept_.push_back(d);
        return;
      }
    }
    ZSTD_freeDStream(d);
  }

 private:
  static constexpr std::size_t kKept = 2;  // the unpack decodes at most two entries at once
  static constexpr std::size_t kKeptSize = std::size_t{16} << 20;
  std::mutex mutex_;
  std::vector<ZSTD_DStream*> kept_;
};

ZstdContexts& zstd_contexts() {
  static ZstdContexts contexts;
  return contexts;
}

class ZstdDecoder final : public Decoder {
 public:
  explicit ZstdDecoder(std::uint64_t memory_limit)
      : d_(zstd_contexts().take()),
        limit_(std::bit_floor(std::max<std::uint64_t>(memory_limit, 1024))) {
    if (!d_) throw std::bad_alloc();
    ZSTD_DCtx_reset(d_, ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, std::countr_zero(limit_));
  }
  ~ZstdDecoder() override { zstd_contexts().give_back(d_); }

  Result<Step> run(std::span<const std::byte> in, bool input_ended,
                   std::span<std::byte> out) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(d_, &output, &input);
    if (ZSTD_isError(ret)) {
      if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge) {
        return failure("unsupported Zip archive: Zstandard window larger than " + mib(limit_));
      }
      return corrupt("Zstandard", ZSTD_getErrorName(ret));
    }
    // 0 marks the end of a frame; another frame may follow in the same entry.
    frame_done_ = ret == 0;
    return Step{input.pos, output.pos, frame_done_ && input.pos == in.size() && input_ended};
  }

 private:
  ZSTD_DStream* d_;
  std::uint64_t limit_;
  bool frame_done_ = false;
};

Result<Step> lzma_step(lzma_stream& s, std::string_view method, std::uint64_t memory_limit,
                       std::span<const std::byte> in, bool input_ended, std::span<std::byte> out) {
  s.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  s.avail_in = in.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  const lzma_ret ret = lzma_code(&s, input_ended ? LZMA_FINISH : LZMA_RUN);
  Step step{in.size() - s.avail_in, out.size() - s.avail_out, ret == LZMA_STREAM_END};
  switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END:
    case LZMA_BUF_ERROR:  // no progress possible: the caller decides whether input is missing
      return step;
    case LZMA_MEM_ERROR:
      throw std::bad_alloc();
    case LZMA_MEMLIMIT_ERROR:
      return failure("unsupported Zip archive: " + std::string(method) + " data needs more than " +
                     mib(memory_limit) + " of memory");
    case LZMA_OPTIONS_ERROR:
      return failure("unsupported Zip archive: " + std::string(method) + " options not supported");
    default:
      return corrupt(method, "");
  }
}

class XzDecoder final : public Decoder {
 public:
  explicit XzDecoder(std::uint64_t memory_limit) : limit_(memory_limit) {
    if (lzma_stream_decoder(&s_, memory_limit, LZMA_CONCATENATED) != LZMA_OK) {
      throw std::bad_alloc();
    }
  }
  ~XzDecoder() override { lzma_end(&s_); }

  Result<Step> run(std::span<const std::byte> in, bool input_ended,
                   std::span<std::byte> out) override {
    return lzma_step(s_, "XZ", limit_, in, input_ended, out);
  }

 private:
  std::uint64_t limit_;
  lzma_stream s_ = LZMA_STREAM_INIT;
};

// ZIP's LZMA: a 2-byte encoder version, a 2-byte properties size (5), the 5-byte LZMA
// properties, then a raw LZMA1 stream. Flag bit 1 announces an end marker; the size is
// always known from the central directory, so the stream is accepted with or without one.
class LzmaDecoder final : public Decoder {
 public:
  LzmaDecoder(std::uint64_t uncompressed_size, std::uint64_t memory_limit)
      : size_(uncompressed_size), limit_(memory_limit) {}
  ~LzmaDecoder() override { lzma_end(&s_); }

  Result<Step> run(std::span<const std::byte> in, bool input_ended,
                   std::span<std::byte> out) override {
    std::size_t used = 0;
    if (header_len_ < header_.size()) {
      used = std::min(in.size(), header_.size() - header_len_);
      std::memcpy(header_.data() + header_len_, in.data(), used);
      header_len_ += used;
      if (header_len_ < header_.size()) return Step{used, 0, false};
      if (auto ok = start(); !ok) return failure(ok.error());
    }
    auto step = lzma_step(s_, "LZMA", limit_, in.subspan(used), input_ended, out);
    if (step) step->consumed += used;
    return step;
  }

 private:
  Result<> start() {
    if (header_[2] != 5 || header_[3] != 0) return corrupt("LZMA", "properties size is not 5");
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, header_.data() + 4, 5) != LZMA_OK) {
      return corrupt("LZMA", "invalid properties");
    }
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    // A dictionary never needs to exceed the data it serves; the header's claim is capped
    // so that memory follows what the entry can actually use.
    const std::uint64_t useful = std::max<std::uint64_t>(size_, 4096);
    if (options->dict_size > useful) options->dict_size = static_cast<std::uint32_t>(useful);
    if (options->dict_size > limit_) {
      std::free(options);
      return failure("unsupported Zip archive: LZMA dictionary larger than " + mib(limit_));
    }
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(size_);
    options->ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    const std::array<lzma_filter, 2> chain{filter, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret ret = lzma_raw_decoder(&s_, chain.data());
    std::free(options);
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret != LZMA_OK) return corrupt("LZMA", "invalid properties");
    return {};
  }

  std::uint64_t size_;
  std::uint64_t limit_;
  std::array<std::uint8_t, 9> header_{};
  std::size_t header_len_ = 0;
  lzma_stream s_ = LZMA_STREAM_INIT;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method, std::uint64_t uncompressed_size,
                                              std::uint64_t memory_limit) {
  switch (method) {
    case 8:
      return std::make_unique<InflateDecoder>(Inflater::Variant::deflate);
    case 9:
      return std::make_unique<InflateDecoder>(Inflater::Variant::deflate64);
    case 12:
      return std::make_unique<Bzip2Decoder>();
    case 14:
      return std::make_unique<LzmaDecoder>(uncompressed_size, memory_limit);
    case 93:
      return std::make_unique<ZstdDecoder>(memory_limit);
    case 95:
      return std::make_unique<XzDecoder>(memory_limit);
    default:
      return failure("unsupported Zip archive: Compression method not supported");
  }
}

}  // namespace mk::zip
