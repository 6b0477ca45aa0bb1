#pragma once

#include "game_manager/api.hpp"

namespace mk {

// Everything the commands need to know about this build of the application.
struct AppSettings {
  game::ApiConfig api;

  static AppSettings from_build() { return AppSettings{.api = game::ApiConfig::from_build()}; }
};

}  // namespace mk
