// The launcher's entry point. Until the window lands, it assembles the command
// table and the dispatcher so that the pieces are checked together.
#include <cstdio>

#include "lib/commands.hpp"
#include "lib/settings.hpp"
#include "shell/dispatcher.hpp"

int main() {
  const mk::AppSettings settings = mk::AppSettings::from_build();
  mk::shell::Dispatcher dispatcher(mk::command_table(), {.events = nullptr, .settings = &settings});
  std::fprintf(stderr, "marrowkeeper: the window is not part of this build yet; API origin %s\n",
               settings.api.origin.c_str());
  return 0;
}
