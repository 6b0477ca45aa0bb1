#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace mk::shell {

struct ServedFile {
  int status = 200;
  std::string key;  // the entry that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML only
};

// Answers the window's requests for the page's files from the asset table,
// with a fallback to the main page and a fresh policy for every HTML answer.
class AssetServer {
 public:
  AssetServer(const AssetTable& table, std::vector<CspDirective> policy);

  ServedFile serve(std::string_view request_path) const;

 private:
  const Asset* resolve(const std::string& path) const;

  const AssetTable& table_;
  std::vector<CspDirective> policy_;
};

// "default-src 'self'; img-src …": the header form of a policy.
std::string policy_text(const std::vector<CspDirective>& policy);

}  // namespace mk::shell
