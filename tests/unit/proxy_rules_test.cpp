// How proxy settings are read: the environment's variables (Linux) and Windows' proxy and
// bypass lists, as text. What the client then does with a proxy (the tunnel, the failures)
// is tested against a real proxy in the integration tests.
#include "net/proxy_rules.hpp"

#include <gtest/gtest.h>

#include <map>

namespace mk::net {
namespace {

Target target(std::string host, std::uint16_t port = 443, std::string scheme = "https") {
  return {std::move(scheme), std::move(host), port};
}

TEST(ProxyRules, ReadsTheTargetOfAnAddress) {
  struct Case {
    std::string_view url;
    std::optional<Target> expected;
  };
  const Case cases[] = {
      {"https://localhost:8443/api/launcher/game/game.json?x=1", target("localhost", 8443)},
      {"https://API.Example.COM./", target("api.example.com", 443)},
      {"HTTP://example.com", target("example.com", 80, "http")},
      {"https://user:secret@host.example:9/path", target("host.example", 9)},
      {"https://[::1]:8443/", target("::1", 8443)},
      {"localhost:8443", std::nullopt},
      {"https://", std::nullopt},
      {"https://host:0/", std::nullopt},
      {"https://host:65536/", std::nullopt},
      {"https://host:8x/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://a b/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = parse_target(c.url);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->scheme, c.expected->scheme);
    EXPECT_EQ(got->host, c.expected->host);
    EXPECT_EQ(got->port, c.expected->port);
  }
}

TEST(ProxyRules, ReadsAProxyAddressWithItsPortAlwaysSpelledOut) {
  struct Case {
    std::string_view text;
    std::string_view url;
    std::string_view address;
  };
  const Case cases[] = {
      {"proxy.example:3128", "http://proxy.example:3128", "proxy.example:3128"},
      {"  127.0.0.1:8080\n", "http://127.0.0.1:8080", "127.0.0.1:8080"},
      // Without a port, the scheme's own (libcurl alone would take 1080 for all of them).
      {"http://proxy.example", "http://proxy.example:80", "proxy.example:80"},
      {"http://proxy.example/", "http://proxy.example:80", "proxy.example:80"},
      {"HTTPS://proxy.example", "https://proxy.example:443", "proxy.example:443"},
      {"socks5h://proxy.example", "socks5h://proxy.example:1080", "proxy.example:1080"},
      {"[::1]:3128", "http://[::1]:3128", "[::1]:3128"},
      // The credentials reach libcurl, never the address that failure texts show.
      {"http://user:pa%40ss@proxy.example:8080/", "http://user:pa%40ss@proxy.example:8080",
       "proxy.example:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_proxy(c.text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->url, c.url);
    EXPECT_EQ(got->address, c.address);
  }
  EXPECT_EQ(parse_proxy("k.example", "socks4")->url, "socks4://k.example:1080");

  for (std::string_view bad : {"", "ftp://proxy.example:21", "http://:8080", "proxy.example:port",
                               "proxy.example:0", "http://user:s3cret@", "[::1:3128", "a:1:2"}) {
    SCOPED_TRACE(bad);
    const auto got = parse_proxy(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().find("s3cret"), std::string::npos);
  }
}

TEST(ProxyRules, TheEnvironmentNamesTheProxyInTheWebViewsOrder) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    std::string_view what;
    Env env;
    Target to;
    std::optional<std::string_view> expected;  // the proxy's URL, or direct
  };
  const Target https = target("api.example", 443);
  const Target http = target("api.example", 80, "http");
  const Case cases[] = {
      {"nothing set", {}, https, std::nullopt},
      {"https_proxy first",
       {{"https_proxy", "a.example:1"},
        {"HTTPS_PROXY", "b.example:2"},
        {"http_proxy", "c.example:3"}},
       https,
       "http://a.example:1"},
      {"then HTTPS_PROXY",
       {{"HTTPS_PROXY", "b.example:2"}, {"http_proxy", "c.example:3"}},
       https,
       "http://b.example:2"},
      {"then http_proxy, as the GTK web view does",
       {{"http_proxy", "c.example:3"}, {"all_proxy", "d.example:4"}},
       https,
       "http://c.example:3"},
      {"then all_proxy",
       {{"all_proxy", "socks5://d.example:4"}, {"ALL_PROXY", "e.example:5"}},
       https,
       "socks5://d.example:4"},
      {"then ALL_PROXY", {{"ALL_PROXY", "e.example:5"}}, https, "http://e.example:5"},
      {"an empty variable is not set",
       {{"https_proxy", " "}, {"all_proxy", "d.example:4"}},
       https,
       "http://d.example:4"},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "f.example:6"}}, https, std::nullopt},
      {"plain http does not take https_proxy",
       {{"https_proxy", "a.example:1"}, {"http_proxy", "c.example:3"}},
       http,
       "http://c.example:3"},
      {"no_proxy takes the host past it",
       {{"https_proxy", "a.example:1"}, {"no_proxy", "localhost,.example"}},
       https,
       std::nullopt},
      {"NO_PROXY when no_proxy is not set",
       {{"https_proxy", "a.example:1"}, {"NO_PROXY", "api.example"}},
       https,
       std::nullopt},
      {"no_proxy, even empty, over NO_PROXY",
       {{"https_proxy", "a.example:1"}, {"no_proxy", ""}, {"NO_PROXY", "api.example"}},
       https,
       "http://a.example:1"},
      {"a list for other hosts",
       {{"https_proxy", "a.example:1"}, {"no_proxy", "other.example"}},
       https,
       "http://a.example:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got =
        proxy_from_environment(c.to, [&](std::string_view name) -> std::optional<std::string> {
          auto found = c.env.find(name);
          if (found == c.env.end()) return std::nullopt;
          return found->second;
        });
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ((*got)->url, *c.expected);
    }
  }

  const auto bad = proxy_from_environment(https, [](std::string_view name) {
    return name == "https_proxy" ? std::optional<std::string>("http://user:s3cret@") : std::nullopt;
  });
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("the proxy variable https_proxy"), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().find("s3cret"), std::string::npos) << bad.error();
}

