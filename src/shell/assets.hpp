#pragma once

#include <span>
#include <string_view>

namespace mk::shell {

// One file of the page: its key ("/" + path) and its Brotli-compressed bytes.
struct Asset {
  std::string_view key;
  std::string_view brotli;
};

struct AssetTable {
  std::span<const Asset> entries;
  // "'sha256-…'" sources of the page's script modules.
  std::span<const std::string_view> script_hashes;
};

// The table the build made from the page (a generated source of its own).
const AssetTable& embedded_assets();

}  // namespace mk::shell
