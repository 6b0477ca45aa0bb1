#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"

namespace mk::shell {

class Host;

struct ShellOptions {
  bool automation = false;  // accept WebDriver automation (test builds only)
  // Called once with the window's host before the page loads: where the app adds
  // facility areas of its own (Host::add_facility).
  std::function<void(Host&)> extend;
  // What a restart starts: the launcher's executable as its install folder
  // names it (after an update that is the new one, whatever this process was
  // started from), with the arguments this process was given.
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

// Opens the window "main" with the embedded page and runs the window loop on
// the calling thread until the window is closed. A failure means no window.
// The window is the backend's the build chose (make_window); the page in it is PageSession's.
[[nodiscard]] Result<> run_shell(const ShellConfig& config, std::span<const CommandEntry> commands,
                                 const AssetTable& assets, const ShellOptions& options);

}  // namespace mk::shell
