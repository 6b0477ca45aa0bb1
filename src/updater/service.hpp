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

  // What a check offers; `rid` names the offer in the later steps.
  struct OfferSummary {
    std::int64_t rid = 0;
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
  };

  // Nothing when there is no update.
  [[nodiscard]] Result<std::optional<OfferSummary>> check();
  // Fetches and verifies the offered release and keeps it for install().
  [[nodiscard]] Result<> download(std::int64_t rid);
  // Installs the release download() fetched for that offer.
  [[nodiscard]] Result<> install(std::int64_t rid);
  // Both steps.
  [[nodiscard]] Result<> download_and_install(std::int64_t rid);

 private:
  struct Offer {
    Release release;
    std::shared_ptr<DownloadedRelease> downloaded;
  };
  [[nodiscard]] Result<Offer> offer(std::int64_t rid);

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
