// libFuzzer target for the game manifest parser (scripts/fuzz.sh manifest): any
// body either decodes or fails with a text, and what decodes reads back the same
// once written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "game_manager/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = mk::game::parse_remote_manifest(body);
  if (!manifest) {
    if (manifest.error().empty()) std::abort();
    return 0;
  }
  const mk::Json again{{"version", manifest->version}, {"clearCache", manifest->clear_cache}};
  auto reread = mk::game::parse_remote_manifest(again.dump());
  if (!reread || reread->version != manifest->version ||
      reread->clear_cache != manifest->clear_cache) {
    std::abort();
  }
  return 0;
}
