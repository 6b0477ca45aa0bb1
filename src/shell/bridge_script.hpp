#pragma once

#include <string>
#include <string_view>

namespace mk::shell {

// The scripts the window adds to the page's documents, embedded from the .js files
// beside this header when the program is built.

// Injected at document start: the page's call channel, listeners, drag regions and
// link interception; with the global script interface when on.
std::string bridge_script(bool global_interface);

// The relay between the bridge and the native channel of each toolkit. The runtime
// behind WebView2 adds it to every frame of every origin: it is told the page's origin
// and keeps to the page's own top document.
std::string webkit_relay_script();
std::string webview2_relay_script(std::string_view page_origin);

}  // namespace mk::shell
