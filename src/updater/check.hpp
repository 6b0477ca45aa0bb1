#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace mk::updater {

// The answer of the release endpoint, as the HTTP client delivered it.
struct EndpointAnswer {
  long status = 0;
  std::string body;
};

// Decides from the endpoint's answer whether a release newer than `running` is
// offered: nothing for 204 or a release that is not strictly newer, the release
// otherwise. A status outside 200-299, a body that is not a valid manifest, or a
// manifest without an entry for this platform (even when the release is not newer)
// fails the check.
[[nodiscard]] Result<std::optional<Release>> check_answer(
    const EndpointAnswer& answer, const Version& running,
    std::span<const std::string_view> platform_keys);

}  // namespace mk::updater
