/*
 * Runs download_game against the fixture's server and checks the returned error, the bytes on
 * disk, the events recorded and the number of requests. Most tests give the server a body, bend
 * the endpoint's behaviour if needed, start the download and then look at two names in the game
 * folder: the archive and its partial file. The body is gathered under the partial name and takes
 * the archive's name only once complete, so a failed transfer leaves an earlier archive alone.
 */
#include "game_manager/download.hpp"
#include "api_fixture.hpp"
#include "game_cases.hpp"

namespace mk::game {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDownload = "/api/launcher/game/download";

class DownloadTest : public test::ApiTest {
 protected:
  // An archive-like body of a given size with a recognisable pattern.
  fs::path make_body(std::size_t size) {
    std::string bytes(size, '\0');
    // The first term alone repeats every 256 bytes; i / 251 shifts it, so a lost or swapped block
    // shows up in a comparison. Byte 0 is 0, byte 256 is (1792 + 1) & 0xFF = 1, and byte 65536 is
    // 261 & 0xFF = 5.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    // The size in the name keeps bodies of different sizes apart within one test.
    fs::path path = temp.path() / ("body-" + std::to_string(size) + ".zip");
    test::write_file(path, bytes);
    return path;
  }
  fs::path archive() const { return game_folder() / "Marrowkeeper.zip"; }
  fs::path partial() const { return game_folder() / "Marrowkeeper.zip.download"; }
  // Events pile up over all downloads of one test; a test that must see a single run's events uses
  // a recorder of its own.
  test::RecordingEvents events;
};

TEST_F(DownloadTest, StreamsTheArchiveWithPhaseAndProgressThenRenames) {
  const fs::path body = make_body(3 * 1024 * 1024 + 17);
  server().set_archive(body);
  ASSERT_TRUE(download_game(api(), events, token));
  EXPECT_EQ(test::read_file(archive()), test::read_file(body));
  EXPECT_FALSE(fs::exists(partial()));

  auto names = events.names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "downloading");
  auto progress = events.payloads("game-download-progress");
  ASSERT_GE(progress.size(), 2u);
  const auto size = static_cast<std::uint64_t>(fs::file_size(body));
  EXPECT_EQ(progress.back().dump(),
            Json({{"percent", 100}, {"bytesDone", size}, {"bytesTotal", size}}).dump());
  std::uint64_t last = 0;
  for (const Json& p : progress) {
    EXPECT_EQ(p["bytesTotal"], size);
    // Equal counts are allowed because the closing event may repeat the count of the one before
    // it.
    EXPECT_GE(p["bytesDone"].get<std::uint64_t>(), last);
    last = p["bytesDone"];
  }
  EXPECT_EQ(server().count(kDownload), 1);
}

