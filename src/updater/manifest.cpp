/*
 * Turns the manifest's JSON into a Release and later checks a signature's comment against that
 * Release. With a "platforms" object, the first of the caller's keys found there supplies the
 * address and signature; without one, they come from the top level. signed_platforms links the two
 * steps: it holds the one chosen key in the first case and the caller's whole list in the second,
 * and check_release_comment accepts only a platform from it.
 */
#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "base/result.hpp"

namespace mk::updater {
namespace {

using Json = nlohmann::json;

Failure invalid(std::string_view why) {
  return failure("invalid release manifest: " + std::string(why));
}

// Reads exactly `count` decimal digits, or gives -1 when the text ends early or holds another
// character; callers catch that with their lower bounds. "05" gives 0, then 0 * 10 + 5 = 5. Counts
// here are 2 or 4, so the int cannot overflow.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// `month` must be 1 to 12, as it indexes the table. 2000 is a leap year through the 400 rule,
// while 1900 is not, so its February has 28 days.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// An optional member: absent or null is none; anything but a string breaks the manifest.
Result<std::optional<std::string>> optional_string(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return invalid("\"" + std::string(name) + "\" is not a string");
  return it->get<std::string>();
}

struct Entry {
  std::string url;
  std::string signature;
};

// Both members are required, and `where` opens the error text. An empty string passes, as only
// presence and type are checked.
Result<Entry> entry_of(const Json& entry, std::string_view where) {
  if (!entry.is_object()) return invalid(std::string(where) + " is not an object");
  Entry out;
  // Each name is paired with the field it fills, so both go through the same checks.
  for (auto [name, field] : {std::pair{"url", &out.url}, std::pair{"signature", &out.signature}}) {
    auto it = entry.find(name);
    if (it == entry.end() || it->is_null()) {
      return invalid(std::string(where) + " has no \"" + name + "\"");
    }
    if (!it->is_string())
      return invalid(std::string(where) + "'s \"" + name + "\" is not a string");
    *field = it->get<std::string>();
  }
  return out;
}

}  // namespace

// Works on fixed positions up to the seconds, then walks the optional fraction and the offset. The
// shortest valid form, "2024-05-01T12:30:00Z", has 20 characters, so the first size test keeps
// every index up to 19 in bounds.
bool is_rfc3339_date_time(std::string_view t) {
  // full-date "T" partial-time time-offset
  if (t.size() < 20) return false;
  const int year = digits(t, 0, 4);
  const int month = digits(t, 5, 2);
  const int day = digits(t, 8, 2);
  // The order matters: the month's range is settled before days_in_month uses it as an index.
  if (year < 0 || t[4] != '-' || month < 1 || month > 12 || t[7] != '-' || day < 1 ||
      day > days_in_month(year, month)) {
    return false;
  }
  if (t[10] != 'T' && t[10] != 't') return false;
  const int hour = digits(t, 11, 2);
  const int minute = digits(t, 14, 2);
  const int second = digits(t, 17, 2);
  // A leap second can only end a minute.
  if (hour < 0 || hour > 23 || t[13] != ':' || minute < 0 || minute > 59 || t[16] != ':' ||
      second < 0 || second > 60 || (second == 60 && minute != 59)) {
    return false;
  }
  std::size_t at = 19;
  if (t[at] == '.') {
    const std::size_t first = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A point needs at least one digit after it, so "12:30:00.Z" is refused.
    if (at == first) return false;
  }
  // The fraction may have run to the end of the text, leaving no offset to read.
  if (at >= t.size()) return false;
  if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  const int offset_hour = digits(t, at + 1, 2);
  const int offset_minute = digits(t, at + 4, 2);
  // The size test comes first because it guards t[at + 3]. With "+02:00" after the seconds, at is
  // 19 and the size must be 25.
  return at + 6 == t.size() && offset_hour >= 0 && offset_hour <= 23 && t[at + 3] == ':' &&
         offset_minute >= 0 && offset_minute <= 59;
}

Result<Release> parse_manifest(std::string_view body,
                               std::span<const std::string_view> platform_keys) {
  // The false turns exceptions off; malformed input comes back as a discarded value instead.
  const Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded()) return invalid("the body is not JSON");
  if (!manifest.is_object()) return invalid("not a JSON object");

