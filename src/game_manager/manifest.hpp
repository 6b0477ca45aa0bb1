#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "game_manager/api.hpp"

namespace mk::game {

// "game.json": the client version the server distributes.
struct RemoteGameJson {
  std::string version;  // as sent, blanks included
  bool clear_cache = false;
};

std::expected<RemoteGameJson, std::string> fetch_remote_manifest(const ApiConfig& api,
                                                                 std::string_view token);

}  // namespace mk::game
