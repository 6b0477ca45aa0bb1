// Linux: the proxy variables of the environment, read afresh for every request, as the
// GTK web view reads them when no desktop setting overrides them (net/proxy_rules.hpp has
// which ones, in which order). libcurl would read most of them by itself; the client names
// the proxy (or none) explicitly instead, so that what it does is this one rule and a
// failure can say which proxy it went through.
#include <cstdlib>

#include "net/proxy.hpp"
#include "net/proxy_rules.hpp"

namespace mk::net {

Result<std::optional<Proxy>> proxy_for(std::string_view url) {
  const auto target = parse_target(url);
  if (!target) return std::nullopt;  // libcurl tells what is wrong with the address
  return proxy_from_environment(*target, [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace mk::net
