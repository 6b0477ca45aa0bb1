#pragma once

#include <span>

#include "shell/dispatcher.hpp"

namespace mk {

// The seven commands the page may call, fixed for the life of the program.
std::span<const shell::CommandEntry> command_table();

}  // namespace mk