  Release release;
  // "name" stands in only when "version" is absent. A null "version" does not fall back and is
  // reported as missing.
  const char* version_member = manifest.contains("version") ? "version" : "name";
  auto version_member_value = optional_string(manifest, version_member);
  if (!version_member_value) return failure(version_member_value.error());
  const std::optional<std::string>& version_text = *version_member_value;
  if (!version_text) return invalid("\"version\" is missing");
  std::string_view text = *version_text;
  while (text.starts_with('v')) text.remove_prefix(1);
  auto version = parse_version(text);
  if (!version) return invalid(version.error());
  release.version = std::move(*version);
  // Kept without its leading "v", so "v1.2.0" is stored as "1.2.0"; check_release_comment compares
  // this text literally.
  release.version_text = std::string(text);

  auto notes = optional_string(manifest, "notes");
  if (!notes) return failure(notes.error());
  release.notes = std::move(*notes);
  auto pub_date_value = optional_string(manifest, "pub_date");
  if (!pub_date_value) return failure(pub_date_value.error());
  std::optional<std::string>& pub_date = *pub_date_value;
  if (pub_date && !is_rfc3339_date_time(*pub_date)) {
    return invalid("\"pub_date\" \"" + *pub_date + "\" is not an RFC 3339 date-time");
  }
  release.pub_date = std::move(pub_date);

  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return invalid("\"platforms\" is not an object");
    // Every entry must be well formed, not only the one this launcher uses.
    for (const auto& [key, value] : platforms->items()) {
      auto entry = entry_of(value, "platform entry \"" + key + "\"");
      if (!entry) return failure(entry.error());
    }
    // The caller's order is the preference: the first key with an entry wins, wherever it stands
    // in the manifest.
    for (std::string_view key : platform_keys) {
      auto it = platforms->find(key);
      if (it == platforms->end()) continue;
      auto entry = entry_of(*it, "platform entry \"" + std::string(key) + "\"");
      if (!entry) return failure(entry.error());
      release.url = std::move(entry->url);
      release.signature = std::move(entry->signature);
      release.platform_key = std::string(key);
      release.signed_platforms = {release.platform_key};
      return release;
    }
    std::string keys;
    for (std::string_view key : platform_keys) {
      keys += (keys.empty() ? "\"" : ", \"") + std::string(key) + "\"";
    }
    return invalid("\"platforms\" has no entry for " + keys);
  }
  auto entry = entry_of(manifest, "the manifest");
  if (!entry) return failure(entry.error());
  release.url = std::move(entry->url);
  release.signature = std::move(entry->signature);
  // A top-level entry does not say which platform it is for, so a signature for any key the caller
  // accepts will do. platform_key is left unset.
  release.signed_platforms.assign(platform_keys.begin(), platform_keys.end());
  return release;
}

std::string release_comment(std::string_view version, std::string_view platform_key) {
  std::string comment = "marrowkeeper ";
  comment.append(version).append(" ").append(platform_key);
  return comment;
}

Result<> check_release_comment(std::string_view comment, const Release& release) {
  std::vector<std::string_view> words;
  // Splits at single spaces, so two in a row yield an empty word, which is refused below. The
  // views point into `comment`.
  for (std::string_view rest = comment; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  }
  // The count is tested before words[0] is read, as an empty comment yields no words. Two words
  // pass here to get a more precise refusal further down.
  if (words.size() < 2 || words.size() > 3 || words[0] != "marrowkeeper" ||
      std::ranges::any_of(words, [](std::string_view word) { return word.empty(); })) {
    return failure("the signature does not name a release (\"" + std::string(comment) + "\")");
  }
  // Compared as text, not as versions: "v1.2.0" does not match "1.2.0".
  if (words[1] != release.version_text) {
    return failure("the signature names version " + std::string(words[1]) + ", not the offered " +
                   release.version_text);
  }
  // A signature that names no platform could be offered to any system.
  if (words.size() == 2) return failure("the signature names no platform");
  if (std::ranges::find(release.signed_platforms, words[2]) == release.signed_platforms.end()) {
    std::string allowed;
    for (const std::string& key : release.signed_platforms) {
      allowed += (allowed.empty() ? "" : " or ") + key;
    }
    // The list is empty when the caller gave no platform keys for a top-level entry; every
    // platform is then refused, with general wording.
    return failure("the signature names platform " + std::string(words[2]) + ", not " +
                   (allowed.empty() ? std::string("one of this launcher's") : allowed));
  }
  return {};
}

}  // namespace mk::updater
