/*
 * Works out from plain text which proxy, if any, a request should use. parse_target reduces a URL
 * to scheme, host and port, and the other public functions judge that Target. For environment
 * variables, proxy_from_environment picks the variable, asks no_proxy_matches about exceptions and
 * reads the value with parse_proxy; for Windows settings, the proxy list and the bypass list have
 * separate functions, and the caller combines them. Hosts are compared as lower-case text without
 * trailing dots, which is how parse_target leaves them, and no name is resolved to an address.
 */
#include "net/proxy_rules.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <vector>

#include "base/text.hpp"

namespace mk::net {
namespace {

// Changes ASCII letters alone, whatever the locale; other bytes pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each character of separators splits by itself, and empty pieces are dropped: "a,, b" split at ",
// " gives "a" and "b". Callers for whom an empty piece is an error must check for it themselves.
// The pieces are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    // With no separator left, find_first_of gives npos; min turns that into the end of the text,
    // so the last piece is kept and the loop then stops.
    const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Accepts bare digits up to max, leading zeros included. The five-digit cap keeps the value at
// 99999 or less before max is compared.
std::optional<unsigned> parse_decimal(std::string_view digits, unsigned max) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops quietly at the first character that is not a digit, so "80a" is caught by the
  // check that it reached the end.
  if (error != std::errc() || end != digits.data() + digits.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// Ports 1 to 65535; 0 cannot be connected to and counts as unreadable.
std::optional<std::uint16_t> parse_port(std::string_view digits) {
  auto value = parse_decimal(digits, 65535);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Bytes are in the order they are written, most significant first, which lets same_prefix compare
// from the left.
struct Ip {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
};

std::optional<Ip> parse_ipv4(std::string_view text) {
  const auto parts = split(text, ".");
  // split drops empty pieces, so "1..2.3.4" would also give four parts; the tests on dots refuse
  // it. Four parts imply a text that is not empty, so front and back may be called.
  if (parts.size() != 4 || text.front() == '.' || text.back() == '.' ||
      text.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  Ip ip;
  for (std::size_t i = 0; i < 4; ++i) {
    // Parts are decimal even with a leading zero: "010" is 10. Short forms such as "127.1" were
    // already refused by the count.
    if (parts[i].size() > 3) return std::nullopt;
    auto octet = parse_decimal(parts[i], 255);
    if (!octet) return std::nullopt;
    ip.bytes[i] = static_cast<std::uint8_t>(*octet);
  }
  return ip;
}

// Groups of up to four hex digits, "::" once for a run of zeros, an IPv4 address in
// place of the last two groups; a zone ("%eth0") is left out.
std::optional<Ip> parse_ipv6(std::string_view text) {
  if (const auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  // The groups before and after "::"; without a "::" they all go into head.
  std::vector<std::uint16_t> head, tail;
  const auto gap = text.find("::");
  // Searching from gap + 1 also finds the overlapping pair in ":::".
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  // Reads one side of the "::" into out. An empty side is fine, as in "::1", where nothing stands
  // before the gap. last is set for the side that ends the address, the one place an IPv4 tail may
  // stand.
  auto groups = [](std::string_view part, std::vector<std::uint16_t>& out, bool last) {
    if (part.empty()) return true;
    if (part.front() == ':' || part.back() == ':' || part.find("::") != std::string_view::npos) {
      return false;
    }
    const auto items = split(part, ":");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string_view item = items[i];
      if (last && i + 1 == items.size() && item.find('.') != std::string_view::npos) {
        auto v4 = parse_ipv4(item);
        if (!v4) return false;
        out.push_back(static_cast<std::uint16_t>(v4->bytes[0] << 8 | v4->bytes[1]));
        out.push_back(static_cast<std::uint16_t>(v4->bytes[2] << 8 | v4->bytes[3]));
        continue;
      }
      unsigned value = 0;
      const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value, 16);
      // At most four hex digits, so the value fits the 16 bits it is cast to below.
      if (item.size() > 4 || error != std::errc() || end != item.data() + item.size()) {
        return false;
      }
      out.push_back(static_cast<std::uint16_t>(value));
    }
    return true;
  };
  // Without "::" all eight groups must be written. With it seven at most, so that the gap stands
  // for at least one group of zeros.
  if (gap == std::string_view::npos) {
    if (!groups(text, head, true) || head.size() != 8) return std::nullopt;
  } else if (!groups(text.substr(0, gap), head, false) ||
             !groups(text.substr(gap + 2), tail, true) || head.size() + tail.size() > 7) {
    return std::nullopt;
  }
  Ip ip;
  ip.v6 = true;
  for (std::size_t i = 0; i < head.size(); ++i) {
    ip.bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xFF);
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    // The tail is set against the right end, and the bytes between stay zero. For "fe80::1:2" the
    // tail has two groups, which go to bytes 12 and 14.
    const std::size_t at = 16 - 2 * (tail.size() - i);
    ip.bytes[at] = static_cast<std::uint8_t>(tail[i] >> 8);
    ip.bytes[at + 1] = static_cast<std::uint8_t>(tail[i] & 0xFF);
  }
  return ip;
}

// Takes the address without brackets or port. Nothing comes back for a host name, which is how
// callers tell names from addresses.
std::optional<Ip> parse_ip(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) return v4;
  return parse_ipv6(text);
}

// Compares the first bits of two addresses of the same family; 0 bits match any such pair. bits
// must not exceed 128, or the index would leave the array.
bool same_prefix(const Ip& a, const Ip& b, unsigned bits) {
  if (a.v6 != b.v6) return false;
  for (unsigned i = 0; i < bits; ++i) {
    // Bit 0 is the highest bit of byte 0; for i = 9 this is 0x40 in byte 1.
    const unsigned mask = 0x80u >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// An IPv4 address written as IPv6 ("::ffff:127.0.0.1") is that IPv4 address.
Ip unmapped(const Ip& ip) {
  static constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!ip.v6 || !std::equal(kMapped.begin(), kMapped.end(), ip.bytes.begin())) return ip;
  Ip v4;
  std::copy(ip.bytes.begin() + 12, ip.bytes.end(), v4.bytes.begin());
  return v4;
}

struct HostPort {
  std::string host;
  std::optional<std::uint16_t> port;
  // Set when the host came in brackets, which are stripped from host; parse_proxy needs it to put
  // them back.
  bool bracketed = false;
};

// "host", "host:port", "[v6]" or "[v6]:port"; an empty port ("host:") is no port.
std::optional<HostPort> split_host_port(std::string_view text) {
  HostPort out;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // In "[::1]:8080" the closing bracket is at 4, so three characters from 1 give "::1", and rest
    // is ":8080".
    out.host = text.substr(1, close - 1);
    out.bracketed = true;
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    if (!parse_ipv6(out.host)) return std::nullopt;
  } else {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      // Two colons without brackets could be an IPv6 address or a mistake, and where the port
      // starts cannot be told, so the text is refused.
      if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
      port = text.substr(colon + 1);
      text = text.substr(0, colon);
    }
    out.host = text;
  }
  if (!port.empty()) {
    out.port = parse_port(port);
    if (!out.port) return std::nullopt;
  }
  if (out.host.empty()) return std::nullopt;
  // None of these can be part of a host; letting them through would put them into the proxy URL
  // built from it.
  for (unsigned char c : out.host) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '@' || c == '\\') return std::nullopt;
  }
  return out;
}

