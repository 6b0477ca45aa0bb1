/*
 * Checks the built-in settings, the server that turns request paths into decoded files with a page
 * policy, and the access policy that decides which calls and links a page may use. Most tests
 * build their server or policy from the one configuration that is parsed at first use. Two of the
 * serving tests fill small asset tables by hand instead, so that they control the placeholders and
 * the damage in the compressed data. Helpers work out the expected values apart from the server:
 * one splits the policy header, one hashes a served body, one compresses test data.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <set>

#include "app/app_config.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"
#include "shell/access_policy.hpp"
#include "shell/asset_server.hpp"
#include "shell/assets.hpp"
#include "support/base64.hpp"
#include "updater/minisign.hpp"

namespace mk::shell {
namespace {

constexpr const char* kPageOrigin = "app://localhost";

// Parsed at the first call and shared from then on, so a test must not depend on changing it; the
// const reference keeps it that way.
const AppConfig& config() {
  static const AppConfig built = AppConfig::from_build().value();
  return built;
}

AssetServer server() {
  return AssetServer(embedded_assets(), config().csp);
}

// Lets a test find a bundled file by its ending without spelling out the whole key. The first
// match in table order wins. An empty result means no match, so callers assert on it before they
// serve the key.
std::string key_ending(std::string_view suffix) {
  for (const Asset& a : embedded_assets().entries) {
    if (a.key.starts_with("/assets/") && a.key.ends_with(suffix)) return std::string(a.key);
  }
  return {};
}

// Builds the policy source for a script: SHA-256 over the exact bytes, then Base64, with the
// sha256- prefix and the single quotes that the header syntax needs.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // The 32 digest bytes become 44 Base64 characters and EVP_EncodeBlock adds a NUL, so 45 of the
  // 64 bytes are used and the buffer can be read as a C string.
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

// The policy header split into directive → sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& header) {
  // The map forgets the order of the directives. Order is checked only where a test compares the
  // whole header text.
  std::map<std::string, std::vector<std::string>> out;
  std::size_t start = 0;
  while (start <= header.size()) {
    // For the last directive end is npos, and npos minus start is still at least the length that
    // is left, so substr takes the rest of the header.
    std::size_t end = header.find("; ", start);
    std::istringstream words(header.substr(start, end - start));
    std::string name;
    words >> name;
    // Without this check a repeated directive would go unseen, because its sources would be
    // appended to the first list.
    EXPECT_FALSE(out.contains(name)) << "directive twice: " << name;
    // A name without sources never enters the map, so it looks the same as an absent directive.
    for (std::string w; words >> w;) out[name].push_back(w);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

TEST(AppConfiguration, CarriesTheProductWindowAndUpdaterSettings) {
  const AppConfig& c = config();
  EXPECT_EQ(c.product_name, "Marrowkeeper");
  EXPECT_EQ(c.version, "1.0.3");
  EXPECT_EQ(c.identifier, "com.lumenharbor.marrowkeeper");
  // Must stop the test on a wrong count, because windows[0] is read next.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Marrowkeeper");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 720);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.minimizable && w.closable && w.focus && w.visible);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_TRUE(c.global_script_interface);
  EXPECT_EQ(c.updater_endpoints, std::vector<std::string>{std::string(build::kApiOrigin) +
                                                          "/api/launcher/launcher.json"});
  // The key the build carries reads back, and is the key its comment names (the Base64's
  // length is no invariant: minisign writes the id without leading zeros).
  auto key = updater::parse_public_key(c.updater_pubkey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(test::key_id_number(*key), test::commented_key_id(test::unbase64(c.updater_pubkey)));

  // Unclosed JSON is refused. The second input is well-formed but holds only a product name, so
  // its error has to come from the missing field and must name it.
  EXPECT_FALSE(AppConfig::parse("{", "{}"));
  auto missing = AppConfig::parse(R"({"productName":"x"})", "{}");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("version"), std::string::npos) << missing.error();
}

// One server serves the page twice. The script hash must fit the script as served, while the style
// nonce must change from load to load and be the same in header and body.
TEST(Serve, MainPageCarriesAFreshPolicyWithTheScriptHashAndTheStyleNonce) {
  const AssetServer s = server();
  const std::string script_key = key_ending(".js");
  ASSERT_FALSE(script_key.empty());
  const ServedFile script = s.serve(script_key);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_FALSE(script.content_security_policy);

  std::set<std::string> nonces;
  for (int load = 0; load < 2; ++load) {
    const ServedFile page = s.serve("/index.html");
    EXPECT_EQ(page.content_type, "text/html");
    ASSERT_TRUE(page.content_security_policy);
    // Not const, because the lookups below use operator[]. A missing directive then reads as an
    // empty list and fails its comparison.
    auto policy = directives(*page.content_security_policy);
    EXPECT_EQ(policy["default-src"], std::vector<std::string>{"'self'"});
    EXPECT_EQ(policy["img-src"], (std::vector<std::string>{"'self'", "data:", "blob:", "asset:",
                                                           "https://asset.localhost"}));
    EXPECT_EQ(policy["connect-src"],
              (std::vector<std::string>{"'self'", build::kApiOrigin, "http://localhost:4321",
                                        "https://app.localhost", "http://app.localhost"}));
    EXPECT_EQ(policy["font-src"],
              (std::vector<std::string>{"'self'", "https://fonts.gstatic.com"}));
    // The expected hash is taken from the decoded body that the server returned for the script.
    // The lists must be equal, so an extra source fails as well.
    EXPECT_EQ(policy["script-src"],
              (std::vector<std::string>{"'self'", sha256_source(script.body)}));
    const auto& style = policy["style-src"];
    // style[3] is read below, so the count has to stop the test first.
    ASSERT_EQ(style.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(style.begin(), style.begin() + 3),
        (std::vector<std::string>{"'self'", "'unsafe-inline'", "https://fonts.googleapis.com"}));
    std::smatch nonce;
    // The whole source must match, quotes included. Group 1 holds just the digits: 'nonce-123'
    // gives 123, which the body must carry as nonce="123".
    ASSERT_TRUE(std::regex_match(style[3], nonce, std::regex("'nonce-([0-9]+)'")));
    EXPECT_NE(page.body.find("nonce=\"" + nonce[1].str() + "\""), std::string::npos);
    EXPECT_EQ(page.body.find("__PAGE_STYLE_NONCE__"), std::string::npos);
    // A set drops equal values, so two loads leave two entries only if their nonces differ.
    nonces.insert(nonce[1]);
    // The hand-made policy in a later test does not list these three, yet its header has them, so
    // the server adds them itself.
    for (const char* locked : {"frame-ancestors", "form-action", "base-uri"}) {
      EXPECT_EQ(policy[locked], std::vector<std::string>{"'none'"}) << locked;
    }
  }
  EXPECT_EQ(nonces.size(), 2u);
}

TEST(Serve, PathsResolveWithTheirFallbacks) {
  const AssetServer s = server();
  const std::string css = key_ending(".css");
  ASSERT_FALSE(css.empty());
  struct Case {
    std::string path, key;
  };
  // css.substr(8) drops the eight characters of "/assets/", and %61 is the letter a, so that path
  // has to be decoded before the lookup. "/index" is found by adding .html, and the slash after
  // the style sheet's key is dropped. The unknown paths and the bad escape %zz end at the index
  // page with status 200.
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {css + "/", css},
      {css, css},
      {"/%61ssets/" + css.substr(8), css},
      {"/no/such/file", "/index.html"},
      {"/missing.png", "/index.html"},
      {"/settings", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const Case& c : cases) {
    ServedFile file = s.serve(c.path);
    EXPECT_EQ(file.status, 200) << c.path;
    EXPECT_EQ(file.key, c.key) << c.path;
    // The policy follows the key that answered, not the path that was asked for: /missing.png
    // falls back to the page and so carries one.
    EXPECT_EQ(file.content_security_policy.has_value(), c.key.ends_with(".html")) << c.path;
  }
  EXPECT_EQ(s.serve(css).content_type, "text/css");
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  // Goes in as the room available and comes back as the number of bytes written, which is why the
  // string is cut to it afterwards.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The configured policy has no script-src. Two placeholders in the page must bring one in, while a
// page without placeholders gains only the three locked directives.
TEST(Serve, PolicyGainsSourcesOnlyWherePlaceholdersOrHashesAsk) {
  const std::string page = brotli(
      "<script nonce=\"__PAGE_SCRIPT_NONCE__\"></script><script "
      "nonce=\"__PAGE_SCRIPT_NONCE__\"></script>\xff");
  const std::string other = brotli("<p>plain</p>");
  const Asset entries[] = {{"/index.html", page}, {"/plain.html", other}};
  const AssetTable table{entries, {}};
  const AssetServer s(table, {{"default-src", {"'self'"}}, {"style-src", {"'unsafe-inline'"}}});

  const ServedFile served = s.serve("/");
  std::smatch m;
  // Fixes the order as well: configured directives, the added script-src, then the locked ones. A
  // script-src replaces default-src for scripts, so without its own 'self' the page's script files
  // would no longer be allowed.
  const std::regex shape(
      "default-src 'self'; style-src 'unsafe-inline'; script-src 'self' 'nonce-([0-9]+)' "
      "'nonce-([0-9]+)'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
  ASSERT_TRUE(std::regex_match(*served.content_security_policy, m, shape))
      << *served.content_security_policy;
  // The same placeholder text stands in the page twice, and each occurrence must get a number of
  // its own.
  EXPECT_NE(m[1], m[2]);
  EXPECT_NE(served.body.find("nonce=\"" + m[1].str() + "\""), std::string::npos);
  EXPECT_NE(served.body.find("nonce=\"" + m[2].str() + "\""), std::string::npos);
  EXPECT_TRUE(served.body.ends_with("\xef\xbf\xbd"));  // invalid UTF-8 replaced

  EXPECT_EQ(*s.serve("/plain").content_security_policy,
            "default-src 'self'; style-src 'unsafe-inline'; frame-ancestors 'none'; "
            "form-action 'none'; base-uri 'none'");
}

TEST(Serve, AnEntryThatDoesNotDecodeIsAnErrorNotAShorterFile) {
  // Large enough to span several output blocks, so a cut shows as missing bytes.
  std::string big;
  // Stops near i = 31,400, where the product is about 249 million and still fits an int.
  for (int i = 0; big.size() < 300'000; ++i) big += std::to_string(i * 7919) + ",";
  const std::string whole = brotli(big);
  // Three kinds of damage: a stream that stops halfway, bytes that are no valid stream, and a
  // whole stream with one byte after it. The last one decodes in full, so only a check for
  // leftover input can catch it.
  const std::string cut = whole.substr(0, whole.size() / 2);
  const std::string corrupt(8, '\xff');
  const std::string trailing = whole + "x";
  const Asset entries[] = {{"/index.html", brotli("<p>ok</p>")},
                           {"/whole.txt", whole},
                           {"/cut.txt", cut},
                           {"/corrupt.txt", corrupt},
                           {"/trailing.txt", trailing}};
  const AssetTable table{entries, {}};
  const AssetServer s(table, {});

  // The control case: the undamaged stream must give back the input, so the failures below come
  // from the damage and not from the size.
  EXPECT_EQ(s.serve("/whole.txt").body, big);
  struct Case {
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"/cut.txt", "cannot serve /cut.txt: Brotli data ends early"},
      {"/trailing.txt", "cannot serve /trailing.txt: Brotli data continues past its end"},
  };
  for (const Case& c : cases) {
    const ServedFile served = s.serve(c.path);
    EXPECT_EQ(served.status, 500) << c.path;
    EXPECT_EQ(served.content_type, "text/plain") << c.path;
    EXPECT_EQ(served.body, c.body);
    EXPECT_FALSE(served.content_security_policy) << c.path;
  }
  // Only the start of the message is compared, since the detail after the last colon is not fixed
  // here.
  const ServedFile corrupted = s.serve("/corrupt.txt");
  EXPECT_EQ(corrupted.status, 500);
  EXPECT_TRUE(corrupted.body.starts_with("cannot serve /corrupt.txt: Brotli data is corrupt: "))
      << corrupted.body;
}

TEST(Serve, PercentDecodingAndPolicyText) {
  // %20 and %2F become a blank and a slash. An escape without two hex digits stays as written: the
  // lone % here, and %4 in the next check, after the three bytes of the euro sign.
  EXPECT_EQ(percent_decode("a%20b%2Fc%"), "a b/c%");
  EXPECT_EQ(percent_decode("%e2%82%ac%4"), "\xe2\x82\xac%4");
  EXPECT_EQ(policy_text({{"default-src", {"'self'"}}, {"img-src", {"'self'", "data:"}}}),
            "default-src 'self'; img-src 'self' data:");
}

// Several refused names are near misses. "Minimize" differs in case and "listen " by a trailing
// blank, so names must match exactly, and exit is refused although restart of the same plugin is
// admitted.
TEST(AccessPolicy, AdmitsExactlyTheCapabilityForThePageInMain) {
  const AccessPolicy policy(config().capability, kPageOrigin);
  for (const char* call :
       {"plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:opener|open_url", "plugin:updater|check", "plugin:updater|download_and_install",
        "plugin:process|restart", "plugin:window|inner_size", "plugin:app|version"}) {
    EXPECT_TRUE(policy.admit(call, "main", kPageOrigin)) << call;
  }
  for (const char* call :
       {"plugin:window|maximize", "plugin:window|set_size", "plugin:window|set_decorations",
        "plugin:window|hide", "plugin:webview|create_webview", "plugin:process|exit",
        "plugin:opener|open_path", "plugin:window|Minimize", "plugin:event|listen "}) {
    auto refused = policy.admit(call, "main", kPageOrigin);
    ASSERT_FALSE(refused) << call;
    EXPECT_EQ(refused.error(), std::string("Command ") + call + " not allowed by ACL");
  }
  // An admitted command is repeated with one thing changed, the window label or the origin. An
  // empty origin does not count as a match.
  EXPECT_FALSE(policy.admit("plugin:window|minimize", "other", kPageOrigin));
  EXPECT_FALSE(policy.admit("plugin:window|minimize", "main", "https://localhost:8443"));
  EXPECT_FALSE(policy.admit("plugin:window|minimize", "main", ""));
  EXPECT_TRUE(policy.admit_command("get_game_status", "main", kPageOrigin));
  EXPECT_FALSE(policy.admit_command("get_game_status", "main", "https://evil.example"));
}

TEST(AccessPolicy, OpenerScopeAllowsWebAndMailAddressesOnly) {
  const AccessPolicy policy(config().capability, kPageOrigin);
  for (const char* url : {"https://localhost:8443/account", "http://example.com", "mailto:a@b.c",
                          "tel:+123", "https://"}) {
    EXPECT_TRUE(policy.check_open_url(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS://x",
                          " https://x", "app://localhost/"}) {
    auto refused = policy.check_open_url(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), std::string("Not allowed to open url ") + url);
  }
}

}  // namespace
}  // namespace mk::shell
