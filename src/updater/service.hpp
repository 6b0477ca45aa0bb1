#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "updater/fetch.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/update.hpp"
#include "updater/version.hpp"

namespace mk::updater {

// The page's side of the self-update: a check answers an offer with a handle
// ("rid"); the later steps name the offer by that handle. Offers live as long
// as this object (one start-up); nothing is kept on disk. Every method may run
// on a worker thread, several at once.
class Service {
 public:
  // `target` is asked for the launcher's folder when an install needs it.
  Service(Settings settings, Version running, std::span<const std::string_view> platform_keys,
          std::function<Result<InstallTarget>()> target);

  // null when there is no update, else {rid, currentVersion, version, date, body}.
  [[nodiscard]] Result<Json> check();
  // {rid}: fetches and verifies the offered release and keeps it for "install".
  [[nodiscard]] Result<Json> download(const Json& args);
  // {rid}: installs the release "download" fetched for that offer.
  [[nodiscard]] Result<Json> install(const Json& args);
  // {rid, onEvent}: both steps; the page passes no progress channel (onEvent null).
  [[nodiscard]] Result<Json> download_and_install(const Json& args);

 private:
  struct Offer {
    Release release;
    std::shared_ptr<DownloadedRelease> downloaded;
  };
  [[nodiscard]] Result<Offer> offer(const Json& args, std::string_view command);

  Settings settings_;
  Version running_;
  std::vector<std::string_view> platform_keys_;
  std::function<Result<InstallTarget>()> target_;
  std::mutex mutex_;
  std::map<std::int64_t, Offer> offers_;
  std::int64_t next_rid_ = 1;
  // One install at a time: a second waits rather than racing the folder exchange.
  std::mutex install_mutex_;
};

}  // namespace mk::updater
