/*
 * Checks requests from the page against one capability: exact matches for call, window and origin,
 * and wildcard patterns for addresses to open. The constructor copies the capability's lists, and
 * the checks only read them.
 */
#include "shell/access_policy.hpp"

#include "base/result.hpp"
#include "base/text.hpp"

namespace mk::shell {

std::string not_allowed_text(std::string_view call) {
  return "Command " + std::string(call) + " not allowed by ACL";
}

AccessPolicy::AccessPolicy(const Capability& capability, std::string page_origin)
    : calls_(capability.calls.begin(), capability.calls.end()),
      windows_(capability.windows.begin(), capability.windows.end()),
      opener_scope_(capability.opener_scope),
      page_origin_(std::move(page_origin)) {}

Result<> AccessPolicy::admit(std::string_view call, std::string_view window,
                             std::string_view origin) const {
  // All three must match. The refusal names the call but not which test failed.
  if (origin != page_origin_ || !windows_.contains(std::string(window)) ||
      !calls_.contains(std::string(call))) {
    return failure(not_allowed_text(call));
  }
  return {};
}

Result<> AccessPolicy::admit_command(std::string_view name, std::string_view window,
                                     std::string_view origin) const {
  if (origin != page_origin_ || !windows_.contains(std::string(window))) {
    return failure(not_allowed_text(name));
  }
  return {};
}

Result<> AccessPolicy::check_open_url(std::string_view url) const {
  // One matching pattern is enough, and an empty scope refuses every address.
  for (const std::string& pattern : opener_scope_) {
    if (wildcard_match(pattern, url)) return {};
  }
  return failure("Not allowed to open url " + std::string(url));
}

}  // namespace mk::shell
