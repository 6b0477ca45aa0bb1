#include "platform/posix/wine_environment.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace mk::platform {
namespace {

std::optional<std::string_view> value_of(char** environment, std::string_view name) {
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
      return text.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The locale that decides the character set, as the C library picks it.
std::string_view character_locale(char** environment) {
  for (std::string_view name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (auto value = value_of(environment, name); value && !value->empty()) return *value;
  }
  return "C";
}

bool names_utf8(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset;
  for (char c : locale.substr(dot + 1, locale.find('@') - dot - 1)) {
    if (c != '-') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return codeset == "utf8";
}

}  // namespace

std::vector<std::string> wine_environment(char** environment) {
  const bool utf8 = names_utf8(character_locale(environment));
  std::vector<std::string> out;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // LC_ALL would override the character set given below; the player's other
    // categories (messages, numbers) stay as they are.
    if (!utf8 && (text.starts_with("LC_ALL=") || text.starts_with("LC_CTYPE="))) continue;
    out.emplace_back(text);
  }
  if (!utf8) out.emplace_back("LC_CTYPE=C.UTF-8");
  return out;
}

}  // namespace mk::platform
