#pragma once

#include <vector>

#include "app/settings.hpp"
#include "shell/dispatcher.hpp"

namespace mk {

// The seven commands the page may call. The bodies read `settings`, which must
// outlive the table.
std::vector<shell::CommandEntry> command_table(const AppSettings& settings);

}  // namespace mk
