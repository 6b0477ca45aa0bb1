#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace mk::platform {

// The operating system's text for an error, as the player reads it.
std::string os_error_text(const std::error_code& error);

// Deletes a folder and everything below it. Links (and, on Windows, junctions)
// met on the way are removed as links; their targets are never entered.
std::expected<void, std::string> remove_tree(const std::filesystem::path& folder);

}  // namespace mk::platform
