#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mk::shell {

class Host;

// What the app tells the window beyond its configuration: how it runs in this start.
struct ShellOptions {
  bool automation = false;  // accept WebDriver automation (test builds only)
  // Called once with the window's host before the page loads: where the app adds
  // facility areas of its own (Host::add_facility).
  std::function<void(Host&)> extend;
  // What a restart starts: the launcher's executable as its install folder
  // names it (after an update that is the new one, whatever this process was
  // started from), with the arguments this process was given.
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

}  // namespace mk::shell
