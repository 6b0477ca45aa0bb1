#pragma once

#include <expected>
#include <string>

#include "updater/fetch.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"

namespace mk::updater {

// The launcher that is running: its folder and its executable's name.
[[nodiscard]] std::expected<InstallTarget, std::string> running_install_target();

// Download and install of an offered ZIP release: the file is fetched into a
// private temporary folder and checked against its signature as it arrives;
// only a verified ZIP is unpacked and takes the launcher's place (install_zip).
// The temporary folder is removed whatever happens.
[[nodiscard]] std::expected<void, std::string> download_and_install(const Settings& settings,
                                                                    const Release& release,
                                                                    const InstallTarget& target,
                                                                    const Progress& progress = {});

}  // namespace mk::updater
