#pragma once

#include <span>

#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"

namespace mk::shell {

struct ShellOptions {
  bool automation = false;  // accept WebDriver automation (test builds only)
};

// Opens the window "main" with the embedded page and runs the window loop on
// the calling thread until the window is closed. A failure means no window.
// Implemented by the window backend the build chose (src/shell/gtk on Linux).
[[nodiscard]] Result<> run_shell(const ShellConfig& config, std::span<const CommandEntry> commands,
                                 const AssetTable& assets, ShellOptions options);

}  // namespace mk::shell
