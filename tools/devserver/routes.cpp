/*
 * Answers the launcher's API: sign-in and sessions, the player, the game manifest and archive,
 * launcher releases and the account page. route() matches the path, checks the method and calls a
 * handler, which finds the session by token in the Store and builds a Reply. What tests can steer,
 * such as the manifest, the archive and the release, is read from Control at each request. Files
 * are named in the Reply rather than read here, and a path that matches nothing gives an empty
 * optional for the caller to deal with.
 */
#include "routes.hpp"

#include <ctime>
#include <string_view>

#include "base/text.hpp"

namespace mk::devserver {
namespace {

using Clock = std::chrono::system_clock;

// The sizes are compared first because std::equal reads as many characters from b as a holds. The
// casts matter since tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives an empty string when the header is missing or has another scheme. The scheme is matched
// without regard to case, so "bearer abc" gives "abc"; a bare "Bearer " is trimmed to 6
// characters, fails the length check and gives nothing.
std::string bearer_token(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  std::string_view value = trim_white_space(header);
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() <= kScheme.size() || !iequals(value.substr(0, kScheme.size()), kScheme)) {
    return {};
  }
  return std::string(trim_white_space(value.substr(kScheme.size())));
}

// Goes through every Cookie header and splits each at the semicolons. A pair is cut at its first
// "=", so a value that itself contains "=" stays whole. The first cookie with the right name is
// returned, even if its value is empty.
std::string cookie_token(const httplib::Request& request) {
  for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i) {
    const std::string header = request.get_header_value("Cookie", i);
    std::string_view rest = header;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      std::string_view pair = trim_white_space(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const auto equals = pair.find('=');
      if (equals != std::string_view::npos && pair.substr(0, equals) == kSessionCookie) {
        return std::string(pair.substr(equals + 1));
      }
    }
  }
  return {};
}

// The session of the bearer token, or of the session cookie when cookies count.
std::optional<SessionView> session_of(const httplib::Request& request, const Store& store,
                                      bool cookie_counts) {
  // A bearer token that matches no session doesn't end the search: the cookie is still tried when
  // it counts.
  if (auto session = store.find(bearer_token(request))) return session;
  if (cookie_counts) return store.find(cookie_token(request));
  return std::nullopt;
}

// Formats in UTC, as the Z at the end promises. gmtime_r fills a local struct, so request threads
// don't share a buffer.
std::string iso_time(Clock::time_point when) {
  const std::time_t seconds = Clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Browsers accept SameSite=None only together with Secure, so the two attributes belong together.
// A max_age of 0 makes the browser delete the cookie, which is how sign_out uses it.
std::string session_cookie(const std::string& token, std::chrono::seconds max_age) {
  return std::string(kSessionCookie) + "=" + token +
         "; Max-Age=" + std::to_string(max_age.count()) +
         "; Path=/; HttpOnly; Secure; SameSite=None";
}

Json user_json(const Account& account) {
  return Json{{"id", account.id},
              {"name", account.name},
              {"email", account.email},
              {"emailVerified", true},
              {"gameEdition", account.game_edition}};
}

Json session_json(const SessionView& session) {
  return Json{{"userId", session.account.id},
              {"token", session.token},
              {"createdAt", iso_time(session.created)},
              {"expiresAt", iso_time(session.expires)}};
}

Reply unauthorized() {
  return Reply::message(401, "Invalid session. Please sign in again.");
}

Reply sign_in(const httplib::Request& request, Store& store) {
  // Bad JSON gives a discarded value instead of an exception; it isn't an object, so it gets the
  // same 400 as a missing member. The contains() tests must stay ahead of the indexing, which is
  // undefined on a const Json for a missing key.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("email") || !body.contains("password") ||
      !body["email"].is_string() || !body["password"].is_string()) {
    return Reply::message(400, "Email and password are required.");
  }
  auto session =
      store.sign_in(body["email"].get<std::string>(), body["password"].get<std::string>());
  if (!session) return Reply::message(401, "Invalid email or password.");
  Reply reply = Reply::json(
      200,
      Json{{"redirect", false}, {"token", session->token}, {"user", user_json(session->account)}});
  // The cookie gets the time the session has left, cut to whole seconds: 59.9 s becomes 59, so it
  // doesn't outlast the session.
  const auto life =
      std::chrono::duration_cast<std::chrono::seconds>(session->expires - Clock::now());
  // The token goes out three times, in the body, in this header and as a cookie, so a client can
  // go on with either a bearer token or the cookie.
  reply.headers = {{"set-auth-token", session->token},
                   {"Set-Cookie", session_cookie(session->token, life)}};
  return reply;
}

