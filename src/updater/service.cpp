#include "updater/service.hpp"

#include "updater/check.hpp"

namespace mk::updater {

Service::Service(Settings settings, Version running,
                 std::span<const std::string_view> platform_keys,
                 std::function<Result<InstallTarget>()> target)
    : settings_(std::move(settings)),
      running_(std::move(running)),
      platform_keys_(platform_keys.begin(), platform_keys.end()),
      target_(std::move(target)) {}

Result<std::optional<Service::OfferSummary>> Service::check() {
  auto found = check_for_update(settings_, running_, platform_keys_);
  if (!found) return failure(found.error());
  const std::optional<Release>& offered = *found;
  if (!offered) return std::nullopt;
  const Release& release = *offered;
  std::int64_t rid = 0;
  {
    std::lock_guard lock(mutex_);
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
  return found->second;
}

Result<> Service::download(std::int64_t rid) {
  auto chosen = offer(rid);
  if (!chosen) return failure(chosen.error());
  auto downloaded = download_release(settings_, chosen->release);
  if (!downloaded) return failure(downloaded.error());
  auto kept = std::make_shared<DownloadedRelease>(std::move(*downloaded));
  std::lock_guard lock(mutex_);
  offers_[rid].downloaded = std::move(kept);
  return {};
}

Result<> Service::install(std::int64_t rid) {
  auto chosen = offer(rid);
  if (!chosen) return failure(chosen.error());
  if (!chosen->downloaded) return failure("the update has not been downloaded");
  auto target = target_();
  if (!target) return failure(target.error());
  std::lock_guard lock(install_mutex_);
  if (auto installed = install_release(*chosen->downloaded, *target); !installed) {
    return failure(installed.error());
  }
  // The temporary copy has served its purpose.
  std::lock_guard offers_lock(mutex_);
  offers_[rid].downloaded.reset();
  return {};
}

Result<> Service::download_and_install(std::int64_t rid) {
  auto chosen = offer(rid);
  if (!chosen) return failure(chosen.error());
  auto target = target_();
  if (!target) return failure(target.error());
  auto downloaded = download_release(settings_, chosen->release);
  if (!downloaded) return failure(downloaded.error());
  std::lock_guard lock(install_mutex_);
  if (auto installed = install_release(*downloaded, *target); !installed) {
    return failure(installed.error());
  }
  return {};
}

}  // namespace mk::updater
