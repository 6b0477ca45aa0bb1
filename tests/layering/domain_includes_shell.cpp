// Compiled with a domain's include paths by the layering test, which expects the
// compiler to refuse: a domain may not reach the shell.
#include "game_manager/status.hpp"
#include "shell/host.hpp"

int main() {
  return 0;
}
