/*
 * Builds the table that ties each command name the page can call to its handler, its argument
 * names and the way it runs. Calls marked background are those that talk to the server or work on
 * the archive, and they carry a prefix for their failure text; the synchronous ones have an empty
 * prefix. Handlers forward to the game and system code and hold no state beyond a pointer to the
 * settings.
 */
#include "app/commands.hpp"

#include "game_manager/download.hpp"
#include "game_manager/extract.hpp"
#include "game_manager/launch.hpp"
#include "game_manager/saved_data.hpp"
#include "game_manager/status.hpp"
#include "shell/command.hpp"
#include "system_info/specs.hpp"

namespace mk {
namespace {

using shell::command;
using shell::keys;
using Exec = shell::CommandEntry::Execution;

}  // namespace

// The names given to keys stand in the same order as the handler's string parameters, so a change
// to one must be made in the other.
std::vector<shell::CommandEntry> command_table(const AppSettings& settings) {
  // Handlers copy this pointer, not the settings, and use it after this function has returned.
  const AppSettings* app = &settings;
  return {
      // In the background although it answers quickly as a rule: it waits on the API
      // server, and a slow server must not freeze the window for the request's time-outs.
      command("get_game_status", Exec::background, "Status task failed: ", keys("token"),
              [app](EventSink&, const std::string& token) {
                return game::get_game_status(app->api, token);
              }),
      command("launch_game", Exec::synchronous, {}, keys("dx", "token"),
              [](EventSink&, const std::string& dx, const std::string& token) {
                return game::launch_game(dx, token);
              }),
      command("download_game", Exec::background, "Download task failed: ", keys("token"),
              [app](EventSink& events, const std::string& token) {
                return game::download_game(app->api, events, token);
              }),
      command("extract_game", Exec::background, "Extract task failed: ", keys("token"),
              [app](EventSink& events, const std::string& token) {
                return game::extract_game(app->api, events, token);
              }),
      command("get_system_specs", Exec::synchronous, {}, keys(),
              [](EventSink&) { return system_info::read_system_specs(); }),
      command("saved_dir_exists", Exec::synchronous, {}, keys(),
              [](EventSink&) { return game::saved_dir_exists(); }),
      command("clear_launcher_cache", Exec::synchronous, {}, keys(),
              [](EventSink&) { return game::clear_launcher_cache(); }),
  };
}

}  // namespace mk
