#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/zip/reader.hpp"
#include "base/result.hpp"

namespace mk::test {

// The whole content of one entry, pulled through a buffer of `chunk` bytes.
inline Result<std::string> read_entry(zip::Reader& reader, std::size_t index,
                                      std::size_t chunk = 16384) {
  auto entry = reader.open_entry(index);
  if (!entry) return failure(entry.error());
  std::string content;
  std::vector<std::byte> buffer(chunk);
  for (;;) {
    auto n = entry->read(buffer);
    if (!n) return failure(n.error());
    if (*n == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

}  // namespace mk::test
