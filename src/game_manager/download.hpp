#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "game_manager/api.hpp"

namespace mk::shell {
class EventFacility;
}

namespace mk::game {

// Streams the client archive into the install folder as Marrowkeeper.zip,
// reporting the phase and throttled progress. Runs on a blocking-work thread.
std::expected<void, std::string> download_game(const ApiConfig& api, shell::EventFacility& events,
                                               std::string_view token);

}  // namespace mk::game
