#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/result.hpp"

namespace mk::platform {

// Fills the buffer from the operating system's cryptographically secure source.
[[nodiscard]] Result<> secure_random(std::span<std::byte> out);

}  // namespace mk::platform