// GET reads the session and POST renews it. Without a session, or when the renewal yields none,
// the answer is 200 with the JSON text null, not a 401. "needsRefresh" appears just on reads, and
// only while a test has switched it on.
Reply get_session(const httplib::Request& request, Store& store, const Control& control) {
  auto session = session_of(request, store, true);
  const bool refresh = request.method == "POST";
  if (session && refresh) session = store.refresh(session->token);
  if (!session) return Reply{200, "application/json", "null", {}};
  Json answer{{"session", session_json(*session)}, {"user", user_json(session->account)}};
  if (!refresh && control.needs_refresh()) answer["needsRefresh"] = true;
  return Reply::json(200, answer);
}

Reply sign_out(const httplib::Request& request, Store& store) {
  // The bearer token and the cookie may belong to different sessions, so both are signed out. A
  // request with neither still succeeds and clears the cookie.
  for (const std::string& token : {bearer_token(request), cookie_token(request)}) {
    if (!token.empty()) store.sign_out(token);
  }
  Reply reply = Reply::json(200, Json{{"success", true}});
  reply.headers = {{"Set-Cookie", session_cookie("", std::chrono::seconds(0))}};
  return reply;
}

Reply player(const httplib::Request& request, const Store& store) {
  auto session = session_of(request, store, true);
  if (!session) return unauthorized();
  Json answer{{"name", session->account.name}};
  // Without a character the member is left out, not sent as null.
  if (!session->account.character.is_null()) answer["character"] = session->account.character;
  return Reply::json(200, answer);
}

Reply account_page() {
  return Reply{200,
               "text/html; charset=utf-8",
               R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Marrowkeeper account</title></head>
<body>
<h1>Marrowkeeper account</h1>
<p>This is the development server's account page. Accounts live in memory;
the demo account is printed when the server starts.</p>
</body>
</html>
)",
               {}};
}

}  // namespace

std::optional<Reply> route(const httplib::Request& request, Store& store, const Control& control) {
  const std::string& path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  // Runs the handler only if the method is allowed, so a refused request gets its 405 without
  // touching the store or the session.
  auto only = [&](bool allowed, auto&& answer) -> Reply {
    return allowed ? answer() : Reply::message(405, "Method not allowed.");
  };

  if (path == "/api/auth/sign-in/email") return only(post, [&] { return sign_in(request, store); });
  if (path == "/api/auth/get-session") {
    return only(get || post, [&] { return get_session(request, store, control); });
  }
  if (path == "/api/auth/sign-out") return only(post, [&] { return sign_out(request, store); });
  if (path == "/api/game/player") return only(get, [&] { return player(request, store); });
  if (path == "/api/launcher/game/game.json") {
    return only(get, [&] {
      // The false here and in the download route means that the session cookie is not enough:
      // these two need a bearer token.
      return session_of(request, store, false) ? control.game_manifest() : unauthorized();
    });
  }
  if (path == "/api/launcher/game/download") {
    return only(get, [&] {
      if (!session_of(request, store, false)) return unauthorized();
      return Reply{200, "application/zip", FileBody{control.archive()}, {}};
    });
  }
  if (path == "/api/launcher/launcher.json") {
    return only(get, [&] {
      auto release = control.release();
      // A 204 tells the launcher that no release is on offer. Otherwise the manifest goes out as
      // the stored text, even if a test made it invalid JSON.
      return release ? Reply{200, "application/json", release->manifest, {}}
                     : Reply{204, "application/json", std::string(), {}};
    });
  }
  if (path.starts_with(kInstallerPrefix)) {
    auto release = control.release();
    // The whole path must equal that of the current release's installer, so no other file can be
    // named through the prefix. This check precedes the method check: a POST to an unknown name
    // falls through as unmatched, while a POST to the right one gets a 405.
    if (!release || !release->installer || release->installer_path != path) return std::nullopt;
    return only(get, [&] {
      return Reply{200, "application/octet-stream", FileBody{*release->installer}, {}};
    });
  }
  if (path == "/account") return only(get, [] { return account_page(); });
  return std::nullopt;
}

}  // namespace mk::devserver
