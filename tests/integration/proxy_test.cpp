// The native client through the player's proxy, set where each system keeps it: on Linux
// the environment's variables of the program, under wine the per-user Internet settings in
// the prefix's registry. Wine's WinHttpGetIEProxyConfigForCurrentUser reads one value
// there, the binary DefaultConnectionSettings under …\Internet Settings\Connections (not
// ProxyEnable, ProxyServer or ProxyOverride beside it), and without it reports automatic
// detection, which finds nothing on this machine. A proxy of the test's own on loopback
// tunnels to the dev server and keeps every byte it was sent.
#include "base/text.hpp"
#include "invoke_fixture.hpp"
#include "support/connect_proxy.hpp"

namespace mk::test {
namespace {

constexpr const char* kManifest = "/api/launcher/game/game.json";
constexpr const char* kDownload = "/api/launcher/game/download";

// What the settings name, in either system's terms.
struct Settings {
  std::string proxy;   // Linux: https_proxy; Windows: the fixed proxy
  std::string bypass;  // Linux: no_proxy; Windows: the bypass list (ProxyOverride)
  std::string script;  // Windows: the configuration script's address
};

class ProxyTest : public InvokeTest {
 protected:
  void SetUp() override {
    InvokeTest::SetUp();
    // A run cut short may have left its settings, which would steer every other case.
    if (kWindows) clear_internet_settings();
  }
  void TearDown() override {
    if (kWindows) clear_internet_settings();
  }

  void use(const Settings& settings) {
    if (kWindows) {
      write_internet_settings(settings);
      return;
    }
    program_environment = {{"https_proxy", settings.proxy}, {"HTTPS_PROXY", std::nullopt},
                           {"http_proxy", std::nullopt},    {"all_proxy", std::nullopt},
                           {"ALL_PROXY", std::nullopt},     {"no_proxy", settings.bypass},
                           {"NO_PROXY", std::nullopt}};
  }

  Json status_of(const Invocation& run, std::size_t call = 0) {
    EXPECT_GT(run.replies.size(), call);
    if (run.replies.size() <= call || !run.replies[call].starts_with("ok ")) return Json();
    return Json::parse(run.replies[call].substr(3));
  }

  std::string connect_line() const {
    return "CONNECT localhost:" + std::to_string(server().port()) + " HTTP/1.1";
  }

 private:
  static constexpr const char* kConnections =
      R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)";

  // As Windows lays the value out: a version (0x46), a change counter, the flags (1 direct,
  // 2 fixed proxy, 4 script, 8 automatic detection), then the proxy, the bypass list and the
  // script's address, each a 32-bit length and its bytes, then fields wine does not read.
  void write_internet_settings(const Settings& settings) {
    std::string blob;
    auto u32 = [&](std::uint32_t value) {
      for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    };
    u32(0x46);
    u32(1);
    u32(1u | (settings.proxy.empty() ? 0u : 2u) | (settings.script.empty() ? 0u : 4u));
    for (const std::string* text : {&settings.proxy, &settings.bypass, &settings.script}) {
      u32(static_cast<std::uint32_t>(text->size()));
      blob += *text;
    }
    blob.append(32, '\0');
    const Wine::Result done = wine().run("reg",
                                         {"add", kConnections, "/v", "DefaultConnectionSettings",
                                          "/t", "REG_BINARY", "/d", hex_encode(blob), "/f"},
                                         temp.path());
    ASSERT_EQ(done.exit_code, 0) << done.output;
  }
  void clear_internet_settings() {
    (void)wine().run("reg", {"delete", kConnections, "/v", "DefaultConnectionSettings", "/f"},
                     temp.path());
  }
};

TEST_F(ProxyTest, RequestsGoThroughATunnelThatShowsTheProxyOnlyTheHost) {
  ConnectProxy proxy;
  // An http:// proxy for an https:// address: the request still travels inside CONNECT.
  use(kWindows ? Settings{proxy.address(), "<-loopback>", ""}
               : Settings{"http://" + proxy.address(), "", ""});

  const Invocation done =
      run({{"get_game_status", {{"token", token}}}, {"download_game", {{"token", token}}}},
          server().origin());
  EXPECT_NE(status_of(done)["remoteVersion"], nullptr) << done.reply;
  ASSERT_EQ(done.replies.size(), 2u);
  EXPECT_EQ(done.replies[1], "ok null");
  std::error_code missing;
  EXPECT_EQ(fs::file_size(archive(), missing), fs::file_size(DevServer::demo_archive()));
  EXPECT_EQ(server().count(kManifest), 1);

  EXPECT_EQ(proxy.requests(), (std::vector<std::string>{connect_line(), connect_line()}));
  // Nothing of ours in the tunnel's request beyond what opening it takes.
  for (const std::string& head : proxy.heads()) {
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line != "\r") {
      EXPECT_TRUE(line.starts_with("Host: ") || line.starts_with("Proxy-Connection: ") ||
                  line.starts_with("User-Agent: "))
          << line;
    }
  }
  const std::string seen = proxy.received();
  EXPECT_GT(seen.size(), 1000u);  // the TLS handshakes and requests went through it
  EXPECT_EQ(seen.find(token), std::string::npos);
  EXPECT_EQ(seen.find("Bearer"), std::string::npos);
  EXPECT_EQ(seen.find("Authorization"), std::string::npos);
  EXPECT_EQ(seen.find("game.json"), std::string::npos);
}

