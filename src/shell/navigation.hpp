#pragma once

#include <string_view>

#include "shell/access_policy.hpp"
#include "shell/page_address.hpp"

namespace mk::shell {

// A navigation the web view is about to make, as its toolkit reports it.
struct NavigationAttempt {
  std::string_view uri;
  // The page asked for a new window (window.open, target=_blank).
  bool new_window = false;
  // The player did it: a link they followed, with a gesture of theirs behind it.
  bool by_player = false;
  // In a frame inside the page, not the window's own document.
  bool in_frame = false;
};

enum class NavigationVerdict {
  allow,         // one of the page's own addresses, in the window
  refuse,        // anything else
  open_outside,  // refused here, and opened in the system's browser instead
};

// The window shows the page and nothing else: only the page's own addresses load in
// it, never in a second window. A link the player followed elsewhere opens in the
// system's browser, if the opener's rules allow that address. A frame inside the page
// shows only the page's own addresses, and nothing in a frame is a link the player meant
// for the system's browser.
NavigationVerdict decide_navigation(const NavigationAttempt& attempt, const PageAddress& page,
                                    const AccessPolicy& policy);

}  // namespace mk::shell
