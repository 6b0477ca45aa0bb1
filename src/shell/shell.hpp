#pragma once

#include <expected>
#include <span>
#include <string>

#include "lib/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/dispatcher.hpp"

namespace mk::shell {

struct ShellOptions {
  bool automation = false;  // accept WebDriver automation (test builds only)
};

// Opens the window "main" with the embedded page and runs the window loop on
// the calling thread until the window is closed. A failure means no window.
std::expected<void, std::string> run_shell(const AppConfig& config, const AppSettings& settings,
                                           std::span<const CommandEntry> commands,
                                           const AssetTable& assets, ShellOptions options);

}  // namespace mk::shell
