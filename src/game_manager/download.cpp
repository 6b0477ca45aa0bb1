#include "game_manager/download.hpp"

#include <chrono>
#include <optional>

#include "game_manager/http_client.hpp"
#include "game_manager/layout.hpp"
#include "platform/fs.hpp"

namespace mk::game {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kReportInterval{250};
constexpr std::size_t kBufferSize = 65'536;

}  // namespace

std::expected<void, std::string> download_game(const ApiConfig& api, shell::EventFacility& events,
                                               std::string_view token) {
  auto trimmed = normalise_token(token);
  if (!trimmed) return std::unexpected(trimmed.error());
  auto folder = install_dir();
  if (!folder) return std::unexpected(folder.error());
  const fs::path partial = *folder / kPartialArchiveName;
  const fs::path archive = *folder / kArchiveName;

  (void)platform::remove_file(partial);  // a leftover of an earlier attempt, if any
  if (auto sent = emit_game_phase(events, "downloading"); !sent) return sent;

  std::optional<platform::OutputFile> file;
  std::optional<std::string> refused;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  Clock::time_point last_report;

  GetRequest request{
      .url = api.origin + std::string(kDownloadPath),
      .token = *trimmed,
      .extra_ca_pem = api.extra_ca_pem,
      .response_timeout = api.download_timeout,
      .body_timeout = api.download_timeout,
      .body_timeout_per_read = true,
      .buffer_size = kBufferSize,
      .on_head =
          [&](long status, std::optional<std::uint64_t> length) {
            if (status < 200 || status > 299) {
              refused = refusal_text(static_cast<std::uint16_t>(status), "Download");
              return false;
            }
            total = length.value_or(0);
            auto created = platform::OutputFile::create(partial);
            if (!created) {
              refused = created.error();
              return false;
            }
            file.emplace(std::move(*created));
            // The first block is reported at once.
            const auto now = Clock::now();
            last_report = now.time_since_epoch() >= kReportInterval ? now - kReportInterval : now;
            return true;
          },
      .on_data = [&](std::string_view block) -> std::expected<void, std::string> {
        if (auto written = file->write_all(block.data(), block.size()); !written) return written;
        done += block.size();
        const auto now = Clock::now();
        if (now - last_report >= kReportInterval) {
          if (auto sent = emit_download_progress(events, done, total); !sent) return sent;
          last_report = now;
        }
        return {};
      },
  };

  auto status = http_get(request);
  if (!status) {
    const GetFailure& failure = status.error();
    switch (failure.stage) {
      case GetFailure::Stage::client:
      case GetFailure::Stage::sink:
        return std::unexpected(failure.text);
      case GetFailure::Stage::no_response:
        return std::unexpected("Download failed : " + failure.text);
      case GetFailure::Stage::body:
        return std::unexpected("Read stream : " + failure.text);
    }
  }
  if (refused) {
    // Refused by the server, or the temporary file could not be made.
    if (*status < 200 || *status > 299) (void)emit_game_phase(events, "error");
    return std::unexpected(*refused);
  }
  if (!file) return std::unexpected(std::string("Download failed : no answer from the server"));

  if (auto sent = emit_download_progress(events, done, total); !sent) return sent;
  if (auto closed = file->close(); !closed) return closed;

  std::error_code error;
  if (fs::exists(fs::symlink_status(archive, error))) {
    if (auto removed = platform::remove_file(archive); !removed) return removed;
  }
  fs::rename(partial, archive, error);
  if (error) return std::unexpected(platform::os_error_text(error));
  return {};
}

}  // namespace mk::game
