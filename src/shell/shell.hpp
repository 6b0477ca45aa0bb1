#pragma once

#include <span>

#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/options.hpp"

namespace mk::shell {

// Opens the window "main" with the embedded page and runs the window loop on
// the calling thread until the window is closed. A failure means no window.
// The window is the backend's the build chose (make_window); the page in it is PageSession's.
[[nodiscard]] Result<> run_shell(const ShellConfig& config, std::span<const CommandEntry> commands,
                                 const AssetTable& assets, const ShellOptions& options);

}  // namespace mk::shell
