#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mk::game {

// Starts the installed game with the DirectX flag and the encoded token; does not wait.
[[nodiscard]] std::expected<void, std::string> launch_game(std::string_view dx,
                                                           std::string_view token);

}  // namespace mk::game
