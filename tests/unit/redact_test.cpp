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

TEST(RedactSecrets, TakesOutTheLineAfterAHeaderNamingACredential) {
  expect_redacted({
      {"a token header", "X-Auth-Token: abc 123\nAccept: */*",
       "X-Auth-Token: [redacted]\nAccept: */*"},
      {"a key header in lower case", "x-api-key: k1", "x-api-key: [redacted]"},
      {"a cookie being set", "Set-Cookie: sid=abc; Path=/; HttpOnly", "Set-Cookie: [redacted]"},
      {"a proxy's credential",
       "Proxy-Authorization: Basic YWxhZGRpbg==", "Proxy-Authorization: [redacted]"},
      {"a hyphenated name inside a line", "sent X-Session-Id: 42 (retry 2)",
       "sent X-Session-Id: [redacted]"},
      {"an underscored name inside a line", "refused, session_id: 42",
       "refused, session_id: [redacted]"},
      {"among other headers", "HTTP/1.1 401\r\n  X-Secret-Hash: ab\r\nServer: h",
       "HTTP/1.1 401\r\n  X-Secret-Hash: [redacted]\r\nServer: h"},
      {"a plain word at the start of a line", "ok\nSession: 9f2c", "ok\nSession: [redacted]"},
      // Near misses: other headers, a word that only begins with "key", prose and files.
      {"other headers", "Content-Type: application/json\nAccept: */*",
       "Content-Type: application/json\nAccept: */*"},
      {"keyboard", "Keyboard: US layout\nX-Keyboard-Layout: de",
       "Keyboard: US layout\nX-Keyboard-Layout: de"},
      {"a session in prose", "while renewing the session: timed out",
       "while renewing the session: timed out"},
      {"a file", "auth.json: not found", "auth.json: not found"},
  });
}

TEST(RedactSecrets, ReadsAJsonKeyThroughItsEscapes) {
  expect_redacted({
      {"a letter escaped", R"({"pass\u0077ord": "hunter2", "name": "Ana"})",
       R"({"pass\u0077ord": "[redacted]", "name": "Ana"})"},
      {"the first letter, upper-case hex", R"({"\u0054oken":"abc","api\u005Fkey":"k"})",
       R"({"\u0054oken":"[redacted]","api\u005Fkey":"[redacted]"})"},
      {"an escaped quote inside the key", R"({"a\"token":"x"})", R"({"a\"token":"[redacted]"})"},
      {"JSON inside a JSON string", R"(msg="{\"password\":\"a b\",\"n\":\"Ana\"}")",
       R"(msg="{\"password\":\"[redacted]\",\"n\":\"Ana\"}")"},
      // Near misses: an escape that spells no secret, and an escaped backslash, after which
      // "u0077" is text.
      {"keyboard spelled with an escape", R"({"keyb\u006fard":"us","n\u0061me":"Ana"})",
       R"({"keyb\u006fard":"us","n\u0061me":"Ana"})"},
      {"an escaped backslash", R"({"pass\\u0077ord":"x"})", R"({"pass\\u0077ord":"x"})"},
  });
}

TEST(RedactSecrets, TakesOutJwtSidAndCodeAsKeys) {
  expect_redacted({
      {"query parameters", "/cb?code=4/0Ab&state=xyz&jwt=abc",
       "/cb?code=[redacted]&state=xyz&jwt=[redacted]"},
      {"JSON members", R"({"sid":"s1","Code": 77,"id_jwt":"j"})",
       R"({"sid":"[redacted]","Code": [redacted],"id_jwt":"[redacted]"})"},
      {"a cookie pair", "SID=abc; lang=en", "SID=[redacted]; lang=en"},
      // Near misses: the short names inside longer ones, and "code" in prose.
      {"inside other names", "error_code=5 barcode=12 inside=1 sidebar=2",
       "error_code=5 barcode=12 inside=1 sidebar=2"},
      {"code in prose", "HTTP status code: 404", "HTTP status code: 404"},
  });
}

TEST(RedactSecrets, TakesOutAJsonWebTokenWhereverItStands) {
  expect_redacted({
      {"in prose", "sent eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-_AZ9 to the server",
       "sent [redacted] to the server"},
      {"in quotes and parentheses", R"(("eyJa.eyJb.c"))", R"(("[redacted]"))"},
      {"in an address's path", "https://h/verify/eyJa.eyJb.c?x=1", "https://h/verify/[redacted]"},
      {"encrypted, in five parts", "t=eyJa.b.c.d.e", "t=[redacted]"},
      {"before a full stop", "it was eyJa.eyJb.c.", "it was [redacted]."},
      // Near misses: two parts, an empty part, inside a word, another case.
      {"two parts", "file eyJhbGciOi.json", "file eyJhbGciOi.json"},
      {"an empty part", "eyJa..c", "eyJa..c"},
      {"inside a word", "keyJa.b.c", "keyJa.b.c"},
      {"lower-case j", "eyja.b.c", "eyja.b.c"},
  });
}

TEST(RedactSecrets, ReadsKeysAndValuesThroughPercentEncoding) {
  expect_redacted({
      {"a query encoded", "next=%2Fcb%3Ftoken%3Dabc%26x%3D1",
       "next=%2Fcb%3Ftoken%3D[redacted]%26x%3D1"},
      {"lower-case hex", "password%3dhunter2", "password%3d[redacted]"},
      {"a JSON member encoded", "%7B%22token%22%3A%22abc%22%2C%22n%22%3A1%7D",
       "%7B%22token%22%3A%22[redacted]%22%2C%22n%22%3A1%7D"},
      {"an encoded space ends the value", "token%3Da%20b", "token%3D[redacted]%20b"},
      {"encoded twice", "state=a%26token%253Dabc%2526b%253D1",
       "state=a%26token%253D[redacted]%2526b%253D1"},
      {"a letter of the key encoded", "pass%77ord=x", "pass%77ord=[redacted]"},
      // Near misses: keys that name nothing secret, and escapes that are not ones.
      {"other keys encoded", "name%3Dana%26theme%3Ddark", "name%3Dana%26theme%3Ddark"},
      {"a cut escape", "token%3", "token%3"},
      {"not hex", R"(%APPDATA%\token%ZZabc)", R"(%APPDATA%\token%ZZabc)"},
  });
}

TEST(RedactSecrets, TakesUserInformationWithASlashOutOfAddresses) {
  expect_redacted({
      {"in the password", "https://user:pa/ss@host/p?q=1 next", "https://host/p next"},
      {"in the user name", "https://us/er:pw@host/", "https://host/"},
      {"encoded", "https://user:pa%2Fss@host/", "https://host/"},
      {"the whole address encoded", "redirect=https%3A%2F%2Fana%3Apa%2Fss%40host%2Fcb%3Fcode%3D1",
       "redirect=https%3A%2F%2Fhost%2Fcb"},
      {"an encoded space in the path", "https://h/my%20file.zip?x=1 ok",
       "https://h/my%20file.zip ok"},
      {"an @ in the path after user information", "https://u:p@host/a@b", "https://host/a@b"},
      // A port reads as a password with a "/" in it: the host goes with it.
      {"a port and an @ in the path", "https://host:8443/a@b", "https://b"},
      // Near misses: an @ or a : in a path alone.
      {"an @ alone", "https://h/users/@me", "https://h/users/@me"},
      {"a : alone", "https://h/a:b/c", "https://h/a:b/c"},
  });
}

}  // namespace
}  // namespace mk
