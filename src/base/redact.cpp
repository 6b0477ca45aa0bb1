#include "base/redact.hpp"

#include <algorithm>
#include <array>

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
bool is_quote(char c) {
  return c == '"' || c == '\'';
}
bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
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

// A key of this kind, followed by "=" (or quoted and followed by ":"), carries a secret.
bool names_secret(std::string_view key) {
  static constexpr std::array<std::string_view, 9> kStems = {
      "token", "passw", "pwd", "secret", "cookie", "session", "credential", "signature", "auth"};
  const std::string name = lowered(key);
  if (name.ends_with("key") || name == "sig") return true;
  return std::ranges::any_of(kStems,
                             [&](std::string_view stem) { return name.find(stem) != npos; });
}

// Headers whose whole value is a credential.
bool is_credential_header(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kHeaders = {
      "authorization", "proxy-authorization", "cookie", "set-cookie", "x-api-key"};
  return std::ranges::find(kHeaders, lowered(key)) != kHeaders.end();
}

// Words that, followed by ":" in prose, introduce the secret itself. Broader stems would
// take the reason out of "cannot read the session: …".
bool introduces_secret(std::string_view key) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "token",        "password",      "passwd",        "secret",  "api_key",
      "access_token", "refresh_token", "client_secret", "id_token"};
  return std::ranges::find(kNames, lowered(key)) != kNames.end();
}

std::string strip_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  for (std::size_t mark = text.find("://"); mark != npos; mark = text.find("://", search)) {
    std::size_t start = mark;
    while (start > copied && is_scheme_char(text[start - 1])) --start;
    while (start < mark && !is_alpha(text[start])) ++start;
    if (start == mark) {
      search = mark + 3;
      continue;
    }
    std::size_t end = mark + 3;
    while (end < text.size() && !ends_address(text[end])) ++end;
    out.append(text.substr(copied, mark + 3 - copied));
    std::string_view rest = text.substr(mark + 3, end - mark - 3);
    const std::size_t authority = std::min(rest.find_first_of("/?#"), rest.size());
    if (const std::size_t at = rest.substr(0, authority).rfind('@'); at != npos) {
      rest.remove_prefix(at + 1);
    }
    out.append(rest.substr(0, rest.find_first_of("?#")));
    copied = end;
    search = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_key_char(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_key_char(text[j])) ++j;
    const std::string_view word = text.substr(i, j - i);
    const char before = i > 0 ? text[i - 1] : '\0';
    const bool quoted_key = is_quote(before) && j < text.size() && text[j] == before;
    std::size_t separator = quoted_key ? j + 1 : j;
    while (separator < text.size() && is_blank(text[separator])) ++separator;
    const char mark = separator < text.size() ? text[separator] : '\0';
    enum class Value { none, word, line } value = Value::none;
    if (mark == '=' && names_secret(word)) {
      value = Value::word;
    } else if (mark == ':' && quoted_key) {
      if (names_secret(word)) value = Value::word;
    } else if (mark == ':') {
      if (is_credential_header(word)) {
        value = Value::line;
      } else if (introduces_secret(word)) {
        value = Value::word;
      }
    }

    if (value == Value::none) {
      std::size_t credential = j;
      while (credential < text.size() && is_blank(text[credential])) ++credential;
      if (equals_ignoring_case(word, "bearer") && credential > j && credential < text.size() &&
          !is_space(text[credential])) {
        out.append(text.substr(i, credential - i)).append(kRedacted);
        while (credential < text.size() && !is_space(text[credential]) &&
               !is_quote(text[credential])) {
          ++credential;
        }
        i = credential;
      } else {
        out.append(word);
        i = j;
      }
      continue;
    }

    out.append(text.substr(i, separator + 1 - i));
    std::size_t v = separator + 1;
    while (v < text.size() && is_blank(text[v])) out += text[v++];
    std::size_t end = v;
    if (value == Value::line) {
      while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
      if (end > v) out.append(kRedacted);
    } else if (v < text.size() && is_quote(text[v])) {
      const char quote = text[v];
      end = v + 1;
      while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
      out.append(1, quote).append(kRedacted);
      if (end < text.size()) {
        out += quote;
        ++end;
      } else {
        end = text.size();
      }
    } else {
      while (end < text.size() && !ends_value(text[end])) ++end;
      if (end > v) out.append(kRedacted);
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  // Addresses first: a query's "token=" must go with the query, not leave its key behind.
  return redact_values(strip_addresses(text));
}

}  // namespace mk
