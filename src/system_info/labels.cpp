/*
 * Turns raw hardware names into short labels for display. Bytes pass through to_text first, which
 * replaces ill-formed UTF-8, and through shorten_label last, which cuts by characters. Between
 * them cpu_label trims and cleans a processor's brand and, when it mentions Intel, tries the rules
 * of intel_cpu_label. Words are handled as views into the text they were split from, so that text
 * has to outlive them; the labels themselves are new strings.
 */
#include "system_info/labels.hpp"

#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace mk::system_info {
namespace {

// Decodes the character at `pos` and moves past it; a byte that is not UTF-8
// counts as one character that is not white space.
char32_t next_char(std::string_view text, std::size_t& pos) {
  if (auto c = decode_utf8(text, pos)) return *c;
  ++pos;
  return 0xFFFD;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_white_space(next_char(text, pos))) {
      // A word is closed only if one was started, so leading or repeated white space yields no
      // empty words.
      if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string join(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Only `word` is lowered, so the target has to be lower case already: "Xeon" matches "xeon", but
// no word matches a target of "Xeon".
bool matches(std::string_view word, std::string_view lower_target) {
  if (word.size() != lower_target.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(word[i]) != lower_target[i]) return false;
  }
  return true;
}

// Case-sensitive on purpose: "Gen" closes generation words such as "14thGen".
bool ends_with_gen(std::string_view word) {
  return word.ends_with("Gen");
}

// One left-to-right pass, so that a removal never creates a match that is removed too.
std::string remove_all(std::string_view text, std::string_view piece) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const std::size_t found = text.find(piece, pos);
    out += text.substr(pos, found - pos);
    if (found == std::string_view::npos) return out;
    // Moves past the match; an empty `piece` would leave `pos` where it is and the loop would
    // never end.
    pos = found + piece.size();
  }
}

// Length of the ill-formed sequence at `pos`: the longest start of a
// well-formed sequence, or one byte.
std::size_t maximal_subpart(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  std::size_t length = 0;
  // The second byte's range narrows after four leads: E0 and F0 to shut out overlong forms, ED
  // surrogates, F4 values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  // The lead always counts, so the caller moves on by at least one byte. E2 82 41 gives 2 and
  // leaves 41 to be decoded next; ED A0 gives 1.
  std::size_t taken = 1;
  if (pos + taken < bytes.size()) {
    const auto second = static_cast<unsigned char>(bytes[pos + taken]);
    if (second < low || second > high) return taken;
    ++taken;
  }
  while (taken < length && pos + taken < bytes.size() &&
         (static_cast<unsigned char>(bytes[pos + taken]) & 0xC0) == 0x80) {
    ++taken;
  }
  return taken;
}

}  // namespace

std::string to_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Decoding works on a copy, so `pos` still marks the start of the sequence if it fails.
    std::size_t next = pos;
    if (decode_utf8(bytes, next)) {
      out += bytes.substr(pos, next - pos);
      pos = next;
    } else {
      out += "\uFFFD";
      pos += maximal_subpart(bytes, pos);
    }
  }
  return out;
}

std::string cpu_label(std::optional<std::string_view> brand) {
  std::string_view trimmed = brand ? trim_white_space(*brand) : std::string_view();
  if (trimmed.empty()) trimmed = "Unknown CPU";
  std::string label;
  if (ascii_lower(trimmed).contains("intel")) {
    // With no rule matching, the label stays empty and the cleaned name is used below: "Intel(R)
    // CPU @ 2.40GHz" ends as "Intel".
    if (auto intel = intel_cpu_label(clean_cpu_name(trimmed))) label = std::move(*intel);
  }
  if (label.empty()) label = clean_cpu_name(trimmed);
  // A brand made only of marks ("CPU", "@ 2.40GHz") cleans away to nothing.
  return label.empty() ? "Unknown" : label;
}

