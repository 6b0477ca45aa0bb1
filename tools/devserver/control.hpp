#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "base/json.hpp"
#include "base/result.hpp"
#include "reply.hpp"
#include "store.hpp"

namespace mk::devserver {

// What a test asked of one path: a forced answer, a delay before the answer's
// headers, and how the body travels.
struct EndpointRule {
  std::optional<int> status;
  std::optional<std::string> body;
  std::chrono::milliseconds delay{0};
  Shape shape;

  bool forces_answer() const { return status || body; }
};

// The launcher release offered at launcher.json.
struct Release {
  std::string manifest;
  // The installer file served by this server, and the path it is served under.
  std::optional<std::filesystem::path> installer;
  std::string installer_path;
};

// What the server hands out when no test has steered it: from the command line.
struct Defaults {
  std::string game_version;
  bool clear_cache = false;
  std::filesystem::path archive;
  Json release;  // the /__control/release form, or null
};

inline constexpr const char* kInstallerPrefix = "/api/launcher/files/";

// The steerable state of the server and the /__control endpoints that steer it.
// Thread-safe.
class Control {
 public:
  Control(Defaults defaults, Store& store);

  // The origin this server answers on; release manifests name installer URLs under it.
  void set_origin(std::string origin);
  // Everything back to the command line's defaults, counters zeroed.
  Result<> reset();

  void count(const std::string& path);
  std::optional<EndpointRule> rule(const std::string& path) const;

  Reply game_manifest() const;
  std::filesystem::path archive() const;
  std::optional<Release> release() const;
  bool needs_refresh() const;

  // One request under /__control.
  Reply handle(const httplib::Request& request);

 private:
  Result<std::optional<Release>> make_release(const Json& settings) const;
  Result<> set_endpoint(const Json& settings);
  Result<> set_manifest(const Json& settings);
  Result<> set_archive(const Json& settings);
  Result<> set_session(const Json& settings);
  Result<> set_release(const Json& settings);

  const Defaults defaults_;
  Store& store_;
  mutable std::mutex mutex_;
  std::string origin_;
  std::map<std::string, EndpointRule> rules_;
  std::optional<std::string> manifest_;  // game.json body, verbatim
  std::optional<std::filesystem::path> archive_;
  std::optional<Release> release_;
  bool needs_refresh_ = false;
  std::map<std::string, std::uint64_t> counts_;
};

}  // namespace mk::devserver
