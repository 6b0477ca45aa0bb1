#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/check.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace mk::updater {

// A manifest is small; a larger body is refused rather than held in memory.
inline constexpr std::size_t kMaxManifestSize = std::size_t{1} << 20;
// A launcher release is tens of megabytes; a larger file is refused rather than written
// (Settings::max_release_size).
inline constexpr std::uint64_t kMaxReleaseSize = std::uint64_t{256} << 20;

// Where the updater looks and how it trusts what it finds; the configuration's values.
struct Settings {
  std::string endpoint;      // HTTPS address of the release manifest
  std::string pubkey;        // Base64 of the minisign public-key file
  std::string extra_ca_pem;  // a CA trusted beside the system's (dev builds)
  // A silent server is given up on after these waits; a slow but moving download is not.
  std::chrono::milliseconds response_timeout{30'000};
  std::chrono::milliseconds stall_timeout{60'000};
  std::uint64_t max_release_size = kMaxReleaseSize;
};

// GETs the endpoint (Accept: application/json). Fails only when no complete
// answer arrived; the status is the caller's to judge.
[[nodiscard]] Result<EndpointAnswer> fetch_manifest(const Settings& settings);

// fetch_manifest, then check_answer.
[[nodiscard]] Result<std::optional<Release>> check_for_update(
    const Settings& settings, const Version& running,
    std::span<const std::string_view> platform_keys);

// Bytes received so far and the announced total, if any.
using Progress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// GETs the release's file (Accept: application/octet-stream) into `file`, checking
// the signature against the update key as the bytes arrive. Before anything is
// fetched, the signature must be ours and name the offered release (its trusted
// comment); the file may be at most kMaxReleaseSize. The file exists afterwards only
// when the signature matched, and its hash is returned; on any failure it is removed.
[[nodiscard]] Result<Hasher::Hash> download_verified(const Settings& settings,
                                                     const Release& release,
                                                     const std::filesystem::path& file,
                                                     const Progress& progress = {});

}  // namespace mk::updater
