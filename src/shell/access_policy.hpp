#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.hpp"
#include "shell/config.hpp"

namespace mk::shell {

// Decides which shell facility calls the page may make, and which addresses the
// opener may open.
class AccessPolicy {
 public:
  AccessPolicy(const Capability& capability, std::string page_origin);

  // A facility call ("plugin:AREA|COMMAND") from a window and an origin.
  [[nodiscard]] Result<> admit(std::string_view call, std::string_view window,
                               std::string_view origin) const;
  // Application commands need no entry, but come only from the page itself.
  [[nodiscard]] Result<> admit_command(std::string_view name, std::string_view window,
                                       std::string_view origin) const;
  [[nodiscard]] Result<> check_open_url(std::string_view url) const;

  const std::string& page_origin() const { return page_origin_; }

 private:
  std::unordered_set<std::string> calls_;
  std::unordered_set<std::string> windows_;
  std::vector<std::string> opener_scope_;
  std::string page_origin_;
};

std::string not_allowed_text(std::string_view call);

}  // namespace mk::shell
