// Black-box runs of the program's commands against the dev server: each run is
// mk-invoke (one or more calls through the real dispatcher, events and replies read
// from its output). The same cases run the Linux build natively and, compiled with
// MK_INVOKE_UNDER_WINE, the Windows build (mk-invoke.exe) under wine.
#include <zstd.h>

#include <algorithm>
#include <thread>

#include "game_cases.hpp"
#include "game_manager/layout.hpp"
#include "invoke_fixture.hpp"
#include "support/zip_builder.hpp"
#include "support/zip_writer.hpp"
#include "updater/manifest.hpp"

namespace mk::test {
namespace {

#ifdef MK_INVOKE_UNDER_WINE
// The Windows build's own key for its releases.
constexpr const char* kPlatformKey = "windows-x86_64-nsis";
#else
// The tests put this key both in the offer they serve and in the comment they sign, so the two
// name the same platform.
constexpr const char* kPlatformKey = "linux-x86_64-zip";
#endif

// Takes the case table of the in-process status test through the dispatcher. Each invoke is a new
// process, so a case reaches the program only through the disk and the server.
TEST_F(InvokeTest, StatusFollowsManifestExecutableAndRecord) {
  for (const StatusCase& c : status_cases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_folder());
    fs::create_directories(game_folder());
    if (c.exe) write_file(game_folder() / "Marrowkeeper.exe", "MZ");
    if (c.installed) {
      ASSERT_TRUE(game::write_installed_version(game_folder(), *c.installed));
    }
    server().set_manifest({{"version", c.remote}});
    if (!c.online) server().set_endpoint("/api/launcher/game/game.json", {{"status", 503}});
    EXPECT_EQ(invoke("get_game_status", {{"token", token}}).reply, "ok " + c.expected().dump());
    reset_server();
  }
  // Without a server the status is offline, not a failure.
  fs::remove_all(game_folder());
  // Goes through run() because invoke() is tied to the dev server's origin. With the folder gone
  // there is no executable, so an update is reported although no remote version is known.
  const Invocation down = run({{"get_game_status", {{"token", token}}}}, "https://localhost:1");
  EXPECT_EQ(
      down.reply,
      R"(ok {"remoteVersion":null,"installedVersion":null,"exePresent":false,"updateAvailable":true})");
}

// Facility calls go through the admit check, and --api-origin moves the
// updater's endpoint with the API's.
TEST_F(InvokeTest, MakesUpdaterFacilityCallsAgainstTheGivenServer) {
  Invocation none = invoke("plugin:updater|check", Json::object());
  EXPECT_EQ(none.reply, "ok null");
  EXPECT_EQ(none.exit_code, 0);

  // The check answers from the offer alone: a two-byte installer and a signature that could never
  // verify are enough to get a handle. UpdateCheckAndVerifiedDownload makes real ones.
  const fs::path installer = temp.path() / "marrowkeeper-9.0.0.zip";
  write_file(installer, "PK");
  write_file(installer.string() + ".minisig", "untrusted comment: x\nRWQ=\n");
  server().set_release({{"version", "9.0.0"},
                        {"installer", installer.string()},
                        {"signatureFile", installer.string() + ".minisig"},
                        {"platform", kPlatformKey}});
  Invocation offered = invoke("plugin:updater|check", Json::object());
  ASSERT_TRUE(offered.reply.starts_with("ok ")) << offered.reply;
  // Drops the leading "ok " so that the rest parses as JSON.
  const Json offer = Json::parse(offered.reply.substr(3));
  EXPECT_EQ(offer["version"], "9.0.0");
  EXPECT_TRUE(offer["rid"].is_number_integer());

  // A facility command outside the permitted set fails by name, and an error reply makes the exit
  // code 1.
  Invocation unknown = invoke("plugin:updater|uninstall", Json::object());
  EXPECT_EQ(unknown.reply, "err \"Command plugin:updater|uninstall not allowed by ACL\"");
  EXPECT_EQ(unknown.exit_code, 1);

  // The page's arguments are checked before any work starts.
  const Json& rid = offer["rid"];
  // Each row runs in its own process, where no check has been made, so the rid from above is just
  // a well-formed integer there. The row with rid + 100 passes the type checks and fails at the
  // lookup. The row with onEvent 12 gets the channel's text although its handle is just as
  // unknown, so the arguments are judged before the handle is looked up. Neither "1" nor 1.5 is
  // converted to an integer.
  const struct {
    std::string call;
    Json args;
    std::string expected;
  } refused[] = {
      {"plugin:updater|download_and_install", Json::object(),
       "invalid args `rid` for command `download_and_install`: expected an integer"},
      {"plugin:updater|download",
       {{"rid", "1"}},
       "invalid args `rid` for command `download`: expected an integer"},
      {"plugin:updater|install",
       {{"rid", 1.5}},
       "invalid args `rid` for command `install`: expected an integer"},
      {"plugin:updater|download_and_install",
       {{"rid", rid.get<int>() + 100}, {"onEvent", nullptr}},
       "no update offer with that handle"},
      {"plugin:updater|download_and_install",
       {{"rid", rid}, {"onEvent", 12}},
       "invalid args `onEvent` for command `download_and_install`: progress channels are not "
       "supported, pass null"},
      {"plugin:opener|open_url",
       {{"url", 5}},
       "invalid args `url` for command `open_url`: expected a string"},
  };
  for (const auto& c : refused) {
    Invocation done = invoke(c.call, c.args);
    // Errors are printed as JSON strings, so the expected text is encoded the same way, quotes
    // included.
    EXPECT_EQ(done.reply, "err " + Json(c.expected).dump()) << c.call << " " << c.args;
  }
}

// The release check against what the server offers, and a release fetched and
// verified against the build's key and the version its signature names.
TEST_F(InvokeTest, UpdateCheckAndVerifiedDownload) {
  const fs::path release = temp.path() / "marrowkeeper-release.bin";
  // The first two bytes are those of a Windows executable or a zip, to suit the platform's kind of
  // release; the rest is 100,000 bytes of filler.
  write_file(release, std::string(kWindows ? "MZ" : "PK") + random_bytes(100'000, 7));
  const fs::path key = fs::path(MK_DEV_STATE_DIR) / "updater.key";
  const fs::path stranger = temp.path() / "stranger";
  // Signs the release with the given key. The text after -t is minisign's trusted comment, which
  // the signature covers, so the version and platform in it can't be altered without breaking the
  // signature. Each call overwrites the one .minisig file, and the next offer serves whatever was
  // signed last.
  auto sign = [&](const std::string& version, const fs::path& with) {
    const std::string command = "minisign -S -s " + with.string() + " -m " + release.string() +
                                " -x " + release.string() + ".minisig -t '" +
                                updater::release_comment(version, kPlatformKey) + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  // -W makes a key without a password, so that neither this command nor the later signing stops at
  // a prompt.
  ASSERT_EQ(std::system(("minisign -G -W -p " + stranger.string() + ".pub -s " + stranger.string() +
                         ".key >/dev/null")
                            .c_str()),
            0);
  // Offers the release under any version, independent of the one signed; the refusal at the end of
  // the test depends on the two being able to differ.
  auto offer = [&](const std::string& version, const char* platform = kPlatformKey) {
    server().set_release({{"version", version},
                          {"installer", release.string()},
                          {"signatureFile", release.string() + ".minisig"},
                          {"platform", platform}});
  };
  sign("1.0.4", key);

  struct CheckCase {
    const char* what;
    std::function<void()> steer;
    std::string expected;  // the version offered, "none", or the failure text
  };
  // The rows place the running program at 1.0.3: 1.0.4 is offered, while 1.0.3 and 1.0.2 count as
  // nothing to install.
  const std::vector<CheckCase> checks = {
      {"nothing offered", [] {}, "none"},
      {"newer", [&] { offer("1.0.4"); }, "1.0.4"},
      {"equal", [&] { offer("1.0.3"); }, "none"},
      {"older", [&] { offer("1.0.2"); }, "none"},
      {"500",
       [&] {
         server().set_endpoint("/api/launcher/launcher.json", {{"status", 500}});
       },
       "the release server answered HTTP 500"},
  };
  for (const CheckCase& c : checks) {
    SCOPED_TRACE(c.what);
    // The reset comes before the steering, so an offer from the previous row can't answer for this
    // one.
    server().reset();
    c.steer();
    const Invocation checked = invoke("plugin:updater|check", Json::object());
    // Folds the reply into one comparable string: "none" for null, the version for an offer, the
    // decoded text for an error. Any other reply stays as it is and shows up in the failed
    // comparison.
    std::string got = checked.reply;
    if (got == "ok null") {
      got = "none";
    } else if (got.starts_with("ok ")) {
      got = Json::parse(got.substr(3))["version"];
    } else if (got.starts_with("err ")) {
      got = Json::parse(got.substr(4));
    }
    EXPECT_EQ(got, c.expected);
  }

  // The handle lives as long as the process: check, then download, in one run.
  auto check_and_download = [&] {
    server().reset();
    offer("1.0.4");
    // The first offer in a new process gets handle 1, which is why the second call can name it
    // before the first has run.
    return run(
        {{"plugin:updater|check", Json::object()}, {"plugin:updater|download", {{"rid", 1}}}},
        server().origin());
  };
  Invocation verified = check_and_download();
  ASSERT_EQ(verified.replies.size(), 2u);
  EXPECT_EQ(verified.replies[1], "ok null");

  // The file, version and platform stay the same and the signature is well formed; only the key is
  // wrong.
  sign("1.0.4", stranger.string() + ".key");
  const std::string strangers = check_and_download().reply;
  EXPECT_TRUE(strangers.starts_with("err ") &&
              strangers.find("the signature was made with another key") != std::string::npos)
      << strangers;
  // Here the key is right, but the signature names 1.0.5 while the server offers 1.0.4. A genuine
  // signature must not serve for another version.
  sign("1.0.5", key);
  EXPECT_TRUE(check_and_download().reply.starts_with(R"(err "the release was refused: )"));
}

TEST_F(InvokeTest, DownloadsAndInstallsTheDemoClient) {
  server().set_manifest({{"version", "1.0.3"}});
  Invocation download = invoke("download_game", {{"token", token}});
  EXPECT_EQ(download.reply, "ok null");
  EXPECT_EQ(download.exit_code, 0);
  ASSERT_FALSE(download.events.empty());
  EXPECT_EQ(download.events.front(), R"({"event":"game-phase","payload":"downloading"})");
  const auto size = fs::file_size(DevServer::demo_archive());
  // The last event must report the whole archive, so a page that follows progress ends at 100
  // percent.
  EXPECT_EQ(download.events.back(),
            R"({"event":"game-download-progress","payload":{"percent":100,"bytesDone":)" +
                std::to_string(size) + R"(,"bytesTotal":)" + std::to_string(size) + "}}");

  // This is a second process, so the archive on disk is what the download hands over to it.
  Invocation extract = invoke("extract_game", {{"token", token}});
  EXPECT_EQ(extract.reply, "ok null");
  EXPECT_EQ(phases(extract), (std::vector<std::string>{"extracting", "ready"}));
  EXPECT_TRUE(fs::is_regular_file(game_folder() / "Marrowkeeper.exe"));
  EXPECT_TRUE(fs::is_directory(game_folder() / "data" / "maps"));
  EXPECT_EQ(read_file(game_folder() / "installed.json"), "{\n  \"version\": \"1.0.3\"\n}");
  // The archive is removed once its content is installed and the record written.
  EXPECT_FALSE(fs::exists(archive()));

  // Reads the install back through the status command: the record and the manifest both say 1.0.3,
  // so no update is due.
  Invocation status = invoke("get_game_status", {{"token", token}});
  EXPECT_EQ(
      status.reply,
      R"(ok {"remoteVersion":"1.0.3","installedVersion":"1.0.3","exePresent":true,"updateAvailable":false})");
}

TEST_F(InvokeTest, SlowDownloadProgressIsThrottledAndEndsWithTheWhole) {
  const fs::path body = temp.path() / "slow.bin";
  write_file(body, random_bytes(200'000, 3));
  server().set_archive(body);
  // 1.33 s at this rate: unthrottled, every 7,500-byte piece would be an event.
  server().set_endpoint("/api/launcher/game/download", {{"bytesPerSecond", 150'000}});
  Invocation download = invoke("download_game", {{"token", token}});
  ASSERT_EQ(download.reply, "ok null");
  const std::vector<Json> seen = progress(download);
  // Unthrottled, 200,000 bytes in pieces of 7,500 would give about 27 events, far over the upper
  // bound. The lower bound shows that progress is reported during the transfer and not just at its
  // end.
  EXPECT_GE(seen.size(), 3u);
  EXPECT_LE(seen.size(), 8u);
  // The bounds above don't stop the test when they fail, and back() needs at least one element.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().dump(), R"({"percent":100,"bytesDone":200000,"bytesTotal":200000})");
}

TEST_F(InvokeTest, FailuresLeaveWhatWasThere) {
  for (const RefusedDownloadCase& c : refused_download_cases()) {
    SCOPED_TRACE(c.status);
    // Planted anew for each status, so that the check below shows this refusal left it alone.
    write_file(archive(), "earlier archive");
    server().set_endpoint("/api/launcher/game/download", {{"status", c.status}});
    Invocation refused = invoke("download_game", {{"token", token}});
    EXPECT_EQ(refused.reply, "err " + Json(c.text).dump());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(phases(refused), (std::vector<std::string>{"downloading", "error"}));
    EXPECT_EQ(read_file(archive()), "earlier archive");
    reset_server();
  }

  // This failure comes after a good status, with part of the body already received. The earlier
  // archive must survive it too, so the new bytes can't be going straight into Marrowkeeper.zip.
  server().set_endpoint("/api/launcher/game/download", {{"cutAfter", 1000}});
  Invocation cut = invoke("download_game", {{"token", token}});
  EXPECT_TRUE(cut.reply.starts_with(R"(err "Read stream : )")) << cut.reply;
  EXPECT_EQ(read_file(archive()), "earlier archive");

  // A blank token is turned down before any work: no phase is sent and even a leftover partial
  // download keeps its content.
  write_file(game_folder() / "Marrowkeeper.zip.download", "partial");
  Invocation blank = invoke("download_game", {{"token", " \t "}});
  EXPECT_EQ(blank.reply, R"(err "Invalid session. Please sign in again.")");
  EXPECT_TRUE(blank.events.empty());
  EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.zip.download"), "partial");

  // With no archive there is nothing to unpack, and the call fails before it announces
  // "extracting".
  fs::remove(archive());
  Invocation missing = invoke("extract_game", {{"token", token}});
  EXPECT_EQ(missing.reply, R"(err "Marrowkeeper.zip not found. Download first.")");
  EXPECT_TRUE(missing.events.empty());

  // The record must change only after a good install. This archive unpacks without fault but
  // brings no executable, so 0.9 has to stay.
  write_file(game_folder() / "installed.json", "{\n  \"version\": \"0.9\"\n}");
  ZipWriter no_game;
  no_game.add("readme.txt", "no executable");
  write_file(archive(), no_game.bytes());
  Invocation without_exe = invoke("extract_game", {{"token", token}});
  EXPECT_EQ(without_exe.reply, R"(err "Marrowkeeper.exe not found after extraction.")");
  EXPECT_EQ(phases(without_exe), (std::vector<std::string>{"extracting", "error"}));
  EXPECT_EQ(read_file(game_folder() / "installed.json"), "{\n  \"version\": \"0.9\"\n}");
}

// A server whose certificate our authority never signed is refused, whatever the system.
TEST_F(InvokeTest, AServerWithAStrangersCertificateIsRefused) {
  // Makes a separate authority and a server certificate signed by it. The certificate names
  // localhost, the host that is called, so the unknown issuer is the one thing wrong with it.
  const fs::path dir = temp.path() / "stranger";
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string commands =
      "cd " + d +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=stranger-ca -keyout ca.key -out ca.crt"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-subj /CN=localhost -keyout server.key -out server.csr"
      " && printf 'subjectAltName=DNS:localhost\\n' > ext"
      " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile ext -out server.crt";
  ASSERT_EQ(std::system((commands + " >/dev/null 2>&1").c_str()), 0);
  DevServer stranger(
      {.control = false, .args = {"--cert", d + "/server.crt", "--key", d + "/server.key"}});
  // The token belongs to the fixture's server, which doesn't matter: the connection is refused
  // before a request could carry it.
  const Invocation refused = run({{"download_game", {{"token", token}}}}, stranger.origin());
  EXPECT_TRUE(refused.reply.starts_with(R"(err "Download failed : )")) << refused.reply;
  EXPECT_FALSE(fs::exists(archive()));
}

// Every compression method a client archive may use, unpacked by the program itself.
TEST_F(InvokeTest, EveryCompressionMethodUnpacks) {
  const fs::path in = temp.path() / "in";
  // One input compresses well and the other hardly at all, so each method has to deal with both
  // kinds of data.
  const std::string text = text_bytes(300'000, 5);
  const std::string random = random_bytes(70'000, 6);
  write_file(in / "Marrowkeeper.exe", "MZ game");
  write_file(in / "data" / "text.txt", text);
  write_file(in / "data" / "random.bin", random);
  std::vector<std::pair<std::string, fs::path>> archives;
  for (const char* method : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "XZ"}) {
    const fs::path zip = temp.path() / (std::string(method) + ".zip");
    // Run from inside the folder, so that entry names are relative and Marrowkeeper.exe stands at
    // the top of the archive.
    const std::string command = "cd " + in.string() + " && 7zz a -tzip -mm=" + method + " " +
                                zip.string() + " . >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    archives.emplace_back(method, zip);
  }
  // 7zz writes no Zstandard entries: the frames are made here.
  auto zstd = [](const std::string& plain) {
    // The buffer starts at the worst-case size for this input and is then cut to the length of the
    // frame actually written.
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3));
    return out;
  };
  const fs::path zstd_zip = temp.path() / "Zstandard.zip";
  // In the zip format method 0 is stored and 93 is Zstandard. The executable is stored, so this
  // archive mixes two methods.
  write_file(
      zstd_zip,
      build_zip(
          {{.name = "Marrowkeeper.exe", .plain = "MZ game", .method = 0},
           {.name = "data/text.txt", .plain = text, .data = zstd(text), .method = 93},
           {.name = "data/random.bin", .plain = random, .data = zstd(random), .method = 93}}));
  archives.emplace_back("Zstandard", zstd_zip);

  for (const auto& [method, zip] : archives) {
    SCOPED_TRACE(method);
    // With the folder gone, the files read below can come only from this archive.
    fs::remove_all(game_folder());
    const Invocation done = install(zip);
    ASSERT_EQ(done.replies, (std::vector<std::string>{"ok null", "ok null"}));
    EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.exe"), "MZ game");
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print hundreds of thousands of bytes.
    EXPECT_TRUE(read_file(game_folder() / "data" / "text.txt") == text);
    EXPECT_TRUE(read_file(game_folder() / "data" / "random.bin") == random);
  }
}

TEST_F(InvokeTest, DamagedArchivesFailAndTheInstalledClientStaysWhole) {
  ZipWriter good;
  good.add("Marrowkeeper.exe", "MZ game").add("data/maps/a.map", "map a");
  // The installed executable differs from the archive's "MZ game", so a replacement would show.
  write_file(game_folder() / "Marrowkeeper.exe", "MZ installed");
  for (const DamagedArchiveCase& c : damaged_archive_cases(good.bytes())) {
    SCOPED_TRACE(c.what);
    write_file(game_folder() / "installed.json", "{\n  \"version\": \"1.0\"\n}");
    write_file(archive(), c.bytes);
    const Invocation done = invoke("extract_game", {{"token", token}});
    ASSERT_TRUE(done.reply.starts_with("err ")) << done.reply;
    EXPECT_TRUE(Json::parse(done.reply.substr(4)).get<std::string>().starts_with(c.text_start))
        << done.reply;
    // Only a missing executable sends "error"; a reader's failure ends the call alone.
    EXPECT_EQ(phases(done), (std::vector<std::string>{"extracting"}));
    EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.exe"), "MZ installed");
    EXPECT_EQ(read_file(game_folder() / "installed.json"), "{\n  \"version\": \"1.0\"\n}");
    // The full listing also rules out a staging folder or a half-unpacked data folder left behind.
    // The damaged archive itself stays.
    EXPECT_EQ(entry_names(game_folder()),
              (std::vector<std::string>{"Marrowkeeper.exe", "Marrowkeeper.zip", "installed.json"}));
  }
}

// Sends names that would leave the folder, or that Windows reads as something else, through
// download and unpacking. An unsafe name is passed over without failing the install, and what
// counts as unsafe depends partly on the system.
TEST_F(InvokeTest, UnsafeEntryNamesAreSkippedOnTheWayFromServerToDisk) {
  ZipWriter zip;
  zip.add("Marrowkeeper.exe", "MZ")
      .add("../x", "out")
      .add("/x", "root")
      .add("C:x", "drive")
      .add("sub/../x.txt", "inside")
      // Names only Windows reads as something else: a device, a trimmed name, a stream.
      .add("NUL.txt", "device")
      .add("data/con", "device")
      .add("trailing.", "trimmed")
      .add("blank ", "trimmed")
      .add("file.txt:stream", "stream")
      // Characters no Windows name holds, and a short-name alias of a long folder.
      .add("b?.txt", "pattern")
      .add("pipe|x", "pipe")
      .add("LONGFO~1/x.txt", "alias");
  const fs::path served = temp.path() / "served.zip";
  write_file(served, zip.bytes());
  ASSERT_EQ(install(served).replies, (std::vector<std::string>{"ok null", "ok null"}));
  // "sub/../x.txt" resolves to a place inside the folder, so it is written as x.txt, and the
  // listings below show that no folder "sub" is made for it.
  EXPECT_EQ(read_file(game_folder() / "x.txt"), "inside");
  // Checks both ways "../x" and "/x" could go wrong: climbing to the parent folder, or being
  // stripped to a plain "x" inside the game folder.
  EXPECT_FALSE(fs::exists(temp.path() / "Marrowkeeper" / "x"));
  EXPECT_FALSE(fs::exists(game_folder() / "x"));
  EXPECT_FALSE(fs::exists(game_folder() / "C:x"));

  // The whole tree is compared, so a stray file under any name fails the test.
  const std::vector<std::string> names = entry_names(game_folder(), /*recursive=*/true);
  if (kWindows) {
    EXPECT_EQ(names, (std::vector<std::string>{"Marrowkeeper.exe", "installed.json", "x.txt"}));
  } else {
    // On Linux ten of the thirteen entries are written; only "../x", "/x" and "C:x" are skipped.
    // With the folders "data" and "LONGFO~1" and the record, that makes thirteen names.
    EXPECT_EQ(names,
              (std::vector<std::string>{"LONGFO~1", "LONGFO~1/x.txt", "Marrowkeeper.exe", "NUL.txt",
                                        "b?.txt", "blank ", "data", "data/con", "file.txt:stream",
                                        "installed.json", "pipe|x", "trailing.", "x.txt"}));
  }
}

// Names that are one to the system clash before anything moves: on Windows a file "Data"
// and a folder "data/" in one archive leave the install and its record as they were.
TEST_F(InvokeTest, NamesEqualToTheSystemClashBeforeAnythingMoves) {
  write_file(game_folder() / "Marrowkeeper.exe", "MZ v1");
  write_file(game_folder() / "A.txt", "old");
  ZipWriter zip;
  // "A.txt" comes ahead of the clash, so an unpacker that moved entries one at a time would
  // already have replaced it when it met "data/".
  zip.add("A.txt", "new")
      .add("Data", "file")
      .add("data/", "")
      .add("data/x.bin", "x")
      .add("Marrowkeeper.exe", "MZ v2");
  const fs::path served = temp.path() / "served.zip";
  write_file(served, zip.bytes());
  const Invocation done = install(served);
  // The download still succeeds, since the names are judged only when unpacking. The archive
  // remains and no record appears.
  if (kWindows) {
    ASSERT_EQ(done.replies.size(), 2u);
    EXPECT_EQ(done.replies[0], "ok null");
    EXPECT_TRUE(done.replies[1].starts_with("err ")) << done.replies[1];
    EXPECT_EQ(read_file(game_folder() / "A.txt"), "old");
    EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.exe"), "MZ v1");
    EXPECT_FALSE(fs::exists(game_folder() / "installed.json"));
    EXPECT_EQ(entry_names(game_folder()),
              (std::vector<std::string>{"A.txt", "Marrowkeeper.exe", "Marrowkeeper.zip"}));
  } else {
    // Where letter case counts, "Data" and "data" are two names, and the file and the folder stand
    // side by side.
    EXPECT_EQ(done.replies, (std::vector<std::string>{"ok null", "ok null"}));
    EXPECT_EQ(read_file(game_folder() / "Data"), "file");
    EXPECT_EQ(read_file(game_folder() / "data" / "x.bin"), "x");
    EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.exe"), "MZ v2");
  }
}

// The record, the archive and its partial download are the launcher's: an archive that
// names one (or the unpacker's own staging name) is refused before anything moves, and
// what an older launcher let such an archive leave there is made room for by the next
// good install.
TEST_F(InvokeTest, TheLaunchersOwnNamesAreNotAnArchivesToWrite) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string refused_entry;
    bool windows_only = false;
  };
  // Covers a reserved name as a folder, as a file, as the parent of an entry and in another letter
  // case. In the first row several entries offend, and the error names the first of them.
  const std::vector<Case> cases = {
      {"its record and partial download as folders",
       {{"installed.json/", ""}, {"installed.json/x", "x"}, {"Marrowkeeper.zip.download/", ""}},
       "installed.json/"},
      {"its archive as a file", {{"Marrowkeeper.zip", "PK"}}, "Marrowkeeper.zip"},
      {"the partial download below a folder",
       {{"Marrowkeeper.zip.download/a", "a"}},
       "Marrowkeeper.zip.download/a"},
      {"a staging folder's name",
       {{".incoming-0123456789abcdef/a.txt", "a"}},
       ".incoming-0123456789abcdef/a.txt"},
      {"its record in another letter case", {{"INSTALLED.JSON", "{}"}}, "INSTALLED.JSON", true},
  };
  for (const Case& c : cases) {
    // On a case-sensitive system INSTALLED.JSON is an ordinary file name, so there is nothing to
    // refuse.
    if (c.windows_only && !kWindows) continue;
    SCOPED_TRACE(c.what);
    fs::remove_all(game_folder());
    write_file(game_folder() / "Marrowkeeper.exe", "MZ v1");
    write_file(game_folder() / "installed.json", "{\n  \"version\": \"1.0\"\n}");
    ZipWriter zip;
    // The good entry goes in first, so "MZ v1" below proves that nothing moved before all the
    // names had been checked.
    zip.add("Marrowkeeper.exe", "MZ v2");
    for (const auto& [name, content] : c.entries) zip.add(name, content);
    const fs::path served = temp.path() / "served.zip";
    write_file(served, zip.bytes());
    const Invocation done = install(served);
    ASSERT_EQ(done.replies.size(), 2u);
    EXPECT_EQ(done.replies[0], "ok null");
    EXPECT_EQ(done.replies[1], "err " + Json("The archive's entry " + c.refused_entry +
                                             " takes a name the launcher keeps for its own files.")
                                            .dump());
    EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.exe"), "MZ v1");
    EXPECT_EQ(read_file(game_folder() / "installed.json"), "{\n  \"version\": \"1.0\"\n}");
    EXPECT_EQ(entry_names(game_folder()),
              (std::vector<std::string>{"Marrowkeeper.exe", "Marrowkeeper.zip", "installed.json"}));
  }

  // Left by a launcher that let such an archive through: folders at all three names.
  fs::remove_all(game_folder());
  // A file below each name makes it a non-empty folder, which a plain remove would not delete.
  write_file(game_folder() / "installed.json" / "x", "x");
  write_file(game_folder() / "Marrowkeeper.zip.download" / "y", "y");
  write_file(game_folder() / "Marrowkeeper.zip" / "z", "z");
  ZipWriter good;
  good.add("Marrowkeeper.exe", "MZ v3");
  const fs::path served = temp.path() / "good.zip";
  write_file(served, good.bytes());
  // A record that is a folder can't be read as a version, yet the status must still answer and not
  // fail.
  const Invocation status = invoke("get_game_status", {{"token", token}});
  EXPECT_TRUE(status.reply.starts_with("ok ")) << status.reply;
  // The download has to clear the folders at the archive's two names, and the unpacking the one at
  // the record's.
  const Invocation done = install(served);
  EXPECT_EQ(done.replies, (std::vector<std::string>{"ok null", "ok null"}));
  EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.exe"), "MZ v3");
  EXPECT_TRUE(fs::is_regular_file(game_folder() / "installed.json"));
  EXPECT_EQ(entry_names(game_folder()),
            (std::vector<std::string>{"Marrowkeeper.exe", "installed.json"}));
}

// Without long-path support Windows makes no file at a path of more than 259 characters:
// such an entry is refused with the system's text before anything moves.
TEST_F(InvokeTest, APathTooLongForTheSystemIsRefusedBeforeAnythingMoves) {
  write_file(game_folder() / "Marrowkeeper.exe", "MZ v1");
  // The relative path alone has 3 × 90 + 3 + 8 = 281 characters, over the limit wherever the game
  // folder lies. Each part is only 90 long, so Linux accepts it.
  const std::string deep =
      std::string(90, 'd') + "/" + std::string(90, 'e') + "/" + std::string(90, 'f') + "/file.bin";
  ZipWriter zip;
  zip.add("Marrowkeeper.exe", "MZ v2").add(deep, "deep");
  const fs::path served = temp.path() / "served.zip";
  write_file(served, zip.bytes());
  const Invocation done = install(served);
  ASSERT_EQ(done.replies.size(), 2u);
  if (kWindows) {
    // The system's own words, which differ between Windows and wine.
    EXPECT_TRUE(done.replies[1].starts_with("err ") &&
                done.replies[1].ends_with("(os error 206)\""))
        << done.replies[1];
    EXPECT_EQ(read_file(game_folder() / "Marrowkeeper.exe"), "MZ v1");
    // Not even the first of the nested folders may be left in the game folder.
    EXPECT_FALSE(fs::exists(game_folder() / std::string(90, 'd')));
  } else {
    EXPECT_EQ(done.replies[1], "ok null");
    EXPECT_EQ(read_file(game_folder() / deep), "deep");
  }
}

TEST_F(InvokeTest, SavedDataIsTestedAndCleared) {
  write_file(saved() / "slot1" / "save.dat", "progress");
  // The four calls share one process and run in order, so each reply shows the state the call
  // before it left: found, cleared, gone, nothing to clear.
  const Invocation done = run({{"saved_dir_exists", Json::object()},
                               {"clear_launcher_cache", Json::object()},
                               {"saved_dir_exists", Json::object()},
                               {"clear_launcher_cache", Json::object()}},
                              server().origin());
  EXPECT_EQ(done.replies, (std::vector<std::string>{"ok true", "ok null", "ok false",
                                                    R"(err "No Saved folder to remove.")"}));
  EXPECT_FALSE(fs::exists(saved()));
  // Clearing takes away Saved alone; the folder above it, which also holds the game, must stay.
  EXPECT_TRUE(fs::is_directory(temp.path() / "Marrowkeeper"));
}

TEST_F(InvokeTest, SystemSpecsDescribeThisMachine) {
  const Invocation done = invoke("get_system_specs", Json::object());
  ASSERT_TRUE(done.reply.starts_with("ok ")) << done.reply;
  const Json specs = Json::parse(done.reply.substr(3));
  // The type is tested first because get<std::string>() throws on any other kind of value.
  EXPECT_TRUE(specs["cpu"].is_string() && !specs["cpu"].get<std::string>().empty()) << specs;
  // Wine's WMI names a made-up adapter: only its presence is ours to check.
  EXPECT_TRUE(specs["gpu"].is_string() && !specs["gpu"].get<std::string>().empty()) << specs;
  // The floors are low enough for any machine that runs these tests, yet they catch a zero or a
  // value in too large a unit.
  EXPECT_GT(specs["ramTotalGb"].get<double>(), 0.5);
  EXPECT_GT(specs["diskTotalGb"].get<double>(), 1.0);
}

TEST_F(InvokeTest, LaunchesTheDemoGameWithTheChosenFlagAndTheEncodedToken) {
  ASSERT_EQ(install(DevServer::demo_archive()).replies,
            (std::vector<std::string>{"ok null", "ok null"}));
  const fs::path record = game_folder() / "launch-args.txt";
  for (const char* dx : {"11", "12"}) {
    SCOPED_TRACE(dx);
    // The wait below ends when this file appears, so the record of the previous launch has to go
    // first.
    fs::remove(record);
    Invocation launched = invoke("launch_game", {{"dx", dx}, {"token", " a b+/=-._~ "}});
    EXPECT_EQ(launched.reply, "ok null");
    // The reply doesn't wait for the game to write its record, so the test polls for it, for at
    // most 600 × 100 ms = 60 s.
    for (int i = 0; i < 600 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The file exists from the moment it is opened; the pause gives the game time to finish
    // writing it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string recorded = read_file(record);
    const std::string flag = std::string("-dx") + dx;
    // The outer blanks of the token are trimmed and the rest is percent-encoded: the inner space
    // becomes %20, "+" %2B, "/" %2F and "=" %3D, while "-._~" pass unchanged. Here each argument
    // is on its own line, and the quotes are part of the token argument's value.
    EXPECT_NE(recorded.find("\n" + flag + "\n-token=\"a%20b%2B%2F%3D-._~\"\n"), std::string::npos)
        << recorded;
    // The same two arguments on one line, as in a raw command line. The quotes carry backslashes
    // there, which is what makes them reach the game as characters and not vanish as delimiters.
    EXPECT_NE(recorded.find(flag + R"( -token=\"a%20b%2B%2F%3D-._~\")"), std::string::npos)
        << recorded;
  }
}

}  // namespace
}  // namespace mk::test
