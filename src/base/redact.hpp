#pragma once

#include <string>
#include <string_view>

namespace mk {

// What stands where a secret was.
inline constexpr std::string_view kRedacted = "[redacted]";

// `text` as it may be kept where others read it (the player's log, which players send to
// support). Every address ("scheme://…") loses its user information, query and fragment;
// the value after a secret's key becomes kRedacted: "token=…" style keys (any key naming a
// token, password, secret, cookie, session, credential, signature, auth or key), the same
// keys quoted as JSON members ("password":"…"), the Authorization and Cookie headers (to the
// end of the line), a plain "token: …" or "password: …", and a "Bearer …" credential.
// When in doubt it takes out too much: a diagnostic that reads "[redacted]" costs support a
// question, a leaked token costs the player the account.
std::string redact_secrets(std::string_view text);

}  // namespace mk