std::string clean_cpu_name(std::string_view text) {
  std::string name(text.substr(0, text.find('@')));
  // Marks go wherever they stand, even inside a word, and leave no space: "Core(TM)2" becomes
  // "Core2".
  for (std::string_view mark : {"(R)", "(TM)", "CPU"}) name = remove_all(name, mark);
  return join(split_white_space(name));
}

std::optional<std::string> intel_cpu_label(std::string_view cleaned) {
  const std::vector<std::string_view> words = split_white_space(cleaned);
  auto first = [&](auto&& predicate) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (predicate(words[i])) return i;
    }
    // The size stands for "not found", which each rule below tests for.
    return words.size();
  };

  // "Intel Core Ultra 7 155H": the tier and the model number, at most two words.
  if (std::size_t u = first([](std::string_view w) { return matches(w, "ultra"); });
      u < words.size()) {
    std::vector<std::string_view> parts{words[u]};
    for (std::size_t i = u + 1; i < words.size() && i <= u + 2; ++i) {
      const std::string_view w = words[i];
      if (matches(w, "intel") || matches(w, "core") || matches(w, "gen") || ends_with_gen(w)) break;
      parts.push_back(w);
    }
    // "Ultra" with no usable word after it is not enough, and the later rules get their turn.
    if (parts.size() >= 2) return "Intel Core " + join(parts);
  }

  if (std::size_t i = first([](std::string_view w) {
        const std::string lower = ascii_lower(w);
        return lower.starts_with("i3-") || lower.starts_with("i5-") || lower.starts_with("i7-") ||
               lower.starts_with("i9-");
      });
      i < words.size()) {
    // Only this word is kept, in its own case: "11th Gen Intel Core i7-1165G7" gives "Intel Core
    // i7-1165G7".
    return "Intel Core " + std::string(words[i]);
  }

  if (std::size_t x = first([](std::string_view w) { return matches(w, "xeon"); });
      x < words.size()) {
    std::vector<std::string_view> parts;
    for (std::size_t i = x + 1; i < words.size() && parts.size() < 3; ++i) {
      const std::string_view w = words[i];
      // Skipped words do not use up the limit of three, whereas a generation word ends the name.
      if (matches(w, "intel") || matches(w, "cpu")) continue;
      if (matches(w, "gen") || ends_with_gen(w)) break;
      parts.push_back(w);
    }
    if (!parts.empty()) return "Intel Xeon " + join(parts);
  }

  for (std::string_view family : {"Pentium", "Celeron"}) {
    const std::string lower = ascii_lower(family);
    std::size_t f = first([&](std::string_view w) { return matches(w, lower); });
    // A missing family gives f = words.size(), so this one test turns down both that and a family
    // name with no word after it.
    if (f + 1 < words.size())
      return "Intel " + std::string(family) + " " + std::string(words[f + 1]);
  }

  // Last resort: whatever is left without the maker and generation words. "Intel Core2 Duo E8400"
  // gives "Core2 Duo E8400", but an ordinal standing alone, as in "13th Gen", stays.
  std::vector<std::string_view> rest;
  for (std::string_view w : words) {
    if (!ends_with_gen(w) && !matches(w, "intel") && !matches(w, "gen")) rest.push_back(w);
  }
  if (rest.empty()) return std::nullopt;
  return join(rest);
}

std::string shorten_label(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::size_t pos = 0;
  std::size_t count = 0;
  std::size_t cut = 0;
  while (pos < trimmed.size()) {
    next_char(trimmed, pos);
    ++count;
    // Remembers the end of character 47, leaving room for the ellipsis as the 48th. The cut waits
    // for a 49th character, so a text of exactly 48 comes back whole.
    if (count == kLabelLength - 1) cut = pos;
    if (count > kLabelLength) return std::string(trimmed.substr(0, cut)) + "\u2026";
  }
  return std::string(trimmed);
}

}  // namespace mk::system_info
