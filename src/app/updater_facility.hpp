#pragma once

#include <memory>

#include "app/app_config.hpp"
#include "base/result.hpp"
#include "game_manager/api.hpp"
#include "shell/host.hpp"
#include "updater/service.hpp"

namespace mk {

// The updater as this build configures it. The endpoint follows `api` when its
// origin differs from the build's (mk-invoke --api-origin). `target` is the
// running launcher's folder, found once at start (updater::running_install_target).
[[nodiscard]] Result<std::shared_ptr<updater::Service>> make_updater(
    const AppConfig& config, const game::ApiConfig& api,
    const Result<updater::InstallTarget>& target);

// Takes over "plugin:updater|…": check, download, install, download_and_install,
// each on one of the host's blocking-work threads so the window stays responsive.
void add_updater_facility(shell::Host& host, const std::shared_ptr<updater::Service>& service);

}  // namespace mk
