#pragma once

// Writes small ZIP archives byte by byte, so that tests can state exactly which header
// field is odd: flags, names, extra fields, ZIP64 records, data descriptors.

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace mk::test {

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Incompressible bytes, the same for the same seed.
inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Text-like data: compresses, but not to nothing.
inline std::string text_bytes(std::size_t n, unsigned seed) {
  static constexpr std::string_view kWords[] = {"marrow ",   "keeper ", "launcher ", "\n",
                                                "{\"id\": ", "42, ",    "shader ",   "pack "};
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < n) out += kWords[gen() % std::size(kWords)];
  out.resize(n);
  return out;
}

// Raw Deflate (no zlib wrapper), as ZIP stores it.
inline std::string raw_deflate(std::string_view plain, int level = 6,
                               int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  // Level 0 may need a few bytes beyond the bound.
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An XZ stream at preset 6 (an 8 MiB dictionary), as ZIP method 95 stores it.
inline std::string xz_stream(std::string_view plain) {
  std::string out(lzma_stream_buffer_bound(plain.size()), '\0');
  std::size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

struct ZipEntryDef {
  std::string name;   // raw bytes as stored
  std::string plain;  // the entry's content: CRC-32 and uncompressed size come from it
  std::string data;   // the bytes stored after the local header (defaults to `plain`)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;                // overrides the CRC-32 of `plain`
  std::optional<std::uint64_t> uncompressed_size;  // overrides plain.size()
  std::string central_extra;
  std::string local_extra;
  bool zip64 = false;       // saturated 32-bit fields and ZIP64 extra records
  bool descriptor = false;  // flag bit 3, zeros in the local header, descriptor after data
  bool descriptor_signature = true;
  std::optional<std::string> local_name;  // a local header that disagrees
  std::optional<std::uint16_t> local_method;
};

struct ZipOptions {
  std::string prefix;      // bytes in front of the archive (offsets stay relative)
  bool zip64_end = false;  // ZIP64 end record and locator, saturated plain record
  std::string comment;
  std::string trailer;  // bytes after the end record
  std::optional<std::uint16_t> count_override;
};

inline std::string zip64_extra(std::uint64_t usize, std::uint64_t csize,
                               std::optional<std::uint64_t> offset) {
  std::string e;
  put16(e, 0x0001);
  put16(e, offset ? 24 : 16);
  put64(e, usize);
  put64(e, csize);
  if (offset) put64(e, *offset);
  return e;
}

inline std::string unicode_path_extra(std::string_view raw_name, std::string_view utf8,
                                      std::optional<std::uint32_t> crc = std::nullopt) {
  std::string e;
  put16(e, 0x7075);
  put16(e, static_cast<std::uint32_t>(5 + utf8.size()));
  e.push_back(1);
  put32(e, crc.value_or(crc32_of(raw_name)));
  e.append(utf8);
  return e;
}

inline std::string build_zip(const std::vector<ZipEntryDef>& entries, const ZipOptions& opt = {}) {
  std::string body, central;
  for (const ZipEntryDef& e : entries) {
    const std::string& data = e.data.empty() && e.method == 0 ? e.plain : e.data;
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.plain));
    const std::uint64_t usize = e.uncompressed_size.value_or(e.plain.size());
    const std::uint64_t csize = data.size();
    const std::uint64_t offset = body.size();
    const std::uint16_t flags = e.flags | (e.descriptor ? 0x0008 : 0);
    const std::string local_name = e.local_name.value_or(e.name);
    std::string local_extra = e.local_extra;
    if (e.zip64 && !e.descriptor) local_extra += zip64_extra(usize, csize, std::nullopt);

    put32(body, 0x04034b50);
    put16(body, e.zip64 ? 45 : 20);
    put16(body, flags);
    put16(body, e.local_method.value_or(e.method));
    put32(body, 0);  // time, date
    put32(body, e.descriptor ? 0 : crc);
    put32(body, e.descriptor ? 0 : e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(csize));
    put32(body, e.descriptor ? 0 : e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(usize));
    put16(body, static_cast<std::uint32_t>(local_name.size()));
    put16(body, static_cast<std::uint32_t>(local_extra.size()));
    body += local_name;
    body += local_extra;
    body += data;
    if (e.descriptor) {
      if (e.descriptor_signature) put32(body, 0x08074b50);
      put32(body, crc);
      if (e.zip64) {
        put64(body, csize);
        put64(body, usize);
      } else {
        put32(body, static_cast<std::uint32_t>(csize));
        put32(body, static_cast<std::uint32_t>(usize));
      }
    }

    std::string central_extra = e.central_extra;
    if (e.zip64) central_extra += zip64_extra(usize, csize, offset);
    put32(central, 0x02014b50);
    put16(central, e.zip64 ? 45 : 20);
    put16(central, e.zip64 ? 45 : 20);
    put16(central, flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(csize));
    put32(central, e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(usize));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, static_cast<std::uint32_t>(central_extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(offset));
    central += e.name;
    central += central_extra;
  }

  std::string out = opt.prefix + body + central;
  const std::uint64_t central_offset = body.size();
  const std::uint64_t count = opt.count_override.value_or(entries.size());
  if (opt.zip64_end) {
    const std::uint64_t end64_offset = body.size() + central.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, central.size());
    put64(out, central_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, opt.zip64_end ? 0xffff : static_cast<std::uint32_t>(count));
  put16(out, opt.zip64_end ? 0xffff : static_cast<std::uint32_t>(count));
  put32(out, opt.zip64_end ? 0xffffffff : static_cast<std::uint32_t>(central.size()));
  put32(out, opt.zip64_end ? 0xffffffff : static_cast<std::uint32_t>(central_offset));
  put16(out, static_cast<std::uint32_t>(opt.comment.size()));
  out += opt.comment;
  out += opt.trailer;
  return out;
}

// Local headers of stored entries laid out back to back, one entry's data running on
// into the headers and data after it: the shape of an overlap bomb. Each entry is named
// by `names`; local header i is at the offset where it would be in a plain archive, but
// entry i's data is everything from the end of its header to the end of `tail`, so the
// archive unpacks to about names.size() copies of the tail. `cut` shortens the first
// entry's data to `cut` bytes (a narrower overlap, into the next local header only).
inline std::string overlapping_zip(const std::vector<std::string>& names, std::string_view tail,
                                   std::optional<std::size_t> cut = std::nullopt) {
  std::vector<std::string> headers(names.size());
  std::string after(tail);  // what follows header i: headers i+1... and the tail
  std::vector<std::string> data(names.size());
  for (std::size_t i = names.size(); i-- > 0;) {
    data[i] = i == 0 && cut ? after.substr(0, *cut) : after;
    std::string& h = headers[i];
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, 0);
    put32(h, 0);
    put32(h, crc32_of(data[i]));
    put32(h, static_cast<std::uint32_t>(data[i].size()));
    put32(h, static_cast<std::uint32_t>(data[i].size()));
    put16(h, static_cast<std::uint32_t>(names[i].size()));
    put16(h, 0);
    h += names[i];
    after = h + after;
  }
  std::string out = after;
  std::string central;
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, crc32_of(data[i]));
    put32(central, static_cast<std::uint32_t>(data[i].size()));
    put32(central, static_cast<std::uint32_t>(data[i].size()));
    put16(central, static_cast<std::uint32_t>(names[i].size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += names[i];
    offset += static_cast<std::uint32_t>(headers[i].size());
  }
  const auto central_start = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(names.size()));
  put16(out, static_cast<std::uint32_t>(names.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_start);
  put16(out, 0);
  return out;
}

}  // namespace mk::test
