/*
 * Runs the steps of an update by handle: check() files a found release under a new number,
 * download() attaches a verified copy to it, and install() puts that copy in place.
 * download_and_install() does both with a copy of its own that never enters the offer. mutex_
 * guards the offers and the handle counter, and is free during network and install work, which
 * uses the copy that offer() returns. install_mutex_ lets one install run at a time; where both
 * are needed it is taken first, and that order must stay to avoid a deadlock.
 */
#include "updater/service.hpp"

#include "base/log.hpp"
#include "updater/check.hpp"

namespace mk::updater {
namespace {

// Each step of an update, for the player's log.
constexpr std::string_view kLog = "updater";

}  // namespace

// The vector copies the views, not their characters, so the key texts must outlive the service, as
// the constants in manifest.hpp do.
Service::Service(Settings settings, Version running,
                 std::span<const std::string_view> platform_keys,
                 std::function<Result<InstallTarget>()> target)
    : settings_(std::move(settings)),
      running_(std::move(running)),
      platform_keys_(platform_keys.begin(), platform_keys.end()),
      target_(std::move(target)) {}

Result<std::optional<Service::OfferSummary>> Service::check() {
  auto found = check_for_update(settings_, running_, platform_keys_);
  if (!found) {
    logging::error(kLog, "check failed: " + found.error());
    return failure(found.error());
  }
  // Two layers: the Result tells whether the check worked, the optional whether it found anything.
  // "No update" is therefore a success.
  const std::optional<Release>& offered = *found;
  if (!offered) {
    logging::info(kLog, "check: no update for " + running_.to_string());
    return std::nullopt;
  }
  const Release& release = *offered;
  logging::info(kLog, "check: " + release.version_text + " offered to " + running_.to_string());
  std::int64_t rid = 0;
  {
    std::lock_guard lock(mutex_);
    // Handles count up from 1 and are not reused, so checking twice gives two separate offers even
    // for the same release.
    rid = next_rid_++;
    offers_.emplace(rid, Offer{.release = release, .downloaded = nullptr});
  }
  return OfferSummary{
      .rid = rid,
      .current_version = running_.to_string(),
      .version = release.version_text,
      .date = release.pub_date,
      .notes = release.notes,
  };
}

Result<Service::Offer> Service::offer(std::int64_t rid) {
  std::lock_guard lock(mutex_);
  auto found = offers_.find(rid);
  if (found == offers_.end()) return failure("no update offer with that handle");
  // The copy shares the downloaded release through its shared_ptr. An install in progress thus
  // keeps its file even if another thread replaces or resets the offer's pointer.
  return found->second;
}

Result<> Service::download(std::int64_t rid) {
  auto chosen = offer(rid);
  if (!chosen) return failure(chosen.error());
  const std::string& version = chosen->release.version_text;
  logging::info(kLog, "download of " + version + " started: " + chosen->release.url);
  auto downloaded = download_release(settings_, chosen->release);
  if (!downloaded) {
    logging::error(kLog, "download of " + version + " failed: " + downloaded.error());
    return failure(downloaded.error());
  }
  logging::info(kLog, "download of " + version + " verified");
  auto kept = std::make_shared<DownloadedRelease>(std::move(*downloaded));
  std::lock_guard lock(mutex_);
  // The entry is there, as offer() found it and no method erases offers. A repeated download
  // replaces the earlier copy, whose folder goes with its last holder.
  offers_[rid].downloaded = std::move(kept);
  return {};
}

Result<> Service::install(std::int64_t rid) {
  auto chosen = offer(rid);
  if (!chosen) return failure(chosen.error());
  if (!chosen->downloaded) return failure("the update has not been downloaded");
  const std::string& version = chosen->release.version_text;
  auto target = target_();
  if (!target) {
    logging::error(kLog, "install of " + version + " failed: " + target.error());
    return failure(target.error());
  }
  std::lock_guard lock(install_mutex_);
  logging::info(kLog, "install of " + version + " started");
  if (auto installed = install_release(*chosen->downloaded, *target); !installed) {
    logging::error(kLog, "install of " + version + " failed: " + installed.error());
    return failure(installed.error());
  }
  logging::info(kLog, "install of " + version + " done");
  // The temporary copy has served its purpose.
  std::lock_guard offers_lock(mutex_);
  // `chosen` still shares the copy, so this does not yet remove the folder. That happens when
  // `chosen` is destroyed on return, after both locks have been released, unless another call
  // still holds it.
  offers_[rid].downloaded.reset();
  return {};
}

Result<> Service::download_and_install(std::int64_t rid) {
  auto chosen = offer(rid);
  if (!chosen) return failure(chosen.error());
  const std::string& version = chosen->release.version_text;
  // Asking for the target first means that a failure here costs no download.
  auto target = target_();
  if (!target) {
    logging::error(kLog, "install of " + version + " failed: " + target.error());
    return failure(target.error());
  }
  logging::info(kLog, "download of " + version + " started: " + chosen->release.url);
  auto downloaded = download_release(settings_, chosen->release);
  if (!downloaded) {
    logging::error(kLog, "download of " + version + " failed: " + downloaded.error());
    return failure(downloaded.error());
  }
  logging::info(kLog, "download of " + version + " verified");
  // Taken only after the download, so that a slow transfer does not hold up another install.
  std::lock_guard lock(install_mutex_);
  logging::info(kLog, "install of " + version + " started");
  if (auto installed = install_release(*downloaded, *target); !installed) {
    logging::error(kLog, "install of " + version + " failed: " + installed.error());
    return failure(installed.error());
  }
  logging::info(kLog, "install of " + version + " done");
  return {};
}

}  // namespace mk::updater
