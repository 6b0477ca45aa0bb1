/*
 * Reads and sets environment variables, and derives the per-user data folder from them. Reads
 * share one getenv wrapper that tells unset from empty, and text that is not valid UTF-8 is
 * withheld.
 */
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace mk::platform {
namespace {

// The view points into the process environment, which a later setenv may change, so callers copy
// it before returning.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto value = variable("LOCALAPPDATA")) {
    // Invalid UTF-8 here ends the search; the XDG and HOME fallbacks are tried only when
    // LOCALAPPDATA is unset.
    if (!is_valid_utf8(*value)) return std::nullopt;
    return std::filesystem::path(*value);
  }
  if (auto xdg = variable("XDG_DATA_HOME"); xdg && !xdg->empty() && is_valid_utf8(*xdg)) {
    return std::filesystem::path(*xdg);
  }
  if (auto home = variable("HOME"); home && !home->empty() && is_valid_utf8(*home)) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::string> environment_variable(const std::string& name) {
  auto value = variable(name.c_str());
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return std::string(*value);
}

Result<> set_environment_variable(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return failure(os_error_text(std::error_code(errno, std::generic_category())));
  }
  return {};
}

}  // namespace mk::platform
