#include "base/redact.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace mk {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_line_break(char c) {
  return c == '\n' || c == '\r';
}
bool is_quote(char c) {
  return c == '"' || c == '\'';
}
bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}
bool is_base64url(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '_';
}
// What query parameters, JSON members, headers and command-line switches are named with.
bool is_key_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '_' || c == '-' || c == '.';
}
// An address in running text is set off by white space, quotes or angle brackets. Anything
// else (a closing parenthesis too) belongs to it, so that a query is never cut short.
bool ends_address(char c) {
  return is_space(c) || is_quote(c) || c == '<' || c == '>' || c == '`';
}
// Where an unquoted value ends: the separators of queries, cookies, lists and JSON.
bool ends_value(char c) {
  return is_space(c) || is_quote(c) || c == '&' || c == ';' || c == ',' || c == '<' || c == '>' ||
         c == '}' || c == ']';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::ranges::equal(text, lower, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

// The text as the scanners read it: "%3D" as "=". A query or a form carried inside another
// has its keys encoded, twice ("%253D") when it was nested twice. Each character read keeps
// where its bytes start, so that whatever is kept is copied as it was written.
class Decoded {
 public:
  explicit Decoded(std::string_view text) : text_(text), chars_(text) {
    starts_.resize(text.size() + 1);
    for (std::size_t i = 0; i <= text.size(); ++i) starts_[i] = i;
    decode_percent();
    decode_percent();
  }

  std::string_view chars() const { return chars_; }

  // The bytes that read as chars()[from, to).
  std::string_view raw(std::size_t from, std::size_t to) const {
    return text_.substr(starts_[from], starts_[to] - starts_[from]);
  }

  bool is_literal(std::size_t i) const { return starts_[i + 1] - starts_[i] == 1; }

 private:
  void decode_percent() {
    std::string chars;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < chars_.size(); ++i) {
      starts.push_back(starts_[i]);
      const bool marked = chars_[i] == '%' && i + 2 < chars_.size();
      const std::optional<int> high = marked ? hex_digit(chars_[i + 1]) : std::nullopt;
      const std::optional<int> low = marked ? hex_digit(chars_[i + 2]) : std::nullopt;
      if (high && low) {
        chars += static_cast<char>(*high * 16 + *low);
        i += 2;
      } else {
        chars += chars_[i];
      }
    }
    starts.push_back(text_.size());
    chars_ = std::move(chars);
    starts_ = std::move(starts);
  }

  std::string_view text_;
  std::string chars_;
  std::vector<std::size_t> starts_;
};

// A "key" in "key=value" names a key, one in "keyboard=us" does not; "apiKeyId" does.
bool has_key_word(std::string_view name) {
  const std::string lower = lowered(name);
  for (std::size_t at = lower.find("key"); at != npos; at = lower.find("key", at + 1)) {
    const std::size_t after = at + 3;
    if (after == name.size() || !(name[after] >= 'a' && name[after] <= 'z')) return true;
  }
  return false;
}

// A key of this kind carries a secret: before "=", quoted before ":", or naming a header.
bool names_secret(std::string_view key) {
  static constexpr std::array<std::string_view, 10> kStems = {
      "token",   "passw",      "pwd",       "secret", "cookie",
      "session", "credential", "signature", "auth",   "jwt"};
  // Too short to look for inside other words ("inside", "barcode").
  static constexpr std::array<std::string_view, 3> kNames = {"sig", "sid", "code"};
  const std::string name = lowered(key);
  return has_key_word(key) ||
         std::ranges::any_of(kStems,
                             [&](std::string_view stem) { return name.find(stem) != npos; }) ||
         std::ranges::find(kNames, name) != kNames.end();
}

// Headers that carry a credential wherever they stand in a line.
bool is_credential_header(std::string_view key) {
  return equals_ignoring_case(key, "authorization") || equals_ignoring_case(key, "cookie");
}

// Before ":", a header's name is told from the last word of a sentence by its place at the
// start of a line, or by a hyphen or underscore, which prose seldom puts before a colon
// ("X-Auth-Token", "session_id"). A dot makes it a file's name ("auth.json: not found").
bool is_header_name(std::string_view text, std::size_t start, std::string_view key) {
  if (key.find('.') != npos) return false;
  std::size_t i = start;
  while (i > 0 && is_blank(text[i - 1])) --i;
  return i == 0 || is_line_break(text[i - 1]) || key.find_first_of("-_") != npos;
}

// Words that, followed by ":" in prose, introduce the secret itself. Broader stems would
// take the reason out of "cannot read the session: …".
bool introduces_secret(std::string_view key) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "token",        "password",      "passwd",        "secret",  "api_key",
      "access_token", "refresh_token", "client_secret", "id_token"};
  return std::ranges::find(kNames, lowered(key)) != kNames.end();
}

