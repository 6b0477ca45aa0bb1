// mk-bench-download: the launcher's game download, alone, for timing against curl. The
// archive lands in $LOCALAPPDATA/Marrowkeeper/Game as in the launcher; events are counted.
//
//   mk-bench-download ORIGIN TOKEN
#include <iostream>
#include <string>

#include "base/result.hpp"
#include "game_manager/api.hpp"
#include "game_manager/download.hpp"
#include "shell/event_facility.hpp"

namespace {

class CountingEvents final : public mk::shell::EventFacility {
 public:
  int count = 0;

 protected:
  mk::Result<> deliver(std::string_view, std::string) override {
    ++count;
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mk-bench-download ORIGIN TOKEN\n";
    return 2;
  }
  mk::game::ApiConfig api = mk::game::ApiConfig::from_build();
  api.origin = argv[1];
  CountingEvents events;
  auto done = mk::game::download_game(api, events, argv[2]);
  if (!done) {
    std::cerr << "mk-bench-download: " << done.error() << '\n';
    return 1;
  }
  std::cerr << events.count << " events\n";
  return 0;
}
