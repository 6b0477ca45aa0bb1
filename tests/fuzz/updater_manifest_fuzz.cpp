// libFuzzer target for the release manifest (scripts/fuzz.sh): the input is the
// endpoint's body, checked for both platforms' keys.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "updater/check.hpp"
#include "updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto running = mk::updater::parse_version("1.0.3").value();
  for (auto keys : {std::span<const std::string_view>(mk::updater::kLinuxPlatformKeys),
                    std::span<const std::string_view>(mk::updater::kWindowsPlatformKeys)}) {
    auto release = mk::updater::parse_manifest(body, keys);
    if (release) {
      // What was accepted keeps the rules it was accepted by.
      if (release->version.to_string() != release->version_text) std::abort();
      if (release->pub_date && !mk::updater::is_rfc3339_date_time(*release->pub_date)) std::abort();
    } else if (release.error().empty()) {
      std::abort();
    }
    auto answer = mk::updater::check_answer({200, std::string(body)}, running, keys);
    if (answer.has_value() != release.has_value()) std::abort();
    if (answer && *answer && mk::updater::compare((*answer)->version, running) <= 0) std::abort();
  }
  return 0;
}
