#pragma once

#include <cstdint>
#include <string_view>

#include "base/events.hpp"
#include "base/result.hpp"
#include "game_manager/api.hpp"

namespace mk::game {

// Streams the client archive into the install folder as Marrowkeeper.zip,
// reporting the phase and throttled progress. Runs on a blocking-work thread.
[[nodiscard]] Result<> download_game(const ApiConfig& api, EventSink& events,
                                     std::string_view token);

// bytesDone × 100 ÷ bytesTotal rounded down, capped at 100; 0 when bytesTotal is 0.
std::uint8_t download_percent(std::uint64_t done, std::uint64_t total);

// "game-download-progress" with percent, bytesDone and bytesTotal.
[[nodiscard]] Result<> emit_download_progress(EventSink& events, std::uint64_t done,
                                              std::uint64_t total);

}  // namespace mk::game
