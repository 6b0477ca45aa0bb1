#include "app/app_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app_config.hpp"
#include "app/commands.hpp"
#include "app/player_log.hpp"
#include "app/settings.hpp"
#include "app/updater_facility.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "build_settings.hpp"
#include "platform/process.hpp"
#include "platform/program_install.hpp"
#include "platform/thread.hpp"
#include "shell/shell.hpp"

namespace mk {
namespace {

// The configuration is parsed from the texts the build embedded (JSON, the capability)
// on a thread of its own with a known 8 MiB stack, so that start-up never depends on
// how large a stack the system gave the main thread (1 MiB on Windows).
constexpr std::size_t kStartupStack = std::size_t{8} * 1024 * 1024;
// One exit code for every way start-up can fail (no configuration, no start-up thread,
// no web-view runtime, no window): an installer or a script that starts the launcher can
// tell "did not start" from a normal close (0) without parsing messages.
constexpr int kStartFailure = 101;

// On Windows the program has no console: the log is the only trace a failed start leaves.
int start_failure(const std::string& text) {
  std::fprintf(stderr, "marrowkeeper: %s\n", text.c_str());
  logging::error("startup", text);
  return kStartFailure;
}

}  // namespace

int app_main(int argc, char** argv) {
  // First, so that every later step can leave its failure there.
  if (auto log = open_player_log(); !log) {
    std::fprintf(stderr, "marrowkeeper: no log: %s\n", log.error().c_str());
  }
  std::optional<Result<AppConfig>> built;
  auto ran = platform::run_on_thread(kStartupStack, [&] { built = AppConfig::from_build(); });
  if (!ran) return start_failure("failed to start the 8 MiB start-up thread: " + ran.error());
  if (!built || !*built) {
    return start_failure("building the generated configuration failed: " +
                         (built ? (*built).error() : std::string("no result")));
  }
  logging::info("startup", "Marrowkeeper " + (**built).version + " starting");

  shell::ShellOptions options;
  const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // Compiled out of release builds: their program does not even know the switch.
    if constexpr (build::kAutomation) {
      if (arguments[i] == "--automation") options.automation = true;
    }
    options.arguments.push_back(arguments[i]);
  }
  // What earlier updates left behind (an installer's folder, a download cut short by a
  // restart) goes on a thread of its own: the window need not wait for the disk.
  try {
    std::thread([] { platform::remove_update_leftovers(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the leftovers wait for the next start.
  }
  const AppSettings settings = AppSettings::from_build();
  const auto target = updater::running_install_target();
  auto updater = make_updater(**built, settings.api, target);
  if (!updater) return start_failure("setting up the updater failed: " + updater.error());
  if (target) {
    options.executable = target->folder / target->executable;
  }
  options.extend = [service = *updater](shell::Host& host) { add_updater_facility(host, service); };
  const auto commands = command_table(settings);
  auto result = shell::run_shell(**built, commands, shell::embedded_assets(), options);
  if (!result) return start_failure("running the application failed: " + result.error());
  return 0;
}

}  // namespace mk
