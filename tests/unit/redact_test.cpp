// What the player's log may keep of a text: addresses without their query, fragment or
// user information, and no value after a secret's key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/redact.hpp"

namespace mk {
namespace {

struct Case {
  std::string name;
  std::string text;
  std::string expected;
};

void expect_redacted(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(redact_secrets(c.text), c.expected) << c.name;
  }
}

TEST(RedactSecrets, LeavesTextWithoutSecretsAsItIs) {
  expect_redacted({
      {"a failure", "Marrowkeeper.exe not found. Install the client first.",
       "Marrowkeeper.exe not found. Install the client first."},
      {"a Windows path", R"(C:\Users\Jörg\AppData\Local\Marrowkeeper\Game: Access is denied.)",
       R"(C:\Users\Jörg\AppData\Local\Marrowkeeper\Game: Access is denied.)"},
      {"session in prose", "Invalid session. Please sign in again.",
       "Invalid session. Please sign in again."},
      // A broad stem before ":" in prose is a reason, not a secret.
      {"a reason after a colon", "cannot read the session: disk full",
       "cannot read the session: disk full"},
      {"other keys", "dx=11 status=503 path=/api/launcher", "dx=11 status=503 path=/api/launcher"},
      {"an address without query", "Failed to connect to https://localhost:8443/api/game.json",
       "Failed to connect to https://localhost:8443/api/game.json"},
      {"no scheme before ://", "odd ://host/path", "odd ://host/path"},
      {"a lone Bearer", "expected Bearer", "expected Bearer"},
      {"an empty value", "token=&dx=11", "token=&dx=11"},
      {"empty", "", ""},
  });
}

TEST(RedactSecrets, TakesQueryFragmentAndUserOutOfAddresses) {
  expect_redacted({
      {"query and fragment", "GET https://cdn.example/game.zip?token=abc&x=1#frag done",
       "GET https://cdn.example/game.zip done"},
      {"fragment alone", "https://host/cb#access_token=abc", "https://host/cb"},
      {"in quotes", R"(the release address "http://host/r.zip?sig=abc" does not use HTTPS)",
       R"(the release address "http://host/r.zip" does not use HTTPS)"},
      {"user information", "https://ana:hunter2@host:8443/path?q", "https://host:8443/path"},
      {"an @ in the path is not user information", "https://host/a@b?x=1", "https://host/a@b"},
      {"query right after the host", "https://host?key=1", "https://host"},
      {"several addresses", "a https://x/?a=1 then ftp://u:p@y/z?q=2 end",
       "a https://x/ then ftp://y/z end"},
      {"letter case", "HTTPS://HOST/P?TOKEN=1", "HTTPS://HOST/P"},
      {"at the very end", "open mailto:x then https://h/p?", "open mailto:x then https://h/p"},
      // Parentheses may belong to an address: the query runs to the next white space.
      {"in parentheses", "(see https://h/p?token=a) and more", "(see https://h/p and more"},
      {"non-ASCII around", "«https://hôte/é?clé=1» ok", "«https://hôte/é ok"},
  });
}

TEST(RedactSecrets, TakesOutTheValueAfterASecretsKey) {
  expect_redacted({
      {"query outside an address", "/api?access_token=abc&user=ana",
       "/api?access_token=[redacted]&user=ana"},
      {"letter case and ;", "PASSWORD=hunter2;path=/", "PASSWORD=[redacted];path=/"},
      {"blanks around =", "api_key = abc def", "api_key = [redacted] def"},
      {"a cookie's session", "sessionid=abc, next", "sessionid=[redacted], next"},
      {"a quoted command-line switch", R"(Marrowkeeper.exe -dx11 -token="a b%20c" -x)",
       R"(Marrowkeeper.exe -dx11 -token="[redacted]" -x)"},
      {"an unterminated quote", R"(password="abc def)", R"(password="[redacted])"},
      {"signature and credential keys", "X-Amz-Signature=1f2e X-Amz-Credential=AK/1",
       "X-Amz-Signature=[redacted] X-Amz-Credential=[redacted]"},
      {"JSON members", R"({"password":"hu\"nt er2","name":"Ana","refreshToken": "x"})",
       R"({"password":"[redacted]","name":"Ana","refreshToken": "[redacted]"})"},
      {"a JSON number", R"({"pin_secret": 1234, "n": 2})", R"({"pin_secret": [redacted], "n": 2})"},
      {"a JSON number last", R"({"pin_secret":1234})", R"({"pin_secret":[redacted]})"},
      {"the Authorization header", "Authorization: Bearer abc.def ghi\nnext",
       "Authorization: [redacted]\nnext"},
      {"the Cookie header", "cookie: sid=abc; theme=dark", "cookie: [redacted]"},
      {"a Bearer credential", "sent bearer abc123 to the server",
       "sent bearer [redacted] to the server"},
      {"a Bearer credential in quotes", R"(header "Bearer abc")", R"(header "Bearer [redacted]")"},
      {"token: in prose", "invalid token: eyJhbGciOi.x.y (expired)",
       "invalid token: [redacted] (expired)"},
      {"password: in prose", "Password:hunter2", "Password:[redacted]"},
      {"a key left behind by no address", "://h?token=abc", "://h?token=[redacted]"},
  });
}

}  // namespace
}  // namespace mk
