#pragma once

#include <string>

namespace mk::shell {

// The scripts the window adds to the page's documents, embedded from the .js files
// beside this header when the program is built.

// Injected at document start: the page's call channel, listeners, drag regions and
// link interception; with the global script interface when on.
std::string bridge_script(bool global_interface);

// The relay between the bridge and the native channel of each toolkit.
std::string webkit_relay_script();
std::string webview2_relay_script();

}  // namespace mk::shell
