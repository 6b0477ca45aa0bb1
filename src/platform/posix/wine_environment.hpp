#pragma once

#include <string>
#include <vector>

namespace mk::platform {

// The environment a Windows program is started with through wine: `environment` (a
// null-terminated list of NAME=VALUE), with a UTF-8 character set when its own is not
// one. Wine converts the program's arguments and every path through the locale's
// character set, so under "C" or a Latin-1 locale a token or a folder with a non-ASCII
// letter reaches the game mangled.
std::vector<std::string> wine_environment(char** environment);

}  // namespace mk::platform
