#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mk::game {

// Where and how the game manager reaches the launcher API server. The program
// uses the build's values; tests shorten the time-outs and point it elsewhere.
struct ApiConfig {
  std::string origin;
  std::string extra_ca_pem;
  std::chrono::milliseconds manifest_timeout{30'000};
  std::chrono::milliseconds download_timeout{3'600'000};
  // The download fails when fewer bytes than this arrive in a window: the hour-long
  // time-out above bounds each single read, which a trickling server never reaches.
  std::uint64_t download_stall_bytes = 1024;
  std::chrono::milliseconds download_stall_window{60'000};

  static ApiConfig from_build();
};

inline constexpr std::string_view kManifestPath = "/api/launcher/game/game.json";
inline constexpr std::string_view kDownloadPath = "/api/launcher/game/download";
inline constexpr std::string_view kInvalidSession = "Invalid session. Please sign in again.";

// The token trimmed of Unicode white space; the invalid-session text when nothing is left.
[[nodiscard]] Result<std::string> normalise_token(std::string_view token);

// The text for a refused request: 401 is the invalid session, anything else
// "<context>: HTTP <status>".
std::string refusal_text(std::uint16_t status, std::string_view context);

}  // namespace mk::game