// A bypass entry's host pattern and port: the port follows a bracketed address, or the one
// colon of a name or IPv4 address (an IPv6 address written without brackets has no port).
struct EntryParts {
  std::string_view host;
  std::optional<std::uint16_t> port;
};
// host is a view into entry, which must outlive the result. It is not checked as a host, since it
// may still hold a wildcard or a prefix length for the caller to handle. A colon with no valid
// port after it makes the whole entry unreadable, unlike in split_host_port, where "host:" is
// accepted.
std::optional<EntryParts> split_entry(std::string_view entry) {
  EntryParts out{entry, std::nullopt};
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < entry.size()) {
      if (entry[close + 1] != ':') return std::nullopt;
      out.port = parse_port(entry.substr(close + 2));
      if (!out.port) return std::nullopt;
    }
    out.host = entry.substr(1, close - 1);
  } else if (const auto colon = entry.find(':');
             colon != std::string_view::npos &&
             entry.find(':', colon + 1) == std::string_view::npos) {
    out.port = parse_port(entry.substr(colon + 1));
    if (!out.port) return std::nullopt;
    out.host = entry.substr(0, colon);
  }
  return out;
}

// Serves both for the address requested and for the proxy itself; schemes it does not know get 80.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme.starts_with("socks")) return 1080;
  return 80;
}

// Expects lower case. The failure text in parse_proxy lists the same schemes, so change both
// together.
bool is_proxy_scheme(std::string_view scheme) {
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (scheme == known) return true;
  }
  return false;
}

