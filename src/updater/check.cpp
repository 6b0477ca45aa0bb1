/*
 * Judges an answer that has already been fetched, with no I/O of its own: the status first, then
 * the manifest, the version comparison last.
 */
#include "updater/check.hpp"

#include "base/result.hpp"

namespace mk::updater {

Result<std::optional<Release>> check_answer(const EndpointAnswer& answer, const Version& running,
                                            std::span<const std::string_view> platform_keys) {
  if (answer.status == 204) return std::nullopt;
  if (answer.status < 200 || answer.status > 299) {
    return failure("the release server answered HTTP " + std::to_string(answer.status));
  }
  auto release = parse_manifest(answer.body, platform_keys);
  if (!release) return failure(release.error());
  // Equal counts as not newer: 1.2.0 offered to 1.2.0 gives nothing.
  if (std::is_lteq(compare(release->version, running))) return std::nullopt;
  return std::move(*release);
}

}  // namespace mk::updater
