#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/events.hpp"
#include "base/result.hpp"
#include "game_manager/api.hpp"
#include "game_manager/manifest.hpp"

namespace mk::game {

// Whether an extraction to this manifest must empty the saved-data folder.
bool should_clear_saved(const std::optional<std::string>& previous, const RemoteGameJson& manifest);

// Unpacks Marrowkeeper.zip into the install folder, checks the executable,
// records the manifest's version and removes the archive. Runs on a
// blocking-work thread.
[[nodiscard]] Result<> extract_game(const ApiConfig& api, EventSink& events,
                                    std::string_view token);

}  // namespace mk::game
