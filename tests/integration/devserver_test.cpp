// The dev API server over real HTTPS on loopback: what the launcher and its page
// rely on, and the steering that other tests use.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "build_settings.hpp"
#include "net/http_client.hpp"
#include "support/devserver.hpp"
#include "support/helpers.hpp"

namespace mk::test {
namespace {

using namespace std::chrono_literals;

// The account a server offers when started without other flags; the e-mail and password also serve
// the tests that look for them in the output and the log.
constexpr const char* kEmail = "demo@marrowkeeper.test";
constexpr const char* kPassword = "marrow-demo-1";

// The two header builders carry the same token in different ways, so a test can show which form an
// endpoint admits.
httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

httplib::Headers cookie(const std::string& token) {
  return {{"Cookie", "mk_session=" + token}};
}

// Returns the raw answer, refusals included, where DevServer::sign_in() gives just a token.
httplib::Result sign_in(DevServer& server, const std::string& email, const std::string& password) {
  return server.client()->Post("/api/auth/sign-in/email",
                               Json{{"email", email}, {"password", password}}.dump(),
                               "application/json");
}

// The fixed seed makes the bytes the same on each call and each run, so a failure can be repeated.
// A shorter result is a prefix of a longer one.
std::string random_bytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A download as the launcher makes it, through the launcher's own HTTP client.
struct Download {
  // Exactly one of status and failure is set once download() returns. An HTTP error such as 503
  // counts as a status, not as a failure.
  std::optional<long> status;
  std::optional<net::GetFailure> failure;
  // Stays empty when the answer has no Content-Length.
  std::optional<std::uint64_t> announced;
  std::string body;
  std::chrono::milliseconds elapsed{};
};

// The callbacks fill the result while the transfer runs, so after a failure it still holds the
// announced length and the bytes that came before the break.
Download download(DevServer& server, const std::string& token,
                  const std::string& path = "/api/launcher/game/download") {
  Download result;
  net::GetRequest request;
  request.url = server.origin() + path;
  request.token = token;
  request.extra_ca_pem = build::kExtraCaPem;
  // Returning an empty Result tells the client to carry on with the transfer.
  request.on_head = [&](long, std::optional<std::uint64_t> length) -> Result<> {
    result.announced = length;
    return {};
  };
  request.on_data = [&](std::string_view block) -> Result<> {
    result.body.append(block);
    return {};
  };
  // The steady clock is not moved by changes to the system time, so the throttle and delay tests
  // can rely on the difference.
  const auto started = std::chrono::steady_clock::now();
  auto done = net::http_get(request);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (done) {
    result.status = *done;
  } else {
    result.failure = done.error();
  }
  return result;
}

TEST(DevServerAuth, SignInGivesTheTokenInHeaderBodyAndCookie) {
  DevServer server;
  auto answer = sign_in(server, kEmail, kPassword);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  const Json body = Json::parse(answer->body);
  const std::string token = body.at("token");
  EXPECT_GE(token.size(), 32u);
  EXPECT_EQ(answer->get_header_value("set-auth-token"), token);
  EXPECT_EQ(body.at("user").at("email"), kEmail);

  const std::string set_cookie = answer->get_header_value("Set-Cookie");
  // The semicolon after the token makes the match exact: a cookie value that merely began with the
  // token would fail.
  EXPECT_TRUE(set_cookie.starts_with("mk_session=" + token + ";")) << set_cookie;
  // Each attribute is looked for with its leading separator, so a match inside another word does
  // not count.
  for (const char* attribute : {"; HttpOnly", "; Secure", "; SameSite=None", "; Path=/"}) {
    EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute << " in " << set_cookie;
  }

  // The e-mail is matched without regard to case; every sign-in is a new session.
  auto again = sign_in(server, "Demo@MarrowKeeper.TEST", kPassword);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 200);
  EXPECT_NE(Json::parse(again->body).at("token"), token);
}

TEST(DevServerAuth, RefusedSignInsAnswerAMessageAndA4xxStatus) {
  DevServer server;
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // The line between the two statuses: two strings that fit no account give 401, even when both
  // are empty, while a missing member, a wrong type or a body that is not JSON gives 400.
  const Case cases[] = {
      {"wrong password", Json{{"email", kEmail}, {"password", "marrow-demo-2"}}.dump(), 401},
      {"unknown account", Json{{"email", "nobody@x.test"}, {"password", kPassword}}.dump(), 401},
      {"empty fields", Json{{"email", ""}, {"password", ""}}.dump(), 401},
      {"password missing", Json{{"email", kEmail}}.dump(), 400},
      {"password not a string", Json{{"email", kEmail}, {"password", 5}}.dump(), 400},
      {"not JSON", "email=demo", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = server.client()->Post("/api/auth/sign-in/email", c.body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // A refusal must not leave a token behind in either place where a successful sign-in puts one.
    EXPECT_FALSE(answer->has_header("set-auth-token"));
    EXPECT_FALSE(answer->has_header("Set-Cookie"));
    const Json body = Json::parse(answer->body);
    ASSERT_TRUE(body.contains("message"));
    EXPECT_FALSE(body["message"].get<std::string>().empty());
  }
}

TEST(DevServerAuth, GetSessionAnswersForCookieAndBearerAndNullOtherwise) {
  DevServer server;
  const std::string token = server.sign_in();
  auto http = server.client();

  // Both credentials must lead to the same session, so the token in the body is compared with the
  // one that was sent.
  for (const auto& [name, headers] :
       {std::pair{"cookie", cookie(token)}, std::pair{"bearer", bearer(token)}}) {
    SCOPED_TRACE(name);
    auto answer = http->Get("/api/auth/get-session", headers);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    const Json body = Json::parse(answer->body);
    EXPECT_EQ(body.at("session").at("token"), token);
    EXPECT_EQ(body.at("user").at("email"), kEmail);
    EXPECT_EQ(body.at("user").at("name"), "Demo Survivor");
    EXPECT_TRUE(body.at("user").at("gameEdition").is_string());
    EXPECT_FALSE(body.contains("needsRefresh"));
  }

  // No session is not an error here: the answer is 200 with the bare text null. The unknown cookie
  // is a valid token with one character added, which a comparison by prefix would let through.
  for (const auto& [name, headers] :
       {std::pair{"no credentials", httplib::Headers{}}, std::pair{"unknown bearer", bearer("x")},
        std::pair{"unknown cookie", cookie(token + "x")}}) {
    SCOPED_TRACE(name);
    auto answer = http->Get("/api/auth/get-session", headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "null");
  }
}

TEST(DevServerAuth, NeedsRefreshIsAskedOnGetAndAnsweredByPost) {
  DevServer server;
  const std::string token = server.sign_in();
  // Setting the flag does not end the session, so the token obtained before it still works.
  server.set_session({{"needsRefresh", true}});
  auto http = server.client();

  auto read = http->Get("/api/auth/get-session", bearer(token));
  ASSERT_TRUE(read);
  EXPECT_EQ(Json::parse(read->body).value("needsRefresh", false), true);

  // The POST performs the refresh: it answers with the same token, and the flag is absent from its
  // body.
  auto refresh = http->Post("/api/auth/get-session", bearer(token), "", "application/json");
  ASSERT_TRUE(refresh);
  ASSERT_EQ(refresh->status, 200);
  const Json refreshed = Json::parse(refresh->body);
  EXPECT_EQ(refreshed.at("session").at("token"), token);
  EXPECT_FALSE(refreshed.contains("needsRefresh"));

  server.reset();  // back to defaults: the flag is gone, and so are the sessions
  auto after = http->Get("/api/auth/get-session", bearer(token));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "null");
}

TEST(DevServerAuth, SignOutEndsTheSessionForEveryCredential) {
  DevServer server;
  const std::string token = server.sign_in();
  // A second session of the same account shows that signing out ends one session rather than the
  // account's whole set.
  const std::string other = server.sign_in();
  auto http = server.client();

  // The sign-out is sent with the cookie while the checks after it use the bearer form, so the
  // session itself must be gone, not just one credential.
  auto out = http->Post("/api/auth/sign-out", cookie(token), "{}", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  // Max-Age=0 makes a browser drop the cookie at once.
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);

  EXPECT_EQ(http->Get("/api/auth/get-session", bearer(token))->body, "null");
  EXPECT_EQ(http->Get("/api/launcher/game/game.json", bearer(token))->status, 401);
  // Another session of the same account lives on.
  EXPECT_EQ(http->Get("/api/launcher/game/game.json", bearer(other))->status, 200);

  // revokeAll ends the session that survived the sign-out, without a sign-out request of its own.
  server.set_session({{"revokeAll", true}});
  EXPECT_EQ(http->Get("/api/launcher/game/game.json", bearer(other))->status, 401);
}

TEST(DevServerApi, PlayerNeedsASessionAndCarriesTheCharacter) {
  DevServer server;
  auto http = server.client();
  auto refused = http->Get("/api/game/player");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  const std::string token = server.sign_in();
  // Unlike game.json, this endpoint admits the cookie as well as the bearer token.
  for (const auto& headers : {bearer(token), cookie(token)}) {
    auto answer = http->Get("/api/game/player", headers);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    const Json character = Json::parse(answer->body).at("character");
    for (const char* field : {"experience", "roubles", "dollars", "euros"}) {
      EXPECT_TRUE(character.at(field).is_number()) << field;
    }
  }

  // The change shows at once in the open session. The name of two spaces must come back untrimmed,
  // so that a page can be tested with a blank name.
  server.set_account(
      {{"name", "  "}, {"gameEdition", "vip"}, {"character", {{"experience", 999}}}});
  const Json changed = Json::parse(http->Get("/api/game/player", bearer(token))->body);
  // The given character replaces the old one as a whole: after setting experience alone, the three
  // money fields are gone.
  EXPECT_EQ(changed.at("character"), (Json{{"experience", 999}}));
  const Json user = Json::parse(http->Get("/api/auth/get-session", bearer(token))->body).at("user");
  EXPECT_EQ(user.at("name"), "  ");
  EXPECT_EQ(user.at("gameEdition"), "vip");
}

TEST(DevServerApi, GameJsonNeedsABearerTokenNotACookie) {
  DevServer server;
  const std::string token = server.sign_in();
  auto http = server.client();

  auto answer = http->Get("/api/launcher/game/game.json", bearer(token));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  // Comparing whole objects also catches a member that should not be there.
  EXPECT_EQ(Json::parse(answer->body), (Json{{"version", "1.0.0"}, {"clearCache", false}}));

  // The cookie and the Basic header both hold a valid token, so it is the way of sending it that
  // is refused.
  for (const auto& [name, headers] :
       {std::pair{"none", httplib::Headers{}}, std::pair{"cookie only", cookie(token)},
        std::pair{"unknown token", bearer("not-a-session")},
        std::pair{"other scheme", httplib::Headers{{"Authorization", "Basic " + token}}}}) {
    SCOPED_TRACE(name);
    auto refused = http->Get("/api/launcher/game/game.json", headers);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
  }
}

TEST(DevServerApi, GameJsonFollowsTheFlagsAndTheManifestControl) {
  DevServer server({.args = {"--game-version", "2.5.1", "--clear-cache"}});
  std::string token = server.sign_in();
  auto http = server.client();
  // token is captured by reference, so the lambda uses the new session once token is assigned
  // again below.
  auto body = [&] { return http->Get("/api/launcher/game/game.json", bearer(token))->body; };

  EXPECT_EQ(Json::parse(body()), (Json{{"version", "2.5.1"}, {"clearCache", true}}));

  // Members are served as given, so tests can leave one out or give it a wrong type.
  server.set_manifest({{"version", " 1.0.3 "}});
  // The raw text is compared rather than parsed JSON: clearCache must not be filled in, and the
  // spaces around the version must survive.
  EXPECT_EQ(body(), R"({"version":" 1.0.3 "})");
  // raw replaces the whole body with the given text, which lets a test serve something that is not
  // JSON.
  server.set_manifest({{"raw", "{not json"}});
  EXPECT_EQ(body(), "{not json");

  server.reset();  // drops the sessions too
  token = server.sign_in();
  // A reset returns to what the command line asked for, 2.5.1 and true, not to the server's
  // built-in 1.0.0 and false.
  EXPECT_EQ(Json::parse(body()), (Json{{"version", "2.5.1"}, {"clearCache", true}}));
}

TEST(DevServerApi, DownloadServesTheDemoArchiveToBearersOnly) {
  DevServer server;
  const std::string token = server.sign_in();
  const std::string archive = read_file(DevServer::demo_archive());
  // Without this check, an empty archive file could match an empty download and the test would
  // pass with nothing served.
  ASSERT_TRUE(archive.starts_with("PK\x03\x04"));

  Download got = download(server, token);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.announced, archive.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both archives on a failure.
  EXPECT_TRUE(got.body == archive);

  auto http = server.client();
  // The download follows the same rule as game.json: neither a request without credentials nor one
  // with the cookie gets the archive.
  EXPECT_EQ(http->Get("/api/launcher/game/download")->status, 401);
  EXPECT_EQ(http->Get("/api/launcher/game/download", cookie(token))->status, 401);
}

// Gives each test its own server, a known payload in place of the demo archive, and a signed-in
// token. The tests then bend the delivery with shape() and compare what arrives with payload_.
class DevServerDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file must exist before the server is told of it, since the archive control refuses a
    // missing path.
    write_file(dir_.path() / "client.zip", payload_);
    server_.set_archive(dir_.path() / "client.zip");
    token_ = server_.sign_in();
  }
  // The new settings replace the earlier ones for this path, so an empty object brings back normal
  // delivery.
  void shape(const Json& settings) { server_.set_endpoint(kPath, settings); }

