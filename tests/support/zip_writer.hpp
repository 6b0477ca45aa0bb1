/*
 * Builds a ZIP archive in memory from entries queued with add(). bytes() walks them once, growing
 * the local headers with their data and the central directory side by side, then joins the two and
 * closes with the end record. It changes no state, so it can be called again after more add()
 * calls. Names and flags go in as given, without any check.
 */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mk::test {

// Writes small stored (uncompressed) ZIP archives byte by byte, so that tests
// can hold names and damage no archiving tool would produce.
class ZipWriter {
 public:
  struct Entry {
    std::string name;
    std::string data;
    std::uint16_t flags = 0;
  };

  ZipWriter& add(std::string name, std::string data, std::uint16_t flags = 0) {
    entries_.push_back({std::move(name), std::move(data), flags});
    return *this;
  }

  std::string bytes() const {
    std::string out;
    std::string central;
    for (const Entry& e : entries_) {
      const auto crc = static_cast<std::uint32_t>(crc32(
          0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
      // Taken before the header is appended, so it is where this entry's local header starts. If
      // the first entry is "a" holding "hi", the second starts at 30 + 1 + 2 = 33.
      const auto offset = static_cast<std::uint32_t>(out.size());
      put32(out, 0x04034b50);
      // Method 0 means stored, so both size fields hold the same number. 0x21 is the DOS date 1
      // January 1980; a zero would give month 0 and day 0.
      put16(out, 20), put16(out, e.flags), put16(out, 0), put16(out, 0), put16(out, 0x21);
      put32(out, crc), put32(out, size32(e.data)), put32(out, size32(e.data));
      put16(out, static_cast<std::uint16_t>(e.name.size())), put16(out, 0);
      out += e.name;
      out += e.data;

      put32(central, 0x02014b50);
      put16(central, 20), put16(central, 20), put16(central, e.flags), put16(central, 0);
      put16(central, 0), put16(central, 0x21);
      put32(central, crc), put32(central, size32(e.data)), put32(central, size32(e.data));
      put16(central, static_cast<std::uint16_t>(e.name.size()));
      put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
      put32(central, 0), put32(central, offset);
      central += e.name;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0);
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put32(out, size32(central)), put32(out, central_offset);
    put16(out, 0);
    return out;
  }

 private:
  static std::uint32_t size32(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }
  // Low byte first, as ZIP wants: 0x4b50 comes out as 50 4b, the letters PK.
  static void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  static void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
  }
  std::vector<Entry> entries_;
};

}  // namespace mk::test
