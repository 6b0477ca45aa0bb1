#include "shell/access_policy.hpp"

#include "base/result.hpp"

namespace mk::shell {
namespace {

// "*" stands for any run of characters; everything else matches itself.
bool matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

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
  for (const std::string& pattern : opener_scope_) {
    if (matches(pattern, url)) return {};
  }
  return failure("Not allowed to open url " + std::string(url));
}

}  // namespace mk::shell
