/*
 * Connects the page's updater calls to the update service. At start make_updater checks the
 * configuration and builds the service, and add_updater_facility then registers a handler that
 * shares ownership of it. For each call the handler first has updater_work check the command and
 * arguments, replying at once with a refusal; accepted work goes to a background thread, and its
 * outcome becomes the reply.
 */
#include "app/updater_facility.hpp"

#include <string>

namespace mk {

Result<std::shared_ptr<updater::Service>> make_updater(
    const AppConfig& config, const game::ApiConfig& api,
    const Result<updater::InstallTarget>& target) {
  if (config.updater_endpoints.empty()) return failure("the updater has no endpoint configured");
  auto running = updater::parse_version(config.version);
  if (!running) return failure("the application's version: " + running.error());

  // Only the first configured endpoint is used; further ones are ignored.
  std::string endpoint = config.updater_endpoints.front();
  const std::string built_origin = game::ApiConfig::from_build().origin;
  // Swaps the origin and keeps the rest: with a built origin of 20 characters, everything from
  // index 20 on is appended to the new one. An endpoint that does not start with the built origin
  // stays as configured.
  if (api.origin != built_origin && endpoint.starts_with(built_origin)) {
    endpoint = api.origin + endpoint.substr(built_origin.size());
  }
  updater::Settings settings{
      .endpoint = std::move(endpoint),
      .pubkey = config.updater_pubkey,
      .extra_ca_pem = api.extra_ca_pem,
  };
#ifdef _WIN32
  const std::span<const std::string_view> keys = updater::kWindowsPlatformKeys;
#else
  const std::span<const std::string_view> keys = updater::kLinuxPlatformKeys;
#endif
  // The folder was found once, at start: a restart after an install must start the
  // executable the folder now holds, not the one this process was loaded from.
  std::function<Result<updater::InstallTarget>()> find_target =
      [target]() -> Result<updater::InstallTarget> { return target; };
  // A failed target does not stop the service from being made: the failure is kept in find_target
  // and comes out when that is called.
  return std::make_shared<updater::Service>(std::move(settings), std::move(*running), keys,
                                            std::move(find_target));
}

namespace {

// No offer gives JSON null, which is a successful answer; a failed check is reported separately by
// the caller. In an offer, "date" and "body" are present even when unknown, as null.
Json offer_json(const std::optional<updater::Service::OfferSummary>& offer) {
  if (!offer) return nullptr;
  return Json{
      {"rid", offer->rid},
      {"currentVersion", offer->current_version},
      {"version", offer->version},
      {"date", offer->date ? Json(*offer->date) : Json(nullptr)},
      {"body", offer->notes ? Json(*offer->notes) : Json(nullptr)},
  };
}

// The step a call asks for, its arguments already checked, or the refusal.
Result<std::function<shell::Outcome()>> updater_work(
    const std::shared_ptr<updater::Service>& service, const shell::FacilityCall& call) {
  using Step = Result<> (updater::Service::*)(std::int64_t);
  const std::string_view command = call.command;
  if (command == "check") {
    return [service]() -> shell::Outcome {
      auto offer = service->check();
      if (!offer) return failure(offer.error());
      return offer_json(*offer);
    };
  }
  // The three remaining commands share one signature, so a member pointer selects among them; if
  // it is still null, the command is unknown and is refused before its arguments are looked at.
  Step step = nullptr;
  if (command == "download") step = &updater::Service::download;
  if (command == "install") step = &updater::Service::install;
  if (command == "download_and_install") step = &updater::Service::download_and_install;
  if (step == nullptr) return failure(shell::not_provided_text(call.name));
  auto rid = call.args.integer("rid");
  if (!rid) return failure(rid.error());
  // Progress would reach the page only through a channel; it passes none.
  if (command == "download_and_install") {
    if (auto none = call.args.absent("onEvent", "progress channels are not supported, pass null");
        !none) {
      return failure(none.error());
    }
  }
  // Holds copies of the service pointer, the step and the number, and nothing of the call, because
  // it runs after the handler has returned.
  return [service, step, rid = *rid]() -> shell::Outcome {
    if (auto done = ((*service).*step)(rid); !done) return failure(done.error());
    return Json(nullptr);
  };
}

}  // namespace

void add_updater_facility(shell::Host& host, const std::shared_ptr<updater::Service>& service) {
  // The handler keeps a plain reference to the host, so the host must outlive it; the service is
  // kept alive by the shared pointer.
  host.add_facility(
      "updater", [&host, service](const shell::FacilityCall& call, const shell::ReplySlot& reply) {
        auto work = updater_work(service, call);
        if (!work) {
          reply.fail(work.error());
          return;
        }
        host.run_in_background(
            reply, "The update " + std::string(call.command) + " failed: ", std::move(*work));
      });
}

}  // namespace mk
