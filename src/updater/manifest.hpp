#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "updater/version.hpp"

namespace mk::updater {

// The platform keys a release manifest is searched for, best first.
inline constexpr std::string_view kWindowsPlatformKeys[] = {"windows-x86_64-nsis",
                                                            "windows-x86_64"};
inline constexpr std::string_view kLinuxPlatformKeys[] = {"linux-x86_64-zip", "linux-x86_64"};

// What a release manifest offers this platform.
struct Release {
  Version version;
  std::string version_text;  // as the manifest wrote it, leading "v"s removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;     // Base64 of a minisign signature file
  std::string platform_key;  // the entry used; empty for the top-level "url" and "signature"
  // The platform keys its signature may name: the entry's, or for the top-level form
  // those of the running build's family.
  std::vector<std::string> signed_platforms;
};

// Every release's signature names the release in its trusted comment:
// "marrowkeeper VERSION PLATFORM-KEY". The release scripts write it with this form; the
// updater reads it back.
std::string release_comment(std::string_view version, std::string_view platform_key);

// Whether a signature's (already authenticated) trusted comment names the offered release:
// exactly its version, and a platform key it may have (the manifest entry's, or one of
// the running build's family for the top-level form). Without this, an old release,
// validly signed, could be offered under a newer version, or another system's release
// offered to this one.
[[nodiscard]] Result<> check_release_comment(std::string_view comment, const Release& release);

// Reads a release manifest and picks the entry of the first platform key present.
// Any break of the manifest's rules, even in a member the launcher never shows,
// makes the whole manifest invalid.
[[nodiscard]] Result<Release> parse_manifest(std::string_view body,
                                             std::span<const std::string_view> platform_keys);

// An RFC 3339 date-time ("2026-12-15T20:33:42Z", "…T20:33:42.5+01:00").
[[nodiscard]] bool is_rfc3339_date_time(std::string_view text);

}  // namespace mk::updater
