#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace mk::platform {

// Fills the buffer from the operating system's cryptographically secure source.
[[nodiscard]] std::expected<void, std::string> secure_random(std::span<std::byte> out);

}  // namespace mk::platform