// One event comes from the bytes arriving and one is the closing event, sent even though nothing
// has changed since.
TEST_F(DownloadTest, ABodyThatArrivesAtOnceGivesTwoEqualProgressEvents) {
  server().set_archive(make_body(10'000));
  ASSERT_TRUE(download_game(api(), events, token));
  auto progress = events.payloads("game-download-progress");
  ASSERT_EQ(progress.size(), 2u);
  for (const Json& p : progress) {
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(p.dump(), R"({"percent":100,"bytesDone":10000,"bytesTotal":10000})");
  }
}

// With no bytes to report only the closing event is left. A total of 0 must give percent 0, with
// no division by it.
TEST_F(DownloadTest, EmptyBodyGivesAnEmptyArchiveAndOneZeroEvent) {
  server().set_archive(make_body(0));
  ASSERT_TRUE(download_game(api(), events, token));
  EXPECT_EQ(fs::file_size(archive()), 0u);
  auto progress = events.payloads("game-download-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].dump(), R"({"percent":0,"bytesDone":0,"bytesTotal":0})");
}

// An unknown length is reported as total 0, which keeps percent at 0 to the end, while bytesDone
// still counts up to the real size.
TEST_F(DownloadTest, WithoutALengthEveryEventHasTotalAndPercentZero) {
  server().set_archive(make_body(500'000));
  server().set_endpoint(kDownload, {{"noContentLength", true}});
  ASSERT_TRUE(download_game(api(), events, token));
  EXPECT_EQ(fs::file_size(archive()), 500'000u);
  auto progress = events.payloads("game-download-progress");
  ASSERT_FALSE(progress.empty());
  for (const Json& p : progress) {
    EXPECT_EQ(p["bytesTotal"], 0);
    EXPECT_EQ(p["percent"], 0);
  }
  EXPECT_EQ(progress.back()["bytesDone"], 500'000);
}

TEST_F(DownloadTest, SlowBodyProgressIsThrottled) {
  server().set_archive(make_body(200'000));
  // 200,000 bytes at 150,000 a second take about 1.3 seconds, which leaves room for several 250 ms
  // intervals and so for the three events asked for below.
  server().set_endpoint(kDownload, {{"bytesPerSecond", 150'000}});
  ASSERT_TRUE(download_game(api(), events, token));
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& e : events.events()) {
    if (e.name == "game-download-progress") times.push_back(e.at);
  }
  ASSERT_GE(times.size(), 3u);
  // Every event but the always-sent last one waits out the interval.
  for (std::size_t i = 1; i + 1 < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(250));
  }
}

TEST_F(DownloadTest, RefusedRequestsSendErrorAndKeepTheEarlierArchive) {
  for (const test::RefusedDownloadCase& c : test::refused_download_cases()) {
    // A fresh recorder for each case, as the exact list of names is compared below.
    test::RecordingEvents seen;
    test::write_file(archive(), "earlier archive");
    server().set_endpoint(kDownload, {{"status", c.status}});
    EXPECT_EQ(download_game(api(), seen, token).error(), c.text);
    EXPECT_EQ(seen.names(), (std::vector<std::string>{"downloading", "error"}));
    EXPECT_EQ(test::read_file(archive()), "earlier archive");
    EXPECT_FALSE(fs::exists(partial()));
  }
}

// A token of nothing but whitespace counts as blank. It is turned down before the first event, the
// first request and any change to the partial file.
TEST_F(DownloadTest, BlankTokenTouchesNothing) {
  test::write_file(partial(), "partial from before");
  EXPECT_EQ(download_game(api(), events, " \n").error(), "Invalid session. Please sign in again.");
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(test::read_file(partial()), "partial from before");
  EXPECT_EQ(server().count(kDownload), 0);
}

TEST_F(DownloadTest, BodyCutShortIsAReadFailureAndTheNextDownloadStartsClean) {
  server().set_archive(make_body(300'000));
  server().set_endpoint(kDownload, {{"cutAfter", 100'000}});
  test::write_file(archive(), "earlier archive");
  auto result = download_game(api(), events, token);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Read stream : ")) << result.error();
  EXPECT_EQ(test::read_file(archive()), "earlier archive");
  ASSERT_TRUE(fs::exists(partial()));
  // Only an upper bound holds: bytes sent just before the cut need not have reached the file.
  EXPECT_LE(fs::file_size(partial()), 100'000u);
  auto names = events.names();
  // A transfer that breaks off is reported by the returned error alone; a refused status also
  // sends an "error" event.
  EXPECT_EQ(std::count(names.begin(), names.end(), "error"), 0);

  reset_server();
  // This body is far shorter than what the cut transfer may have left, so a download that appended
  // to the partial file, or overwrote it without emptying it first, would fail the comparison.
  const fs::path body = make_body(1000);
  server().set_archive(body);
  ASSERT_TRUE(download_game(api(), events, token));
  EXPECT_EQ(test::read_file(archive()), test::read_file(body));
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(DownloadTest, TransportFailuresAndTimeouts) {
  game::ApiConfig unreachable = api();
  // Nothing is expected to listen on port 1, so the request fails before there is a status to
  // judge.
  unreachable.origin = "https://localhost:1";
  auto failed = download_game(unreachable, events, token);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Download failed : ")) << failed.error();
  EXPECT_EQ(events.names(), std::vector<std::string>{"downloading"});

  game::ApiConfig impatient = api();
  impatient.download_timeout = std::chrono::milliseconds(1000);
  // The answer is held back for 3 seconds against a time-out of 1, so the request ends while still
  // waiting.
  server().set_endpoint(kDownload, {{"delayMs", 3000}});
  EXPECT_EQ(download_game(impatient, events, token).error(),
            "Download failed : operation timed out");
}

// Every read is quick, yet the body would take days: the stall limit ends it, the
// per-read time-out never would.
TEST_F(DownloadTest, ATricklingServerIsGivenUpOn) {
  server().set_archive(make_body(1'000'000));
  server().set_endpoint(kDownload, {{"bytesPerSecond", 200}});
  game::ApiConfig patient = api();
  // At 200 bytes a second a window of 1.5 seconds brings about 300 bytes, below the 1024 it must
  // bring.
  patient.download_stall_window = std::chrono::milliseconds(1500);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(download_game(patient, events, token).error(),
            "Read stream : the transfer stalled: fewer than 1024 bytes in 1.5 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(archive()));

  // A slow but steady one is not.
  server().set_archive(make_body(20'000));
  // About 12,000 bytes fit in one window here, well over 1024. The body takes about 2.5 seconds,
  // longer than the window, so a limit on the total time would wrongly end it.
  server().set_endpoint(kDownload, {{"bytesPerSecond", 8'000}});
  ASSERT_TRUE(download_game(patient, events, token));
  EXPECT_EQ(fs::file_size(archive()), 20'000u);
}

TEST_F(DownloadTest, AnEventThatCannotBeSentStopsTheTransfer) {
  server().set_archive(make_body(100'000));
  // Events count from 0: "downloading" gets through and the first progress event is refused.
  events.refuse_from(1, "the window is gone");
  EXPECT_EQ(download_game(api(), events, token).error(), "the window is gone");
  EXPECT_FALSE(fs::exists(archive()));

  test::RecordingEvents mute;
  mute.refuse_from(0, "no page");
  EXPECT_EQ(download_game(api(), mute, token).error(), "no page");
  // The one request belongs to the first download. The second stopped at its "downloading" event,
  // which therefore has to be sent before the request is made.
  EXPECT_EQ(server().count(kDownload), 1);
}

// The archive's names are the launcher's own: what an archive of an older launcher left
// there (a folder, a link) is removed, never followed, and the download lands.
TEST_F(DownloadTest, WhateverStandsAtTheArchivesNamesIsMadeRoomFor) {
  const fs::path body = make_body(10);
  server().set_archive(body);
  const fs::path outside = game_folder().parent_path() / "outside.txt";
  test::write_file(outside, "not ours to touch");
  // The folder is not empty, so neither a rename over it nor a plain remove would succeed; it has
  // to go with its contents.
  fs::create_directories(archive() / "inside");
  // Opening this name for writing without removing the link first would overwrite the file
  // outside.
  fs::create_symlink(outside, partial());
  ASSERT_TRUE(download_game(api(), events, token));
  EXPECT_EQ(test::read_file(archive()), test::read_file(body));
  // symlink_status looks at the link itself; a plain exists would follow it and answer for the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial())));
  EXPECT_EQ(test::read_file(outside), "not ours to touch");
}

}  // namespace
}  // namespace mk::game
