#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace mk::platform {

// The per-user local application-data folder: "LOCALAPPDATA" on Windows. On
// other systems that variable still wins when set, then the platform's per-user
// data folder stands in. None when it cannot be had or is not valid Unicode.
std::optional<std::filesystem::path> local_app_data();

// A variable of this process's environment as UTF-8; none when it is not set or is not
// valid Unicode.
std::optional<std::string> environment_variable(const std::string& name);

// Sets a variable of this process's environment (UTF-8), which programs it starts inherit.
[[nodiscard]] Result<> set_environment_variable(const std::string& name, const std::string& value);

}  // namespace mk::platform
