#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "archive/zip/reader.hpp"

namespace mk::test {

// The whole content of one entry, pulled through a buffer of `chunk` bytes.
inline std::expected<std::string, std::string> read_entry(zip::Reader& reader, std::size_t index,
                                                          std::size_t chunk = 16384) {
  auto entry = reader.open_entry(index);
  if (!entry) return std::unexpected(entry.error());
  std::string content;
  std::vector<std::byte> buffer(chunk);
  for (;;) {
    auto n = entry->read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

}  // namespace mk::test
