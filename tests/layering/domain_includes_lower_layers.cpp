// The control of the layering test: the same domain target, including only what
// it may (its own headers, the net and archive layers, platform and base), compiles.
#include "archive/unpack.hpp"
#include "base/json.hpp"
#include "game_manager/status.hpp"
#include "net/http_client.hpp"
#include "platform/fs.hpp"

int main() {
  return 0;
}
