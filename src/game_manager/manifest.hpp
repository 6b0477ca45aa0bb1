#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "game_manager/api.hpp"

namespace mk::game {

// "game.json": the client version the server distributes.
struct RemoteGameJson {
  std::string version;  // as sent, blanks included
  bool clear_cache = false;
};

// game.json is a few dozen bytes; a larger body is refused rather than held in memory.
inline constexpr std::size_t kMaxGameJsonSize = std::size_t{1} << 20;

// Decodes a manifest body; the failure is the reader's description.
[[nodiscard]] Result<RemoteGameJson> parse_remote_manifest(std::string_view body);

[[nodiscard]] Result<RemoteGameJson> fetch_remote_manifest(const ApiConfig& api,
                                                           std::string_view token);

}  // namespace mk::game
