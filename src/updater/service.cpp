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

Result<Json> Service::check() {
  auto found = check_for_update(settings_, running_, platform_keys_);
  if (!found) return failure(found.error());
  if (!found->has_value()) return Json(nullptr);
  const Release& release = found->value();
  std::int64_t rid = 0;
  {
    std::lock_guard lock(mutex_);
    rid = next_rid_++;
    offers_.emplace(rid, Offer{.release = release, .downloaded = nullptr});
  }
  return Json{
      {"rid", rid},
      {"currentVersion", running_.to_string()},
      {"version", release.version_text},
      {"date", release.pub_date ? Json(*release.pub_date) : Json(nullptr)},
      {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
  };
}

Result<Service::Offer> Service::offer(const Json& args, std::string_view command) {
  auto rid = args.is_object() ? args.find("rid") : args.end();
  if (rid == args.end() || !rid->is_number_integer()) {
    return failure("invalid args `rid` for command `" + std::string(command) +
                   "`: expected an integer");
  }
  std::lock_guard lock(mutex_);
  auto found = offers_.find(rid->get<std::int64_t>());
  if (found == offers_.end()) return failure("no update offer with that handle");
  return found->second;
}

Result<Json> Service::download(const Json& args) {
  auto chosen = offer(args, "download");
  if (!chosen) return failure(chosen.error());
  auto downloaded = download_release(settings_, chosen->release);
  if (!downloaded) return failure(downloaded.error());
  auto kept = std::make_shared<DownloadedRelease>(std::move(*downloaded));
  std::lock_guard lock(mutex_);
  offers_[args.at("rid").get<std::int64_t>()].downloaded = std::move(kept);
  return Json(nullptr);
}

Result<Json> Service::install(const Json& args) {
  auto chosen = offer(args, "install");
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
  offers_[args.at("rid").get<std::int64_t>()].downloaded.reset();
  return Json(nullptr);
}

Result<Json> Service::download_and_install(const Json& args) {
  auto chosen = offer(args, "download_and_install");
  if (!chosen) return failure(chosen.error());
  // Progress goes to the page only through a channel; it passes none.
  auto channel = args.find("onEvent");
  if (channel != args.end() && !channel->is_null()) {
    return failure(
        "invalid args `onEvent` for command `download_and_install`: progress channels are not "
        "supported, pass null");
  }
  auto target = target_();
  if (!target) return failure(target.error());
  auto downloaded = download_release(settings_, chosen->release);
  if (!downloaded) return failure(downloaded.error());
  std::lock_guard lock(install_mutex_);
  if (auto installed = install_release(*downloaded, *target); !installed) {
    return failure(installed.error());
  }
  return Json(nullptr);
}

}  // namespace mk::updater
