/*
 * Connects command names to the functions that carry them out. Each table row gives a name, its
 * argument names, how it is run and a wrapper; the wrapper hands the arguments and the needed
 * parts of AppHandle to the game or system code, and to_outcome() turns most results into JSON.
 */
#include "lib/commands.hpp"

#include <array>

#include "game_manager/download.hpp"
#include "game_manager/extract.hpp"
#include "game_manager/launch.hpp"
#include "game_manager/saved_data.hpp"
#include "game_manager/status.hpp"
#include "lib/settings.hpp"
#include "system_info/specs.hpp"

namespace mk {
namespace {

using shell::AppHandle;
using shell::CommandEntry;
using shell::Outcome;
using Args = std::vector<std::string>;
using Exec = CommandEntry::Execution;

// Turns a command's typed result into the JSON outcome the dispatcher encodes.
template <typename T>
Outcome to_outcome(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // A void result has no value to read, so success becomes null. Types with their own to_json()
  // come next, and the rest, such as the bool of saved_dir_exists(), convert directly.
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else if constexpr (requires { result->to_json(); }) {
    return result->to_json();
  } else {
    return Json(*result);
  }
}

Outcome get_game_status(const AppHandle& app, Args args) {
  // args is indexed without a size check here and in the wrappers below, so a call must bring as
  // many arguments as its table row names.
  return to_outcome(game::get_game_status(app.settings->api, args[0]));
}

Outcome launch_game(const AppHandle&, Args args) {
  return to_outcome(game::launch_game(args[0], args[1]));
}

Outcome download_game(const AppHandle& app, Args args) {
  return to_outcome(game::download_game(app.settings->api, *app.events, args[0]));
}

Outcome extract_game(const AppHandle& app, Args args) {
  return to_outcome(game::extract_game(app.settings->api, *app.events, args[0]));
}

Outcome get_system_specs(const AppHandle&, Args) {
  // Returned as it is, without passing through to_outcome().
  return system_info::get_system_specs();
}

Outcome saved_dir_exists(const AppHandle&, Args) {
  return to_outcome(game::saved_dir_exists());
}

Outcome clear_launcher_cache(const AppHandle&, Args) {
  return to_outcome(game::clear_launcher_cache());
}

}  // namespace

// The span views a static array and so stays valid after the call. A new command needs a row and a
// larger array size.
std::span<const shell::CommandEntry> command_table() {
  // Built on first use rather than at load time, where a failure could not be caught.
  static const std::array<CommandEntry, 7> table{{
      {"get_game_status", {"token"}, Exec::synchronous, {}, &get_game_status},
      {"launch_game", {"dx", "token"}, Exec::synchronous, {}, &launch_game},
      {"download_game", {"token"}, Exec::background, "Download task failed: ", &download_game},
      {"extract_game", {"token"}, Exec::background, "Extract task failed: ", &extract_game},
      {"get_system_specs", {}, Exec::synchronous, {}, &get_system_specs},
      {"saved_dir_exists", {}, Exec::synchronous, {}, &saved_dir_exists},
      {"clear_launcher_cache", {}, Exec::synchronous, {}, &clear_launcher_cache},
  }};
  return table;
}

}  // namespace mk