TEST_F(ProxyTest, SettingsThatBypassTheProxyGoDirect) {
  ConnectProxy proxy;
  const std::string port = std::to_string(server().port());
  struct Case {
    std::string what;
    Settings settings;
  };
  const std::vector<Case> cases =
      kWindows ? std::vector<Case>{
                     {"loopback never goes through a proxy", {proxy.address(), "", ""}},
                     {"<local>: a host without a dot",
                      {proxy.address(), "<-loopback>;<local>", ""}},
                     {"a pattern with the port",
                      {proxy.address(), "<-loopback>;*.example;LOCAL*:" + port, ""}},
                 }
               : std::vector<Case>{
                     {"no_proxy names the host", {proxy.address(), "localhost", ""}},
                     {"no_proxy names the host and port",
                      {proxy.address(), "other.example, localhost:" + port, ""}},
                 };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use(c.settings);
    const Invocation done = run({{"get_game_status", {{"token", token}}}}, server().origin());
    EXPECT_NE(status_of(done)["remoteVersion"], nullptr) << done.reply;
  }
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{});
}

TEST_F(ProxyTest, ARefusingOrMissingProxyIsNamedInTheFailure) {
  ConnectProxy proxy;
  const std::string absent = "127.0.0.1:" + std::to_string(ConnectProxy::unused_port());
  struct Case {
    int refusal;  // 0: nothing listens
    std::string address;
    std::string failure;
  };
  const Case cases[] = {
      {403, proxy.address(),
       "Download failed : the proxy " + proxy.address() + " refused the connection (HTTP 403)"},
      {407, proxy.address(),
       "Download failed : the proxy " + proxy.address() + " refused the connection (HTTP 407)"},
      {0, absent, "Download failed : the proxy " + absent + " could not be reached: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    proxy.refuse_with(c.refusal);
    use({c.address, kWindows ? "<-loopback>" : "", ""});
    const Invocation done =
        run({{"get_game_status", {{"token", token}}}, {"download_game", {{"token", token}}}},
            server().origin());
    // The status check cannot reach the server either: offline, as without a network.
    EXPECT_EQ(status_of(done)["remoteVersion"], nullptr) << done.reply;
    ASSERT_EQ(done.replies.size(), 2u);
    ASSERT_TRUE(done.replies[1].starts_with("err ")) << done.replies[1];
    const std::string failure = Json::parse(done.replies[1].substr(4)).get<std::string>();
    if (c.refusal != 0) {
      EXPECT_EQ(failure, c.failure);
    } else {
      EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
    }
  }
  EXPECT_EQ(server().count(kManifest), 0);
  EXPECT_EQ(server().count(kDownload), 0);
  EXPECT_EQ(proxy.received().find(token), std::string::npos);
}

#ifdef MK_INVOKE_UNDER_WINE
// Wine fetches and runs a configuration script as Windows does (WinHttpGetProxyForUrl); the
// proxy serves it. The script answers for the server's origin alone, so a client that showed
// it the path (or took its answer from anywhere else) goes elsewhere.
TEST_F(ProxyTest, AConfigurationScriptChoosesTheProxy) {
  ConnectProxy proxy;
  const std::string dead = "127.0.0.1:" + std::to_string(ConnectProxy::unused_port());
  const std::string origin = "https://localhost:" + std::to_string(server().port()) + "/";
  struct Case {
    std::string what;
    std::string script;
    Settings settings;
    bool tunnelled;
  };
  const Case cases[] = {
      {"the script's proxy over the fixed one",
       "function FindProxyForURL(url, host) {\n  return url == '" + origin + "' ? 'PROXY " +
           proxy.address() + "' : 'DIRECT';\n}\n",
       {dead, "<-loopback>", "http://" + proxy.address() + "/proxy.pac"},
       true},
      {"DIRECT from the script",
       "function FindProxyForURL(url, host) { return 'DIRECT'; }\n",
       {dead, "<-loopback>", "http://" + proxy.address() + "/proxy.pac"},
       false},
      {"a script that cannot be fetched leaves the fixed proxy",
       "",
       {proxy.address(), "<-loopback>", "http://" + dead + "/proxy.pac"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proxy.serve("/proxy.pac", c.script);
    use(c.settings);
    const std::size_t before = proxy.requests().size();
    const Invocation done = run({{"get_game_status", {{"token", token}}}}, server().origin());
    EXPECT_NE(status_of(done)["remoteVersion"], nullptr) << done.reply;
    const auto requests = proxy.requests();
    const auto tunnels = std::count(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                    requests.end(), connect_line());
    EXPECT_EQ(tunnels, c.tunnelled ? 1 : 0);
  }
}
#endif

}  // namespace
}  // namespace mk::test
