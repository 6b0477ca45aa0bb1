#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mk::game {

// Percent-encodes every byte of the token except ASCII letters, digits and "-._~".
std::string encode_token(std::string_view trimmed_token);

// Starts the installed game with the DirectX flag and the encoded token; does not wait.
std::expected<void, std::string> launch_game(std::string_view dx, std::string_view token);

}  // namespace mk::game
