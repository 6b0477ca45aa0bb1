// The control of the layering test: the same domain target, including only what
// it may (its own headers, platform and base), compiles.
#include "base/json.hpp"
#include "game_manager/status.hpp"
#include "platform/fs.hpp"

int main() {
  return 0;
}
