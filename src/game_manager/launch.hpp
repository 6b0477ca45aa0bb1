#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mk::game {

// Starts the installed game with the DirectX flag and the encoded token; does not wait.
[[nodiscard]] Result<> launch_game(std::string_view dx, std::string_view token);

}  // namespace mk::game