  static constexpr const char* kPath = "/api/launcher/game/download";
  TempDir dir_;
  DevServer server_;
  std::string token_;
  const std::string payload_ = random_bytes(300'000);
};

TEST_F(DevServerDownload, ServesAnArchiveFileSetByControl) {
  Download got = download(server_, token_);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.announced, payload_.size());
  EXPECT_TRUE(got.body == payload_);
}

TEST_F(DevServerDownload, CutShortAnnouncesTheFullLengthAndClosesEarly) {
  shape({{"cutAfter", 100'000}});
  Download got = download(server_, token_);
  // The head arrived in good order, so the break can only be noticed by counting: 300,000 bytes
  // were announced and 100,000 came.
  ASSERT_TRUE(got.failure) << "the client must see the body end before its length";
  EXPECT_EQ(got.failure->stage, net::GetFailure::Stage::body) << got.failure->text;
  EXPECT_EQ(got.announced, payload_.size());
  // The bytes before the cut must still reach the callback, in order and unchanged.
  EXPECT_EQ(got.body.size(), 100'000u);
  EXPECT_TRUE(got.body == payload_.substr(0, 100'000));
}

TEST_F(DevServerDownload, WithoutContentLengthTheWholeBodyStillArrives) {
  shape({{"noContentLength", true}});
  Download got = download(server_, token_);
  ASSERT_EQ(got.status, 200);
  // With no length announced, the client cannot check the size, so the comparison with the payload
  // is what proves the body complete.
  EXPECT_EQ(got.announced, std::nullopt);
  EXPECT_TRUE(got.body == payload_);
}

TEST_F(DevServerDownload, ThrottledBodyTakesAboutItsScheduledTime) {
  // Only a lower bound on the time is checked below, so a busy machine that takes longer does not
  // fail that check.
  shape({{"bytesPerSecond", 200'000}});
  Download got = download(server_, token_);
  ASSERT_EQ(got.status, 200);
  EXPECT_TRUE(got.body == payload_);
  // 300,000 bytes at 200,000 bytes/s: the last slice is due after about 1.45 s.
  EXPECT_GE(got.elapsed, 1200ms);
}

TEST_F(DevServerDownload, ForcedStatusDelayAndBodyApplyToAnyPath) {
  // A status given without a body still gets a JSON body with a message.
  shape({{"status", 503}});
  Download got = download(server_, token_);
  EXPECT_EQ(got.status, 503);
  EXPECT_EQ(Json::parse(got.body).contains("message"), true);

  // The forced body is sent as it stands, here with a number where the version is normally a
  // string. The delay of 400 ms is part of the elapsed time checked below.
  server_.set_endpoint("/api/launcher/game/game.json",
                       {{"status", 200}, {"body", "{\"version\":5}"}, {"delayMs", 400}});
  Download manifest = download(server_, token_, "/api/launcher/game/game.json");
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.body, "{\"version\":5}");
  EXPECT_GE(manifest.elapsed, 400ms);

  // This path normally answers 200 even without a session, so the 500 can only come from the
  // setting.
  server_.set_endpoint("/api/auth/get-session", {{"status", 500}});
  EXPECT_EQ(server_.client()->Get("/api/auth/get-session")->status, 500);

  // Only the path: back to normal.
  shape(Json::object());
  EXPECT_EQ(download(server_, token_).status, 200);
}

TEST(DevServerCors, AdmitsThePageOriginWithCredentialsAndNoOtherOrigin) {
  DevServer server({.args = {"--allow-origin", "http://127.0.0.1:5173"}});
  auto http = server.client();
  auto preflight = [&](const std::string& origin) {
    return http->Options("/api/auth/get-session",
                         {{"Origin", origin},
                          {"Access-Control-Request-Method", "GET"},
                          {"Access-Control-Request-Headers", "authorization"}});
  };

  for (const std::string origin : {"app://localhost", "http://127.0.0.1:5173"}) {
    SCOPED_TRACE(origin);
    auto answer = preflight(origin);
    ASSERT_TRUE(answer);
    EXPECT_LT(answer->status, 300);
    // The origin is named in full because browsers refuse the wildcard * for requests with
    // credentials.
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Credentials"), "true");
    EXPECT_NE(answer->get_header_value("Access-Control-Allow-Headers").find("authorization"),
              std::string::npos);
    EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("POST"),
              std::string::npos);
  }

  // The answer itself names the origin and lets the page read set-auth-token.
  auto signed_in =
      http->Post("/api/auth/sign-in/email", {{"Origin", "app://localhost"}},
                 Json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
  // Scripts can read just a few headers of a cross-origin answer unless the server exposes others
  // by name.
  EXPECT_EQ(signed_in->get_header_value("Access-Control-Expose-Headers"), "set-auth-token");
  // The answer differs by origin, and Vary keeps a cache from handing one origin's copy to
  // another.
  EXPECT_EQ(signed_in->get_header_value("Vary"), "Origin");

  // The second origin starts with an admitted one, which a comparison by prefix would let through.
  // Browsers send the text null for pages with an opaque origin, such as sandboxed frames.
  for (const std::string origin : {"https://evil.test", "app://localhost.evil.test", "null"}) {
    SCOPED_TRACE(origin);
    auto answer = preflight(origin);
    ASSERT_TRUE(answer);
    // A refused origin gets no CORS header of any kind, and without them the browser blocks the
    // page's request.
    for (const auto& [name, value] : answer->headers) {
      EXPECT_FALSE(name.starts_with("Access-Control-")) << name << ": " << value;
    }
  }
}

TEST(DevServerRelease, LauncherJsonIs204UntilAReleaseIsSet) {
  DevServer server;
  TempDir dir;
  const std::string installer = "MZ" + random_bytes(5000);
  write_file(dir.path() / "Marrowkeeper_1.0.4_x64-setup.exe", installer);
  write_file(dir.path() / "setup.exe.minisig", "untrusted comment: test\nRWQ=\n");
  auto http = server.client();

  // The manifest needs no session: this client sends no credentials and gets 204, not 401.
  EXPECT_EQ(http->Get("/api/launcher/launcher.json")->status, 204);

  // The release is given as file paths; the server makes the download URL and the Base64 signature
  // from them itself.
  server.set_release({{"version", "1.0.4"},
                      {"notes", "Fixes."},
                      {"pub_date", "2025-01-02T03:04:05Z"},
                      {"installer", (dir.path() / "Marrowkeeper_1.0.4_x64-setup.exe").string()},
                      {"signatureFile", (dir.path() / "setup.exe.minisig").string()}});
  auto answer = http->Get("/api/launcher/launcher.json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  const Json manifest = Json::parse(answer->body);
  EXPECT_EQ(manifest.at("version"), "1.0.4");
  EXPECT_EQ(manifest.at("pub_date"), "2025-01-02T03:04:05Z");
  const Json entry = manifest.at("platforms").at("windows-x86_64");
  // Base64 of the whole signature file.
  EXPECT_EQ(entry.at("signature"), "dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3QKUldRPQo=");
  const std::string url = entry.at("url");
  ASSERT_TRUE(url.starts_with(server.origin() + "/")) << url;
  // The client is already bound to the server's origin, so the origin is cut off and the path
  // alone is requested.
  auto file = http->Get(url.substr(server.origin().size()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_TRUE(file->body == installer);

  server.set_release({{"raw", "not a manifest"}});
  EXPECT_EQ(http->Get("/api/launcher/launcher.json")->body, "not a manifest");
  server.reset();
  EXPECT_EQ(http->Get("/api/launcher/launcher.json")->status, 204);
  // A reset takes the installer away together with the manifest, so a URL kept from before no
  // longer works.
  EXPECT_EQ(http->Get(url.substr(server.origin().size()))->status, 404);
}

TEST(DevServerRelease, ReleaseFromTheCommandLine) {
  TempDir dir;
  write_file(dir.path() / "setup.exe", "MZ");
  // The signature given here is served as it stands, while signatureFile above names a file whose
  // content gets encoded. The version keeps its leading v.
  DevServer server({.args = {"--release-version", "v2.0.0", "--release-installer",
                             (dir.path() / "setup.exe").string(), "--release-signature", "c2ln"}});
  auto answer = server.client()->Get("/api/launcher/launcher.json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  const Json manifest = Json::parse(answer->body);
  EXPECT_EQ(manifest.at("version"), "v2.0.0");
  EXPECT_EQ(manifest.at("platforms").at("windows-x86_64").at("signature"), "c2ln");
  // The URL ends in the file's name alone; the folder it lies in does not show.
  EXPECT_EQ(manifest.at("platforms").at("windows-x86_64").at("url"),
            server.origin() + "/api/launcher/files/setup.exe");
}

TEST(DevServerSite, AccountPageIsHtml) {
  DevServer server;
  auto page = server.client()->Get("/account");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // Only the start is compared, since a charset may follow the media type.
  EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
  EXPECT_NE(page->body.find("<h1>"), std::string::npos);
  EXPECT_EQ(server.client()->Get("/no/such/page")->status, 404);
}

TEST(DevServerControl, CountsEveryRequestPerPathUntilReset) {
  DevServer server;
  auto http = server.client();
  EXPECT_EQ(server.count("/api/launcher/game/game.json"), 0);
  http->Get("/api/launcher/game/game.json");  // refused: still counted
  // The query is not part of the counted path, so this request and the one before it add up to 2.
  http->Get("/api/launcher/game/game.json?x=1");
  http->Get("/no/such/page");
  // A preflight counts like any other request, which matters to a test that expects an exact
  // number for a path the page calls.
  http->Options("/api/auth/get-session", {{"Origin", "app://localhost"}});
  EXPECT_EQ(server.count("/api/launcher/game/game.json"), 2);
  EXPECT_EQ(server.count("/no/such/page"), 1);
  EXPECT_EQ(server.count("/api/auth/get-session"), 1);
  // The steering itself is not counted.
  EXPECT_FALSE(server.counts().contains("/__control/counts"));

  server.reset();
  EXPECT_EQ(server.counts(), Json::object());
}

TEST(DevServerControl, RefusesMalformedSettings) {
  DevServer server;
  TempDir dir;
  struct Case {
    const char* action;
    Json body;
  };
  // Each row breaks one rule: a missing path, a misspelled member, a value out of range, a path
  // without its leading slash, an archive that is relative, missing or a folder, or a release
  // without its signature or version. Refusing unknown members such as "stauts" makes a typing
  // error in a test show up instead of steering nothing.
  const Case cases[] = {
      {"endpoint", {{"status", 503}}},
      {"endpoint", {{"path", "/x"}, {"stauts", 503}}},
      {"endpoint", {{"path", "/x"}, {"status", 99}}},
      {"endpoint", {{"path", "/x"}, {"cutAfter", -1}}},
      {"endpoint", {{"path", "/x"}, {"bytesPerSecond", 0}}},
      {"endpoint", {{"path", "x"}}},
      {"archive", {{"path", "relative.zip"}}},
      {"archive", {{"path", (dir.path() / "missing.zip").string()}}},
      {"archive", {{"path", dir.path().string()}}},
      {"session", {{"needsRefresh", "yes"}}},
      {"release", {{"version", "1.0.4"}, {"url", "https://x.test/a.exe"}}},
      {"release", {{"signature", "c2ln"}, {"url", "https://x.test/a.exe"}}},
      {"account", {{"character", 5}}},
  };
  auto http = server.client();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.body.dump());
    // Posted directly instead of through DevServer's methods, so that the status and message of
    // the refusal can be looked at.
    auto answer =
        http->Post(std::string("/__control/") + c.action, c.body.dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_TRUE(Json::parse(answer->body).contains("message"));
  }
  auto not_json = http->Post("/__control/endpoint", "{", "application/json");
  EXPECT_EQ(not_json->status, 400);
}

TEST(DevServerControl, ControlPathsDoNotExistWithoutTheFlag) {
  // Without control the helper methods have nothing to talk to, so this test uses plain requests
  // throughout.
  DevServer server({.control = false, .args = {}});
  auto http = server.client();
  EXPECT_EQ(http->Get("/__control/counts")->status, 404);
  for (const char* action : {"reset", "endpoint", "manifest", "archive", "session", "release"}) {
    SCOPED_TRACE(action);
    // The body is a valid endpoint setting that would force 503 on game.json; the 401 expected
    // after the loop shows that it had no effect.
    auto answer =
        http->Post(std::string("/__control/") + action,
                   R"({"path":"/api/launcher/game/game.json","status":503})", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
  // Nothing was steered.
  EXPECT_EQ(http->Get("/api/launcher/game/game.json")->status, 401);
}

TEST(DevServerProcess, LogsEveryRequestWithoutSecrets) {
  DevServer server;
  const std::string token = server.sign_in();
  auto http = server.client();
  // The answer is not needed; the request is there to put a refused password within the log's
  // reach.
  sign_in(server, kEmail, "wrong-password-123");
  http->Get("/api/game/player", bearer(token));
  // The token travels in the query and in the cookie, neither of which this endpoint accepts,
  // hence the 401 line in the log. The logged path must stop before the query.
  http->Get("/api/launcher/game/game.json?token=" + token, cookie(token));

  const std::string log = server.log();
  EXPECT_NE(log.find("POST /api/auth/sign-in/email 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/auth/sign-in/email 401 "), std::string::npos) << log;
  EXPECT_NE(log.find("GET /api/game/player 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("GET /api/launcher/game/game.json 401 "), std::string::npos) << log;
  // The first twelve characters are searched for too, so a token that was merely shortened in the
  // log is also found.
  for (const std::string& secret :
       {std::string(kPassword), std::string("wrong-password-123"), token, token.substr(0, 12)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "log holds " << secret << ":\n" << log;
  }
  // Standard output names the demo account for the developer.
  EXPECT_NE(server.output().find(std::string(kEmail) + " / " + kPassword), std::string::npos);
}

TEST(DevServerProcess, ADemoPasswordFromTheCommandLineReplacesTheDefault) {
  DevServer server({.args = {"--demo-password", "another-secret-9"}});
  // The password from the flag takes the default's place; the old one must not go on working
  // beside it.
  EXPECT_EQ(sign_in(server, kEmail, kPassword)->status, 401);
  EXPECT_EQ(sign_in(server, kEmail, "another-secret-9")->status, 200);
  EXPECT_EQ(server.log().find("another-secret-9"), std::string::npos);
}

TEST(DevServerProcess, ASecondServerCannotTakeATakenPort) {
  DevServer first;
  // The constructor throws when its server does not come up, and the first server must go on
  // answering after the failed attempt.
  EXPECT_THROW(DevServer({.args = {"--port", std::to_string(first.port())}}), std::runtime_error);
  EXPECT_EQ(first.client()->Get("/account")->status, 200);
}

TEST(DevServerProcess, StopsPromptlyAndCleanlyOnSigtermDuringASlowDownload) {
  DevServer server;
  // A rate of 1,000 bytes a second keeps the transfer going far longer than the test needs.
  server.set_endpoint("/api/launcher/game/download", {{"bytesPerSecond", 1000}});
  const std::string token = server.sign_in();
  // The wait on the request count makes sure that the stop falls into a running download. slow is
  // declared after server and token, so its destructor, which waits for the thread, runs while
  // both still exist.
  auto slow = std::async(std::launch::async, [&] { return download(server, token); });
  while (server.count("/api/launcher/game/download") == 0) std::this_thread::sleep_for(20ms);

  const auto started = std::chrono::steady_clock::now();
  // The exit status 0 shows an orderly end; a process killed by the signal would not report it.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The download, due to take minutes, ended with the server.
  EXPECT_TRUE(slow.get().failure);
}

TEST(DevServerProcess, AnswersOnBothLoopbackAddresses) {
  DevServer server;
  for (const std::string host : {"127.0.0.1", "[::1]"}) {
    SCOPED_TRACE(host);
    // A machine without IPv6 is no failure: the server notes it in its log, and the test leaves
    // that address out.
    if (host == "[::1]" && server.log().find("[::1] is not available") != std::string::npos) {
      continue;
    }
    // The certificate names both addresses as well as localhost. (The launcher's
    // client here: httplib's own misreads IP names in certificates.)
    net::GetRequest request;
    request.url = "https://" + host + ":" + std::to_string(server.port()) + "/account";
    // The account page asks for no session, so a token that belongs to none will do.
    request.token = "none";
    request.extra_ca_pem = build::kExtraCaPem;
    auto status = net::http_get(request);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(*status, 200);
  }
}

}  // namespace
}  // namespace mk::test