// JSON inside a JSON string has its quotes escaped: \"password\":\"…\".
constexpr std::string_view kEscapedQuote = "\\\"";

// How wide the quote at `i` is: a quote, an escaped quote, or none (0).
std::size_t quote_width(std::string_view text, std::size_t i) {
  if (i < text.size() && is_quote(text[i])) return 1;
  if (text.substr(std::min(i, text.size())).starts_with(kEscapedQuote)) return kEscapedQuote.size();
  return 0;
}

// Where the quote at `open` is closed (past backslash escapes), or the end of the text.
std::size_t closing_quote(std::string_view text, std::size_t open) {
  if (quote_width(text, open) == kEscapedQuote.size()) {
    return std::min(text.find(kEscapedQuote, open + kEscapedQuote.size()), text.size());
  }
  std::size_t i = open + 1;
  while (i < text.size() && text[i] != text[open]) i += text[i] == '\\' ? 2 : 1;
  return std::min(i, text.size());
}

// The name a JSON string spells: "pass\u0077ord" is the key password.
std::string json_unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char escaped = text[++i];
    if (escaped == 'u' && i + 4 < text.size()) {
      char32_t code = 0;
      bool is_hex = true;
      for (const char c : text.substr(i + 1, 4)) {
        const auto digit = hex_digit(c);
        is_hex = is_hex && digit.has_value();
        code = code * 16 + static_cast<char32_t>(digit.value_or(0));
      }
      if (is_hex) {
        append_utf8(out, code);
        i += 4;
        continue;
      }
    }
    static constexpr std::string_view kFrom = "bfnrt";
    static constexpr std::string_view kTo = "\b\f\n\r\t";
    const std::size_t named = kFrom.find(escaped);
    out += named == npos ? escaped : kTo[named];
  }
  return out;
}

struct Key {
  std::string name;
  std::size_t end = 0;
  bool quoted = false;
};

// The word, or the quoted name, that may be a key at `start`.
std::optional<Key> read_key(std::string_view text, std::size_t start) {
  if (is_key_char(text[start])) {
    std::size_t end = start;
    while (end < text.size() && is_key_char(text[end])) ++end;
    const bool escaped_quotes = start >= 2 && text.substr(start - 2, 2) == kEscapedQuote &&
                                text.substr(end).starts_with(kEscapedQuote);
    return Key{std::string(text.substr(start, end - start)),
               escaped_quotes ? end + kEscapedQuote.size() : end, escaped_quotes};
  }
  if (!is_quote(text[start])) return std::nullopt;
  // A quote closed lines later, or far away, is an apostrophe or a quoted text, not a key.
  // The bound also keeps a long run of escaped quotes (JSON inside a JSON string) from being
  // read again from each of them.
  constexpr std::size_t kLongestKey = 256;
  const std::string_view near = text.substr(0, start + 1 + kLongestKey);
  const std::size_t close = closing_quote(near, start);
  const std::string_view inside = text.substr(start + 1, close - start - 1);
  if (close == near.size() || inside.find_first_of("\n\r") != npos) return std::nullopt;
  return Key{json_unescaped(inside), close + 1, true};
}

// How far a secret runs: a value (quoted, or to the next separator), the rest of a header's
// line, or the credential after "Bearer" (to the next white space).
enum class Extent { value, line, credential };

struct Secret {
  std::size_t start;
  Extent extent;
};

std::optional<Secret> bearer_credential(std::string_view text, const Key& key) {
  if (key.quoted || !equals_ignoring_case(key.name, "bearer")) return std::nullopt;
  const std::size_t start = skip_blanks(text, key.end);
  if (start == key.end || start == text.size() || is_space(text[start])) return std::nullopt;
  return Secret{start, Extent::credential};
}

// The secret that the key read at `start` introduces, if it does.
std::optional<Secret> secret_after(std::string_view text, std::size_t start, const Key& key) {
  const std::size_t separator = skip_blanks(text, key.end);
  const char mark = separator < text.size() ? text[separator] : '\0';
  const std::size_t value = skip_blanks(text, separator + 1);
  if (mark == '=' && names_secret(key.name)) return Secret{value, Extent::value};
  if (mark != ':') return bearer_credential(text, key);
  if (key.quoted) {
    return names_secret(key.name) ? std::optional(Secret{value, Extent::value}) : std::nullopt;
  }
  if (is_credential_header(key.name) ||
      (is_header_name(text, start, key.name) && names_secret(key.name))) {
    return Secret{value, Extent::line};
  }
  if (introduces_secret(key.name)) return Secret{value, Extent::value};
  return std::nullopt;
}

