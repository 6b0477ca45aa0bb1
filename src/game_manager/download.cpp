/*
 * Fetches the game archive over HTTP into a partial file and renames it once it is complete.
 * net::http_get drives the work through two callbacks: on_head checks the status, notes the total
 * and creates the file; on_data writes each block, counts its bytes and sends progress. They share
 * the file, the counts and the time of the last report with download_game by reference, and
 * on_data needs the file on_head made. A failed request is turned into text according to the stage
 * it reached.
 */
#include "game_manager/download.hpp"

#include <chrono>
#include <optional>

#include "game_manager/layout.hpp"
#include "game_manager/phase.hpp"
#include "net/http_client.hpp"
#include "platform/fs.hpp"

namespace mk::game {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kReportInterval{250};
constexpr std::size_t kBufferSize = 65'536;

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

std::uint8_t download_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  // Wide enough that done × 100 never wraps, however large the archive.
  __extension__ using Wide = unsigned __int128;
  // One byte of three gives 100 / 3 = 33, and 999 of 1000 gives 99, so 100 appears only once
  // `done` reaches `total`.
  const Wide percent = static_cast<Wide>(done) * 100 / total;
  return static_cast<std::uint8_t>(percent);
}

Result<> emit_download_progress(EventSink& events, std::uint64_t done, std::uint64_t total) {
  Json payload;
  payload["percent"] = download_percent(done, total);
  payload["bytesDone"] = done;
  payload["bytesTotal"] = total;
  return events.send("game-download-progress", payload);
}

Result<> download_game(const ApiConfig& api, EventSink& events, std::string_view token) {
  auto trimmed = normalise_token(token);
  if (!trimmed) return failure(trimmed.error());
  auto folder = install_dir();
  if (!folder) return failure(folder.error());
  const fs::path partial = *folder / kPartialArchiveName;
  const fs::path archive = *folder / kArchiveName;

  (void)clear_own_name(partial);  // a leftover of an earlier attempt, if any
  if (auto sent = emit_game_phase(events, "downloading"); !sent) return sent;

  std::optional<platform::OutputFile> file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  Clock::time_point last_report;

  net::GetRequest request{
      .url = api.origin + std::string(kDownloadPath),
      .token = *trimmed,
      .extra_ca_pem = api.extra_ca_pem,
      .response_timeout = api.download_timeout,
      .body_timeout = api.download_timeout,
      .body_timeout_per_read = true,
      .stall_bytes = api.download_stall_bytes,
      .stall_window = api.download_stall_window,
      .buffer_size = kBufferSize,
      .on_head = [&](long status, std::optional<std::uint64_t> length) -> Result<> {
        if (!is_success(status)) {
          return failure(refusal_text(static_cast<std::uint16_t>(status), "Download"));
        }
        // Without an announced length the total stays 0, and reports show 0 percent beside a
        // growing byte count.
        total = length.value_or(0);
        auto created = platform::OutputFile::create(partial);
        if (!created) return failure(created.error());
        file.emplace(std::move(*created));
        // The first block is reported at once.
        const auto now = Clock::now();
        // Setting the last report one interval back lets the check in on_data pass at the first
        // block. A clock that reads less than 250 ms is not set back, which keeps the time from
        // falling before its epoch.
        last_report = now.time_since_epoch() >= kReportInterval ? now - kReportInterval : now;
        return {};
      },
      .on_data = [&](std::string_view block) -> Result<> {
        if (auto written = file->write_all(block.data(), block.size()); !written) return written;
        done += block.size();
        if (Clock::now() - last_report >= kReportInterval) {
          if (auto sent = emit_download_progress(events, done, total); !sent) return sent;
          // Counted from when the event has gone out, so that whoever receives them never
          // sees two closer than the interval, however long sending one took.
          last_report = Clock::now();
        }
        return {};
      },
  };

  auto status = net::http_get(request);
  if (!status) {
    const net::GetFailure& failed = status.error();
    switch (failed.stage) {
      // The error phase goes out for a status outside 200 to 299; a file that could not be created
      // after a good status returns its text alone.
      case net::GetFailure::Stage::refused:
        // Refused by the server, or the temporary file could not be made.
        if (!is_success(failed.status)) (void)emit_game_phase(events, "error");
        return failure(failed.text);
      case net::GetFailure::Stage::client:
      case net::GetFailure::Stage::sink:
        return failure(failed.text);
      case net::GetFailure::Stage::no_response:
        return failure("Download failed : " + failed.text);
      case net::GetFailure::Stage::body:
        return failure("Read stream : " + failed.text);
    }
  }
  if (!file) return failure("Download failed : no answer from the server");

  // Sent whatever the interval, so the closing byte count is reported even when the last block
  // came too soon after a report.
  if (auto sent = emit_download_progress(events, done, total); !sent) return sent;
  // Closed before the old archive is cleared, so a failure on closing leaves that archive in
  // place.
  if (auto closed = file->close(); !closed) return closed;

  if (auto cleared = clear_own_name(archive); !cleared) return cleared;
  std::error_code error;
  fs::rename(partial, archive, error);
  if (error) return failure(platform::os_error_text(error));
  return {};
}

}  // namespace mk::game
