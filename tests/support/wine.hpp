#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mk::test {

// Runs Windows programs under wine, headless, in the build folder's own prefix
// (made on first use). Several test processes may share the prefix: the last
// one to leave stops its wineserver.
class Wine {
 public:
  Wine();
  ~Wine();
  Wine(const Wine&) = delete;
  Wine& operator=(const Wine&) = delete;

  struct Result {
    int exit_code = -1;  // -1: killed after the time limit
    std::string output;  // standard output and error together
  };
  // `wine EXE ARGS...` started in `folder`, as from a POSIX argv (no shell).
  Result run(const std::filesystem::path& exe, const std::vector<std::string>& args,
             const std::filesystem::path& folder,
             std::chrono::seconds limit = std::chrono::seconds(120));

  static std::filesystem::path prefix();

 private:
  int lock_fd_ = -1;
};

}  // namespace mk::test
