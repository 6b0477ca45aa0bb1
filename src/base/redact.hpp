#pragma once

#include <string>
#include <string_view>

namespace mk {

// What stands where a secret was.
inline constexpr std::string_view kRedacted = "[redacted]";

// `text` as it may be kept where others read it (the player's log, which players send to
// support). Every address ("scheme://…") loses its user information, query and fragment;
// the value after a secret's key becomes kRedacted: "token=…" style keys (any key naming a
// token, password, secret, cookie, session, credential, signature, jwt, auth or key, and the
// keys sid, sig and code), the same keys quoted as JSON members ("password":"…", escapes in
// the name read as JSON reads them), the rest of the line after a header naming one of
// them (and after Authorization or Cookie), a plain "token: …" or "password: …", a "Bearer …"
// credential, and any JSON Web Token ("eyJ….….…") on its own. Keys, values and addresses are
// found through percent-encoding too ("token%3D…"); what is kept is copied as written.
// When in doubt it takes out too much: a diagnostic that reads "[redacted]" costs support a
// question, a leaked token costs the player the account.
std::string redact_secrets(std::string_view text);

}  // namespace mk
