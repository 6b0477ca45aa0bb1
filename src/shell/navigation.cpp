/*
 * Sorts a navigation into loading here, opening outside or refusal, which is the fallback.
 */
#include "shell/navigation.hpp"

namespace mk::shell {

NavigationVerdict decide_navigation(const NavigationAttempt& attempt, const PageAddress& page,
                                    const AccessPolicy& policy) {
  const bool own = page.contains(attempt.uri);
  if (own && !attempt.new_window) return NavigationVerdict::allow;
  // An own address that wants a new window fails this test and is refused.
  if (!own && attempt.by_player && !attempt.in_frame && policy.check_open_url(attempt.uri)) {
    return NavigationVerdict::open_outside;
  }
  return NavigationVerdict::refuse;
}

}  // namespace mk::shell
