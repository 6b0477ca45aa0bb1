#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/proxy.hpp"

// How proxy settings are read and matched, apart from where each system keeps them: plain
// functions of text, so that both systems' rules are tested on either.
namespace mk::net {

// What proxy settings are matched against: the scheme, host and port of a request.
struct Target {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address without its brackets
  std::uint16_t port = 0;
};

// The target of an absolute address "scheme://[user@]host[:port][/…]"; none when it has no
// host or a port that is not one.
std::optional<Target> parse_target(std::string_view url);

// A proxy as settings write it: "host", "host:port" or "scheme://[user:password@]host[:port][/]",
// the host a name, an IPv4 address or a bracketed IPv6 one. `default_scheme` stands in for a
// missing scheme; a missing port is the scheme's own (http 80, https 443, the SOCKS ones 1080).
// A failure names no part of `text`, which may hold a password.
Result<Proxy> parse_proxy(std::string_view text, std::string_view default_scheme = "http");

// ---- The environment (Linux)

using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy the environment names for `target`, as the GTK web view and libcurl read it:
// for https `https_proxy`, `HTTPS_PROXY`, then `http_proxy`, then `all_proxy`, `ALL_PROXY`
// (for http `http_proxy`, then the last two); the first that is set and not empty wins.
// Nothing when none is set or `no_proxy` (else `NO_PROXY`) matches the target. A value that is
// not a proxy address is a failure that names the variable.
Result<std::optional<Proxy>> proxy_from_environment(const Target& target,
                                                    const VariableLookup& variable);

// Whether a `no_proxy` list (commas or white space between entries) takes `target` past the
// proxy: "*" matches every host; a name matches itself and every name under it (a leading
// "." or "*." changes nothing); an IP address, with an optional "/bits" prefix length, matches
// the addresses it covers; an entry with ":port" matches that port only.
bool no_proxy_matches(std::string_view list, const Target& target);

// ---- Windows' Internet settings

// The proxy a Windows proxy list names for `target`: "host:port" for every scheme, or
// "scheme=host:port" entries (semicolons or white space between them), of which the one for
// the target's scheme wins, else a "socks=" one (SOCKS4); the first entry that fits. Nothing
// when none fits, which is a direct connection.
std::optional<Proxy> proxy_from_windows_list(std::string_view list, const Target& target);

// Whether a Windows bypass list (ProxyOverride: semicolons or white space between entries)
// takes `target` past the proxy: "<local>" matches a host name without a dot, another entry
// is a host pattern with "*" wildcards, optionally with "scheme://" before and ":port" after
// it, all without regard to case. Beside the list, loopback and link-local hosts (localhost,
// *.localhost, loopback, 127.0.0.0/8, ::1, 169.254.0.0/16, fe80::/10) never go through a
// proxy, which could only reach its own, unless the list holds "<-loopback>": the web view
// has the same rule.
bool windows_bypass_matches(std::string_view list, const Target& target);

// The part of that rule that holds whatever the list: the implicit loopback and link-local
// bypass, unless `list` holds "<-loopback>". A configuration script is never asked about them.
bool windows_implicit_bypass(std::string_view list, const Target& target);

}  // namespace mk::net
