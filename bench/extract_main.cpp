// mk-bench-extract: the launcher's archive extraction, alone, for timing against peers.
//
//   mk-bench-extract [--workers N] ARCHIVE FOLDER
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "archive/unpack.hpp"

int main(int argc, char** argv) {
  mk::archive::UnpackOptions options;
  int i = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--workers") {
    options.workers = static_cast<unsigned>(std::atoi(argv[2]));
    i = 3;
  }
  if (argc - i != 2) {
    std::cerr << "usage: mk-bench-extract [--workers N] ARCHIVE FOLDER\n";
    return 2;
  }
  auto done = mk::archive::unpack_archive(argv[i], argv[i + 1], options);
  if (!done) {
    std::cerr << "mk-bench-extract: " << done.error() << '\n';
    return 1;
  }
  return 0;
}
