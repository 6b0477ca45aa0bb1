#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

// Which proxy a request goes through. The page's web view follows the system's proxy
// settings, so the native client must follow the same ones, or a player behind a proxy
// signs in on the page and then fails every native request. Each system reads its own
// settings (net/<system>/proxy.cpp, chosen by CMake); the rules they share are in
// net/proxy_rules.hpp.
namespace mk::net {

struct Proxy {
  std::string url;      // for libcurl: "scheme://[user:password@]host:port", the port always given
  std::string address;  // "host:port", as failure texts name it: never the credentials
};

// The proxy for a request to `url`, as the current user's settings name it; nothing for a
// direct connection. Linux: the proxy variables of the environment. Windows: the user's
// Internet settings, whose script (or its automatic detection) may take seconds to fetch
// and run, so call it on a worker thread, never the window's. A failure is a setting that
// cannot be read, in words the page can show.
[[nodiscard]] Result<std::optional<Proxy>> proxy_for(std::string_view url);

}  // namespace mk::net