// The entries are lowered but wanted is not, so it must be given in lower case.
bool has_entry(std::string_view list, std::string_view wanted) {
  for (std::string_view entry : split(list, "; \t\r\n")) {
    if (lower(entry) == wanted) return true;
  }
  return false;
}

bool is_loopback_or_link_local(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "loopback") return true;
  auto parsed = parse_ip(host);
  if (!parsed) return false;
  const Ip ip = unmapped(*parsed);
  if (!ip.v6) return ip.bytes[0] == 127 || (ip.bytes[0] == 169 && ip.bytes[1] == 254);
  Ip one;
  one.v6 = true;
  one.bytes[15] = 1;
  Ip link_local;
  link_local.v6 = true;
  link_local.bytes[0] = 0xFE;
  link_local.bytes[1] = 0x80;
  // All 128 bits for ::1 itself, but ten for link-local, which takes in fe80 up to febf as the
  // first group.
  return same_prefix(ip, one, 128) || same_prefix(ip, link_local, 10);
}

}  // namespace

std::optional<Target> parse_target(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Target target;
  target.scheme = lower(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
  // The last "@" ends the user information, so an "@" inside a password does not become part of
  // the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  auto parts = split_host_port(authority);
  if (!parts) return std::nullopt;
  // Lower case and without trailing dots, so that "Example.com." and "example.com" meet the same
  // bypass entries.
  target.host = lower(parts->host);
  while (target.host.ends_with('.')) target.host.pop_back();
  if (target.host.empty()) return std::nullopt;
  target.port = parts->port ? *parts->port : default_port(target.scheme);
  return target;
}

Result<Proxy> parse_proxy(std::string_view text, std::string_view default_scheme) {
  text = trim_white_space(text);
  std::string scheme(default_scheme);
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    scheme = lower(text.substr(0, sep));
    text = text.substr(sep + 3);
  }
  if (!is_proxy_scheme(scheme)) {
    return failure("a proxy's scheme must be http, https, socks4, socks4a, socks5 or socks5h");
  }
  std::string_view authority = text.substr(0, std::min(text.find_first_of("/?#"), text.size()));
  std::string_view user;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    user = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  auto parts = split_host_port(authority);
  if (!parts) return failure("no proxy host and port can be read there");
  const std::uint16_t port = parts->port ? *parts->port : default_port(scheme);
  // An IPv6 host needs its brackets again, or its last group would run into the port.
  const std::string host = parts->bracketed ? "[" + parts->host + "]" : parts->host;
  Proxy proxy;
  proxy.address = host + ":" + std::to_string(port);
  proxy.url = scheme + "://";
  if (!user.empty()) proxy.url.append(user).append("@");
  proxy.url += proxy.address;
  return proxy;
}

