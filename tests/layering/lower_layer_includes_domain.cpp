// Compiled with the archive layer's include paths by the layering test, which
// expects the compiler to refuse: the layers below the domains never reach up.
#include "archive/unpack.hpp"
#include "game_manager/status.hpp"

int main() {
  return 0;
}
