#include "app/commands.hpp"

#include "game_manager/download.hpp"
#include "game_manager/extract.hpp"
#include "game_manager/launch.hpp"
#include "game_manager/saved_data.hpp"
#include "game_manager/status.hpp"
#include "system_info/specs.hpp"

namespace mk {
namespace {

using shell::Arguments;
using shell::CommandEntry;
using shell::Outcome;
using Exec = CommandEntry::Execution;

// Turns a command's typed result into the JSON outcome the dispatcher encodes.
template <typename T>
Outcome to_outcome(Result<T> result) {
  if (!result) return failure(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else if constexpr (requires { result->to_json(); }) {
    return result->to_json();
  } else {
    return Json(*result);
  }
}

}  // namespace

std::vector<CommandEntry> command_table(const AppSettings& settings) {
  const AppSettings* app = &settings;
  return {
      // In the background although it answers quickly as a rule: it waits on the API
      // server, and a slow server must not freeze the window for the request's time-outs.
      {"get_game_status",
       {"token"},
       Exec::background,
       "Status task failed: ",
       [app](EventSink&, const Arguments& args) {
         return to_outcome(game::get_game_status(app->api, args.text("token")));
       }},
      {"launch_game",
       {"dx", "token"},
       Exec::synchronous,
       {},
       [](EventSink&, const Arguments& args) {
         return to_outcome(game::launch_game(args.text("dx"), args.text("token")));
       }},
      {"download_game",
       {"token"},
       Exec::background,
       "Download task failed: ",
       [app](EventSink& events, const Arguments& args) {
         return to_outcome(game::download_game(app->api, events, args.text("token")));
       }},
      {"extract_game",
       {"token"},
       Exec::background,
       "Extract task failed: ",
       [app](EventSink& events, const Arguments& args) {
         return to_outcome(game::extract_game(app->api, events, args.text("token")));
       }},
      {"get_system_specs",
       {},
       Exec::synchronous,
       {},
       [](EventSink&, const Arguments&) -> Outcome { return system_info::get_system_specs(); }},
      {"saved_dir_exists",
       {},
       Exec::synchronous,
       {},
       [](EventSink&, const Arguments&) { return to_outcome(game::saved_dir_exists()); }},
      {"clear_launcher_cache",
       {},
       Exec::synchronous,
       {},
       [](EventSink&, const Arguments&) { return to_outcome(game::clear_launcher_cache()); }},
  };
}

}  // namespace mk
