#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/config.hpp"

namespace mk {

using shell::Capability;
using shell::CspDirective;
using shell::WindowConfig;

// The application's configuration: what the shell needs, and the updater's settings.
struct AppConfig : shell::ShellConfig {
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;

  // Builds the configuration from the texts the build carried.
  [[nodiscard]] static Result<AppConfig> parse(std::string_view app_json,
                                               std::string_view capability_json);
  [[nodiscard]] static Result<AppConfig> from_build();
};

}  // namespace mk