bool ends_secret(Extent extent, char c) {
  switch (extent) {
    case Extent::value:
      return ends_value(c);
    case Extent::line:
      return is_line_break(c);
    case Extent::credential:
      return is_space(c) || is_quote(c);
  }
  return true;
}

// Appends what stands for the secret at `secret`; returns where the text after it starts.
std::size_t replace_secret(const Decoded& text, Secret secret, std::string& out) {
  const std::string_view chars = text.chars();
  std::size_t end = secret.start;
  if (const std::size_t quote = quote_width(chars, end); secret.extent == Extent::value && quote) {
    end = closing_quote(chars, secret.start);
    out.append(text.raw(secret.start, secret.start + quote)).append(kRedacted);
    if (end == chars.size()) return end;
    out.append(text.raw(end, end + quote));
    return end + quote;
  }
  while (end < chars.size() && !ends_secret(secret.extent, chars[end])) ++end;
  if (end > secret.start) out.append(kRedacted);
  return end;
}

// How much of an address (after "://", before its query) is user information. A "/" in the
// user name or password ends the authority for a parser but not for a reader of
// "user:pa/ss@host", so a ":" before a later "@" marks user information too (and takes a
// path's "@" with it after a port: "host:8443/a@b" keeps only "b").
std::size_t user_info_length(std::string_view address) {
  const std::string_view authority = address.substr(0, address.find('/'));
  if (const std::size_t at = authority.rfind('@'); at != npos) return at + 1;
  const std::size_t at = address.rfind('@');
  if (at != npos && address.substr(0, at).find(':') != npos) return at + 1;
  return 0;
}

std::string strip_addresses(std::string_view raw) {
  const Decoded text(raw);
  const std::string_view chars = text.chars();
  std::string out;
  out.reserve(raw.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  for (std::size_t mark = chars.find("://"); mark != npos; mark = chars.find("://", search)) {
    std::size_t start = mark;
    while (start > copied && is_scheme_char(chars[start - 1])) --start;
    while (start < mark && !is_alpha(chars[start])) ++start;
    if (start == mark) {
      search = mark + 3;
      continue;
    }
    // An encoded space or quote belongs to the address it was encoded in.
    std::size_t end = mark + 3;
    while (end < chars.size() && !(text.is_literal(end) && ends_address(chars[end]))) ++end;
    const std::string_view rest = chars.substr(mark + 3, end - mark - 3);
    const std::string_view address = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t host = mark + 3 + user_info_length(address);
    out.append(text.raw(copied, mark + 3)).append(text.raw(host, mark + 3 + address.size()));
    copied = end;
    search = end;
  }
  out.append(text.raw(copied, chars.size()));
  return out;
}

std::string redact_values(std::string_view raw) {
  const Decoded text(raw);
  const std::string_view chars = text.chars();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < chars.size()) {
    const std::optional<Key> key = read_key(chars, i);
    const std::optional<Secret> secret = key ? secret_after(chars, i, *key) : std::nullopt;
    if (secret) {
      out.append(text.raw(i, secret->start));
      i = replace_secret(text, *secret, out);
      continue;
    }
    // Inside a quoted text that keys nothing there may still be a "token=…".
    const std::size_t next = key && !key->quoted ? key->end : i + 1;
    out.append(text.raw(i, next));
    i = next;
  }
  return out;
}

// Where the JSON Web Token at `start` ends, or `start` when none begins there: a base64url
// JSON object ("eyJ…") and at least two more base64url parts, joined by dots.
std::size_t json_web_token_end(std::string_view text, std::size_t start) {
  if ((start > 0 && is_base64url(text[start - 1])) || !text.substr(start).starts_with("eyJ")) {
    return start;
  }
  std::size_t end = start;
  while (end < text.size() && is_base64url(text[end])) ++end;
  int parts = 1;
  while (end + 1 < text.size() && text[end] == '.' && is_base64url(text[end + 1])) {
    ++end;
    while (end < text.size() && is_base64url(text[end])) ++end;
    ++parts;
  }
  return parts >= 3 ? end : start;
}

// A signed token is a credential with or without a key before it.
std::string redact_json_web_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = json_web_token_end(text, i);
    if (end > i) {
      out.append(kRedacted);
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  // Addresses first: a query's "token=" must go with the query, not leave its key behind.
  return redact_json_web_tokens(redact_values(strip_addresses(text)));
}

}  // namespace mk
