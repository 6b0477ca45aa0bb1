#include "shell/shell.hpp"

#include <memory>

#include "platform/process.hpp"
#include "shell/page_session.hpp"
#include "shell/window.hpp"

namespace mk::shell {

Result<> run_shell(const ShellConfig& config, std::span<const CommandEntry> commands,
                   const AssetTable& assets, const ShellOptions& options) {
  if (config.windows.empty()) return failure("the configuration names no window");
  // Never destroyed once the window ran: see below.
  auto window = make_window(config, options);
  auto page = std::make_unique<PageSession>(config, commands, assets, options, *window);
  if (auto ran = window->run(*page); !ran) return ran;
  // Closing the window ends the process at once: work still in flight (a download, an
  // extraction) ends with it rather than being waited for.
  platform::exit_now(0);
}

}  // namespace mk::shell