Result<std::optional<Proxy>> proxy_from_environment(const Target& target,
                                                    const VariableLookup& variable) {
  // Earlier names win. An https request falls back to http_proxy before the all_proxy pair, while
  // a request of any other scheme uses the second list.
  static constexpr std::string_view kForHttps[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                                   "all_proxy", "ALL_PROXY"};
  static constexpr std::string_view kForHttp[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  const std::span<const std::string_view> names = target.scheme == "https"
                                                      ? std::span<const std::string_view>(kForHttps)
                                                      : std::span<const std::string_view>(kForHttp);
  for (std::string_view name : names) {
    const auto value = variable(name);
    // A variable that is set but blank counts as not set, and the search goes on to the next name.
    if (!value || trim_white_space(*value).empty()) continue;
    auto bypass = variable("no_proxy");
    // NO_PROXY is asked for just when no_proxy is absent; a no_proxy that is set but empty still
    // hides it.
    if (!bypass) bypass = variable("NO_PROXY");
    if (bypass && no_proxy_matches(*bypass, target)) return std::nullopt;
    auto proxy = parse_proxy(*value);
    // The first variable with a value decides. If it cannot be read the search ends in a failure,
    // so a typing mistake is reported and not passed over for a later variable.
    if (!proxy) {
      return failure("the proxy variable " + std::string(name) + " does not name a proxy (" +
                     proxy.error() + ")");
    }
    return std::optional<Proxy>(std::move(*proxy));
  }
  return std::nullopt;
}

// Entries that cannot be read are skipped and do not spoil the rest of the list. An entry with a
// port matches that port alone; one without matches them all.
bool no_proxy_matches(std::string_view list, const Target& target) {
  const auto target_ip = parse_ip(target.host);
  for (std::string_view raw : split(list, ", \t\r\n")) {
    const std::string entry = lower(raw);
    if (entry == "*") return true;
    const auto parts = split_entry(entry);
    if (!parts || (parts->port && *parts->port != target.port)) continue;
    std::string_view rest = parts->host;

    std::optional<unsigned> bits;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
      bits = parse_decimal(rest.substr(slash + 1), 128);
      if (!bits) continue;
      rest = rest.substr(0, slash);
    }
    if (auto ip = parse_ip(rest)) {
      if (!target_ip) continue;
      const unsigned width = ip->v6 ? 128 : 32;
      if (bits && *bits > width) continue;
      if (same_prefix(unmapped(*target_ip), unmapped(*ip), bits ? *bits : width)) return true;
      continue;
    }
    if (bits) continue;  // a prefix length belongs to an address
    // "*.example.com", ".example.com" and "example.com" mean the same here: the domain itself and
    // the names under it.
    if (rest.starts_with("*.")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with('.')) {
      rest.remove_prefix(1);
    }
    while (rest.ends_with('.')) rest.remove_suffix(1);
    if (rest.empty()) continue;
    const std::string_view host = target.host;
    // The character before the suffix must be a dot, so "example.com" covers "api.example.com" but
    // not "badexample.com".
    if (host == rest || (host.size() > rest.size() && host.ends_with(rest) &&
                         host[host.size() - rest.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// Reads either one proxy for everything, "proxy:8080", or one per scheme, "http=a:80;https=b:81".
// Nothing comes back when no entry fits or none that fits can be read.
std::optional<Proxy> proxy_from_windows_list(std::string_view list, const Target& target) {
  struct Entry {
    std::string scheme;  // empty: for every scheme
    std::string_view value;
  };
  std::vector<Entry> entries;
  bool per_scheme = false;
  for (std::string_view item : split(list, "; \t\r\n")) {
    const auto equals = item.find('=');
    const auto sep = item.find("://");
    if (equals != std::string_view::npos && (sep == std::string_view::npos || equals < sep)) {
      entries.push_back({lower(item.substr(0, equals)), item.substr(equals + 1)});
      per_scheme = true;
    } else {
      entries.push_back({{}, item});
    }
  }
  // Entries parse_proxy refuses are passed over, and the next one for the same scheme is tried.
  auto first_of = [&](std::string_view scheme,
                      std::string_view default_scheme) -> std::optional<Proxy> {
    for (const Entry& entry : entries) {
      if (entry.scheme != scheme) continue;
      if (auto proxy = parse_proxy(entry.value, default_scheme)) return std::move(*proxy);
    }
    return std::nullopt;
  };
  // Once one entry names a scheme, those without one are no longer used; a target whose scheme has
  // no usable entry falls to the socks entry. There "socks=proxy" becomes socks4 on port 1080.
  if (!per_scheme) return first_of("", "http");
  if (auto proxy = first_of(target.scheme, "http")) return proxy;
  return first_of("socks", "socks4");
}

// Loopback and link-local hosts go direct without being listed, unless the list holds
// "<-loopback>".
bool windows_implicit_bypass(std::string_view list, const Target& target) {
  return is_loopback_or_link_local(target.host) && !has_entry(list, "<-loopback>");
}

bool windows_bypass_matches(std::string_view list, const Target& target) {
  if (windows_implicit_bypass(list, target)) return true;
  for (std::string_view raw : split(list, "; \t\r\n")) {
    const std::string entry = lower(raw);
    if (entry == "<local>") {
      // "<local>" means names without a dot. The address test is needed because an IPv6 address
      // such as "::1" has no dot either.
      if (target.host.find('.') == std::string::npos && !parse_ip(target.host)) return true;
      continue;
    }
    std::string_view rest = entry;
    if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
      if (rest.substr(0, sep) != target.scheme) continue;
      rest = rest.substr(sep + 3);
    }
    const auto parts = split_entry(rest);
    if (!parts || (parts->port && *parts->port != target.port)) continue;
    rest = parts->host;
    // Any other mark in angle brackets, "<-loopback>" among them, is not a host pattern.
    if (rest.empty() || rest.starts_with('<')) continue;
    // ".example.com" is written for the names under example.com, as "*.example.com" is.
    const std::string pattern = rest.starts_with('.') ? "*" + std::string(rest) : std::string(rest);
    if (wildcard_match(pattern, target.host)) return true;
  }
  return false;
}

}  // namespace mk::net
