#pragma once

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

// Decodes a manifest body; the failure is the reader's description.
[[nodiscard]] Result<RemoteGameJson> parse_remote_manifest(std::string_view body);

[[nodiscard]] Result<RemoteGameJson> fetch_remote_manifest(const ApiConfig& api,
                                                           std::string_view token);

}  // namespace mk::game
