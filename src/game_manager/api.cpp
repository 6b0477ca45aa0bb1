/*
 * Takes the API settings from build constants, checks tokens and words refusals, so that a blank
 * token and a 401 give the same text.
 */
#include "game_manager/api.hpp"

#include "base/result.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"

namespace mk::game {

ApiConfig ApiConfig::from_build() {
  return ApiConfig{.origin = build::kApiOrigin, .extra_ca_pem = build::kExtraCaPem};
}

Result<std::string> normalise_token(std::string_view token) {
  std::string_view trimmed = trim_white_space(token);
  if (trimmed.empty()) return failure(std::string(kInvalidSession));
  return std::string(trimmed);
}

std::string refusal_text(std::uint16_t status, std::string_view context) {
  if (status == 401) return std::string(kInvalidSession);
  // A 404 in the context "Download" reads "Download: HTTP 404".
  return std::string(context) + ": HTTP " + std::to_string(status);
}

}  // namespace mk::game
