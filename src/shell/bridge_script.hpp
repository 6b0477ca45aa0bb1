#pragma once

#include <string>

namespace mk::shell {

// The script injected at document start: the page's call channel, listeners,
// drag regions and link interception; with the global script interface when on.
std::string bridge_script(bool global_interface);

}  // namespace mk::shell
