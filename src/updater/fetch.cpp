/*
 * Makes the updater's two HTTP requests, each body passing through a callback that enforces a size
 * limit before it keeps a block. The manifest is gathered in memory and handed to check_answer.
 * The release is written to disk while a Verifier is fed the same blocks, so its signature is
 * judged only after the last byte. Until then the file exists unverified, and a failed transfer or
 * signature deletes it.
 */
#include "updater/fetch.hpp"

#include <optional>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "platform/fs.hpp"
#include "updater/minisign.hpp"

namespace mk::updater {
namespace {

// The stage decides whether `what` is put in front: a no_response failure of "The update check"
// reads "The update check failed: ...", while the first three stages pass their text on unchanged.
std::string failure_text(std::string_view what, const net::GetFailure& failure) {
  switch (failure.stage) {
    case net::GetFailure::Stage::client:
    case net::GetFailure::Stage::refused:
    case net::GetFailure::Stage::sink:
      return failure.text;
    case net::GetFailure::Stage::no_response:
      return std::string(what) + " failed: " + failure.text;
    case net::GetFailure::Stage::body:
      return std::string(what) + " broke off: " + failure.text;
  }
  return failure.text;
}

std::string too_large(std::uint64_t limit) {
  return "the release is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

Result<EndpointAnswer> fetch_manifest(const Settings& settings) {
  EndpointAnswer answer;
  net::GetRequest request{
      .url = settings.endpoint,
      .token = {},
      .extra_ca_pem = settings.extra_ca_pem,
      .response_timeout = settings.response_timeout,
      .body_timeout = settings.stall_timeout,
      .body_timeout_per_read = true,
      .buffer_size = 16'384,
      .on_head = {},
      .on_data = [&](std::string_view block) -> Result<> {
        // Tested before the append, so the body never grows past the limit; exactly 1,048,576
        // bytes still pass.
        if (answer.body.size() + block.size() > kMaxManifestSize) {
          return failure("the release manifest is larger than " + std::to_string(kMaxManifestSize) +
                         " bytes");
        }
        answer.body.append(block);
        return {};
      },
      .accept = "application/json",
  };
  auto status = net::http_get(request);
  if (!status) return failure(failure_text("The update check", status.error()));
  answer.status = *status;
  return answer;
}

Result<std::optional<Release>> check_for_update(const Settings& settings, const Version& running,
                                                std::span<const std::string_view> platform_keys) {
  auto answer = fetch_manifest(settings);
  if (!answer) return failure(answer.error());
  return check_answer(*answer, running, platform_keys);
}

Result<Hasher::Hash> download_verified(const Settings& settings, const Release& release,
                                       const std::filesystem::path& file,
                                       const Progress& progress) {
  // Nothing is fetched for a release that could never be verified.
  auto key = parse_public_key(settings.pubkey);
  if (!key) return failure(key.error());
  auto signature = parse_signature(release.signature);
  if (!signature) return failure(signature.error());
  auto comment = signed_comment(*key, *signature);
  if (!comment) return failure("the release was refused: " + comment.error());
  if (auto named = check_release_comment(*comment, release); !named) {
    return failure("the release was refused: " + named.error());
  }
  if (!release.url.starts_with("https://")) {
    return failure("the release address \"" + release.url + "\" does not use HTTPS");
  }

  // Both callbacks capture these locals by reference, so they must outlive http_get. `out` stays
  // empty until on_head has accepted the answer.
  Verifier verifier(*key, *signature);
  std::optional<platform::OutputFile> out;
  std::optional<std::uint64_t> total;
  std::uint64_t done = 0;
  net::GetRequest request{
      .url = release.url,
      .token = {},
      .extra_ca_pem = settings.extra_ca_pem,
      .response_timeout = settings.response_timeout,
      .body_timeout = settings.stall_timeout,
      .body_timeout_per_read = true,
      .buffer_size = 65'536,
      .on_head = [&](long status, std::optional<std::uint64_t> length) -> Result<> {
        // Refusing here keeps the body of an error answer out of the file and the verifier.
        if (status < 200 || status > 299) {
          return failure("the release download answered HTTP " + std::to_string(status));
        }
        // An announced length allows an early refusal, but it may be absent; on_data therefore
        // counts what really arrives.
        if (length && *length > settings.max_release_size) {
          return failure(too_large(settings.max_release_size));
        }
        auto created = platform::OutputFile::create(file);
        if (!created) return failure(created.error());
        out.emplace(std::move(*created));
        total = length;
        return {};
      },
      .on_data = [&](std::string_view block) -> Result<> {
        if (done + block.size() > settings.max_release_size) {
          return failure(too_large(settings.max_release_size));
        }
        // The verifier must see exactly the bytes written, in the same order, or its verdict would
        // not describe the file.
        verifier.update(block);
        if (auto written = out->write_all(block.data(), block.size()); !written) return written;
        done += block.size();
        if (progress) progress(done, total);
        return {};
      },
      .accept = "application/octet-stream",
  };
  auto status = net::http_get(request);
  // The output is released before the removal because Windows may refuse to delete an open file. A
  // removal error is ignored so that the caller gets the original reason.
  auto discard = [&](std::string text) -> Result<Hasher::Hash> {
    out.reset();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return failure(std::move(text));
  };
  if (!status) return discard(failure_text("The release download", status.error()));
  // A status without an open output means on_head never accepted an answer, so there is nothing to
  // close.
  if (!out) return discard("the release download got no answer");
  // Closing comes before the verdict, as a write error may show only here.
  if (auto closed = out->close(); !closed) return discard(closed.error());
  auto verified = verifier.finish();
  if (!verified) return discard("the release was refused: " + verified.error());
  return *verified;
}

}  // namespace mk::updater
