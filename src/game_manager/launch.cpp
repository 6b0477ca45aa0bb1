#include "game_manager/launch.hpp"

#include "game_manager/api.hpp"
#include "game_manager/layout.hpp"
#include "platform/process.hpp"

namespace mk::game {

std::string encode_token(std::string_view trimmed_token) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(trimmed_token.size());
  for (char c : trimmed_token) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::expected<void, std::string> launch_game(std::string_view dx, std::string_view token) {
  auto folder = install_dir();
  if (!folder) return std::unexpected(folder.error());
  const fs::path exe = *folder / kExeName;
  if (!is_file_present(exe)) {
    return std::unexpected(std::string("Marrowkeeper.exe not found. Install the client first."));
  }
  auto trimmed = normalise_token(token);
  if (!trimmed) return std::unexpected(trimmed.error());
  std::string flag;
  if (dx == "11") {
    flag = "-dx11";
  } else if (dx == "12") {
    flag = "-dx12";
  } else {
    return std::unexpected("Invalid DirectX : " + std::string(dx));
  }
  const std::string token_arg = "-token=\"" + encode_token(*trimmed) + "\"";
  if (auto started = platform::start_process(exe, {flag, token_arg}, *folder); !started) {
    return std::unexpected("Failed to launch the game: " + started.error());
  }
  return {};
}

}  // namespace mk::game