TEST(ProxyRules, NoProxyMatchesNamesDomainsAddressesAndPorts) {
  struct Case {
    std::string_view list;
    Target to;
    bool expected;
  };
  const Case cases[] = {
      {"*", target("anything.example"), true},
      {"", target("localhost"), false},
      {"example.com", target("example.com"), true},
      {"example.com", target("www.example.com"), true},
      {"example.com", target("notexample.com"), false},
      {"example.com", target("example.com.evil"), false},
      {".example.com", target("example.com"), true},
      {"*.example.com", target("www.example.com"), true},
      {"EXAMPLE.com.", target("www.example.com"), true},
      {"one.example,  two.example", target("two.example"), true},
      {"one.example two.example", target("two.example"), true},
      {"localhost", target("localhost", 8443), true},
      // Addresses match addresses; a name is never looked up.
      {"127.0.0.1", target("127.0.0.1"), true},
      {"127.0.0.1", target("localhost"), false},
      {"10.0.0.0/8", target("10.1.2.3"), true},
      {"10.0.0.0/8", target("11.1.2.3"), false},
      {"10.0.0.0/33", target("10.1.2.3"), false},
      {"::1", target("::1"), true},
      {"[::1]", target("::1"), true},
      {"fe80::/10", target("fe80::1"), true},
      {"fe80::/10", target("fec0::1"), false},
      {"127.0.0.0/8", target("::ffff:127.0.0.1"), true},
      {"localhost:8443", target("localhost", 8443), true},
      {"localhost:8443", target("localhost", 9443), false},
      {"[::1]:8443", target("::1", 8443), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.to.host + ":" + std::to_string(c.to.port));
    EXPECT_EQ(no_proxy_matches(c.list, c.to), c.expected);
  }
}

TEST(ProxyRules, AWindowsProxyListNamesOneProxyPerScheme) {
  struct Case {
    std::string_view list;
    Target to;
    std::optional<std::string_view> expected;
  };
  const Target https = target("api.example");
  const Case cases[] = {
      {"127.0.0.1:3128", https, "http://127.0.0.1:3128"},
      {"proxy.example", https, "http://proxy.example:80"},
      {"http://proxy.example:8080", https, "http://proxy.example:8080"},
      {"  a.example:1 b.example:2", https, "http://a.example:1"},
      {"http=h.example:80;https=s.example:8443", https, "http://s.example:8443"},
      {"HTTPS=https://s.example", https, "https://s.example:443"},
      {"http=h.example:80", https, std::nullopt},
      {"http=h.example:80", target("api.example", 80, "http"), "http://h.example:80"},
      {"http=h.example:80;socks=k.example", https, "socks4://k.example:1080"},
      {"https=;https=s.example:1", https, "http://s.example:1"},
      {"", https, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const auto got = proxy_from_windows_list(c.list, c.to);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(got->url, *c.expected);
    }
  }
}

TEST(ProxyRules, AWindowsBypassListMatchesLikeTheWebView) {
  struct Case {
    std::string_view list;
    Target to;
    bool expected;
  };
  const Case cases[] = {
      {"<local>", target("intranet"), true},
      {"<local>", target("api.example"), false},
      {"<local>", target("10.0.0.1"), false},
      {"*.corp.example", target("www.corp.example"), true},
      {"*.corp.example", target("corp.example"), false},
      // A name without a wildcard is that one host, not the names under it.
      {"corp.example", target("www.corp.example"), false},
      {".corp.example", target("www.corp.example"), true},
      {"10.*", target("10.1.2.3"), true},
      {"*internal*", target("an.internal.host"), true},
      {"Api.Example", target("api.example"), true},
      {"a.example; b.example  c.example", target("c.example"), true},
      {"https://api.example:8443", target("api.example", 8443), true},
      {"https://api.example:8443", target("api.example", 443), false},
      {"http://api.example", target("api.example"), false},
      // Loopback and link-local hosts never go through a proxy, whatever the list...
      {"", target("localhost", 8443), true},
      {"", target("api.localhost"), true},
      {"", target("loopback"), true},
      {"", target("127.0.0.5"), true},
      {"", target("::1"), true},
      {"", target("::ffff:127.0.0.1"), true},
      {"", target("169.254.1.1"), true},
      {"", target("fe80::1"), true},
      {"", target("128.0.0.1"), false},
      {"", target("localhost.example"), false},
      // ...unless it takes that rule away.
      {"<-loopback>", target("localhost", 8443), false},
      {"<-LOOPBACK>;*.corp.example", target("127.0.0.1"), false},
      {"<-loopback>;<local>", target("localhost"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.to.scheme + "://" + c.to.host + ":" +
                 std::to_string(c.to.port));
    EXPECT_EQ(windows_bypass_matches(c.list, c.to), c.expected);
  }
  EXPECT_TRUE(windows_implicit_bypass("*.corp.example", target("localhost")));
  EXPECT_FALSE(windows_implicit_bypass("*.corp.example", target("www.corp.example")));
  EXPECT_FALSE(windows_implicit_bypass("<-loopback>", target("localhost")));
}

}  // namespace
}  // namespace mk::net
