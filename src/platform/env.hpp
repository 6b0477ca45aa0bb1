#pragma once

#include <filesystem>
#include <optional>

namespace mk::platform {

// The per-user local application-data folder: "LOCALAPPDATA" on Windows. On
// other systems that variable still wins when set, then the platform's per-user
// data folder stands in. None when it cannot be had or is not valid Unicode.
std::optional<std::filesystem::path> local_app_data();

}  // namespace mk::platform
