/*
 * Checks that the executable is there, then the token, then the DirectX choice, and starts the
 * game in its install folder; the first failure is returned and nothing is started.
 */
#include "game_manager/launch.hpp"

#include "base/result.hpp"
#include "base/text.hpp"
#include "game_manager/api.hpp"
#include "game_manager/layout.hpp"
#include "platform/process.hpp"

namespace mk::game {

Result<> launch_game(std::string_view dx, std::string_view token) {
  auto folder = install_dir();
  if (!folder) return failure(folder.error());
  const fs::path exe = *folder / kExeName;
  if (!is_file_present(exe)) {
    return failure("Marrowkeeper.exe not found. Install the client first.");
  }
  auto trimmed = normalise_token(token);
  if (!trimmed) return failure(trimmed.error());
  std::string flag;
  if (dx == "11") {
    flag = "-dx11";
  } else if (dx == "12") {
    flag = "-dx12";
  } else {
    return failure("Invalid DirectX : " + std::string(dx));
  }
  // Percent-encoding leaves no quote, space or backslash in the token, so it cannot end the quoted
  // argument early: a token of a"b is passed as a%22b.
  const std::string token_arg = "-token=\"" + percent_encode(*trimmed) + "\"";
  if (auto started = platform::start_process(exe, {flag, token_arg}, *folder); !started) {
    return failure("Failed to launch the game: " + started.error());
  }
  return {};
}

}  // namespace mk::game
