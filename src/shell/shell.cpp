#include "shell/shell.hpp"

#include <memory>

#include "platform/process.hpp"
#include "shell/page_session.hpp"
#include "shell/window.hpp"

namespace mk::shell {

Result<> run_shell(const ShellConfig& config, std::span<const CommandEntry> commands,
                   const AssetTable& assets, const ShellOptions& options) {
  if (config.windows.empty()) return failure("the configuration names no window");
  auto window = make_window(config, options);
  auto page = std::make_unique<PageSession>(config, commands, assets, options, *window);
  const Result<> ran = window->run(*page);
  // Never destroyed once the window ran, whether it closed or gave up: work still in flight
  // (a download, an extraction) ends with the process rather than being waited for.
  (void)page.release();
  (void)window.release();
  if (!ran) return ran;
  platform::exit_now(0);
}

}  // namespace mk::shell
