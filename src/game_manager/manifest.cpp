/*
 * Fetches the server's game.json and decodes it into a RemoteGameJson. The token is normalised
 * first, then one GET collects the body through callbacks that can turn the answer down for its
 * status or its size, and only a body received without failure reaches the parser. A blank version
 * is refused after parsing, so the parser alone still accepts one.
 */
#include "game_manager/manifest.hpp"

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"

namespace mk::game {

Result<RemoteGameJson> parse_remote_manifest(std::string_view body) {
  Json document;
  try {
    document = Json::parse(body);
  } catch (const Json::exception& e) {
    // Malformed text, and numbers too large for a double ("1e999"), are the reader's to describe.
    return failure(std::string(e.what()));
  }
  // An array or a bare number is valid JSON too, so getting past the parser does not yet mean
  // there are fields to look up.
  if (!document.is_object()) {
    return failure(json_type_mismatch(document, "struct RemoteGameJson"));
  }
  RemoteGameJson manifest;
  auto version = document.find("version");
  if (version == document.end()) return failure("missing field `version`");
  if (!version->is_string()) return failure(json_type_mismatch(*version, "a string"));
  manifest.version = version->get<std::string>();
  // The flag may be left out and then stays false, but when present it must be a boolean: a null
  // is refused.
  if (auto clear = document.find("clearCache"); clear != document.end()) {
    if (!clear->is_boolean()) return failure(json_type_mismatch(*clear, "a boolean"));
    manifest.clear_cache = clear->get<bool>();
  }
  return manifest;
}

Result<RemoteGameJson> fetch_remote_manifest(const ApiConfig& api, std::string_view token) {
  auto trimmed = normalise_token(token);
  if (!trimmed) return failure(trimmed.error());

  std::string body;
  net::GetRequest request{
      .url = api.origin + std::string(kManifestPath),
      .token = *trimmed,
      .extra_ca_pem = api.extra_ca_pem,
      .response_timeout = api.manifest_timeout,
      .body_timeout = api.manifest_timeout,
      // A refused answer's body is not needed.
      .on_head = [](long status, auto) -> Result<> {
        if (status >= 200 && status <= 299) return {};
        return failure(refusal_text(static_cast<std::uint16_t>(status), "game.json"));
      },
      .on_data = [&](std::string_view block) -> Result<> {
        // Tested before appending, so the body held never passes 1048576 bytes; one of exactly
        // that size is accepted.
        if (body.size() + block.size() > kMaxGameJsonSize) {
          return failure("the answer is larger than " + std::to_string(kMaxGameJsonSize) +
                         " bytes");
        }
        body.append(block);
        return {};
      },
  };
  auto status = net::http_get(request);
  if (!status) {
    switch (status.error().stage) {
      // These two stages keep their text as it is; the later cases add whether fetching or content
      // went wrong.
      case net::GetFailure::Stage::client:
      case net::GetFailure::Stage::refused:
        return failure(status.error().text);
      case net::GetFailure::Stage::no_response:
        return failure("Failed to fetch game.json: " + status.error().text);
      case net::GetFailure::Stage::body:
      case net::GetFailure::Stage::sink:
        return failure("Invalid game.json: " + status.error().text);
    }
  }
  auto manifest = parse_remote_manifest(body);
  if (!manifest) return failure("Invalid game.json: " + manifest.error());
  // Trimming serves this test only; the version is returned with its blanks.
  if (trim_white_space(manifest->version).empty()) {
    return failure("game.json: version field is empty");
  }
  return manifest;
}

}  // namespace mk::game
