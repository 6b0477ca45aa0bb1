#include "app/updater_facility.hpp"

#include <string>

namespace mk {

Result<std::shared_ptr<updater::Service>> make_updater(
    const AppConfig& config, const game::ApiConfig& api,
    const Result<updater::InstallTarget>& target) {
  if (config.updater_endpoints.empty()) return failure("the updater has no endpoint configured");
  auto running = updater::parse_version(config.version);
  if (!running) return failure("the application's version: " + running.error());

  std::string endpoint = config.updater_endpoints.front();
  const std::string built_origin = game::ApiConfig::from_build().origin;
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
  return std::make_shared<updater::Service>(std::move(settings), std::move(*running), keys,
                                            std::move(find_target));
}

void add_updater_facility(shell::Host& host, const std::shared_ptr<updater::Service>& service) {
  host.add_facility(
      "updater", [&host, service](const shell::FacilityCall& call, const shell::ReplySlot& reply) {
        const std::string command(call.command);
        const Json args = call.args;
        std::function<shell::Outcome()> work;
        if (command == "check") {
          work = [service] { return service->check(); };
        } else if (command == "download") {
          work = [service, args] { return service->download(args); };
        } else if (command == "install") {
          work = [service, args] { return service->install(args); };
        } else if (command == "download_and_install") {
          work = [service, args] { return service->download_and_install(args); };
        } else {
          reply.fail(shell::not_provided_text(call.name));
          return;
        }
        host.run_in_background(reply, "The update " + command + " failed: ", std::move(work));
      });
}

}  // namespace mk
