/*
 * Drives the launcher's self-update against a local HTTPS dev server: asking for a release,
 * downloading and verifying it with minisign, exchanging the launcher folder, and clearing what
 * earlier updates left behind. A test usually builds a small fake launcher, zips and signs it, has
 * the server offer it, and then compares the folder's text before and after. The server and the
 * keys are shared by the whole suite, so the server is reset before each test and again between
 * the cases of a table; the temporary folder belongs to one test. Failures are compared by their
 * text, because that text is what tells one refusal from another.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "base/result.hpp"
#include "build_settings.hpp"
#include "platform/program_install.hpp"
#include "support/base64.hpp"
#include "support/devserver.hpp"
#include "support/helpers.hpp"
#include "support/minisign.hpp"
#include "updater/fetch.hpp"
#include "updater/install.hpp"
#include "updater/service.hpp"
#include "updater/update.hpp"

namespace mk::updater {
namespace {

namespace fs = std::filesystem;

// Serves two purposes: appended to the server's origin it is the address the updater asks, and
// alone it is the key for steering and counting that request on the dev server.
constexpr const char* kEndpoint = "/api/launcher/launcher.json";
constexpr const char* kExecutable = "marrowkeeper";

using test::base64;
using test::run;

// A launcher folder of the given version: its executable prints the version.
void make_launcher(const fs::path& folder, const std::string& version) {
  // The version goes into both the script and the notes, so two launchers of different versions
  // never give the same folder_text.
  test::write_file(folder / kExecutable, "#!/bin/sh\necho " + version + "\n");
  // Mode 0755. The group and other bits matter where an install runs as a different user from the
  // one who made the folder.
  fs::permissions(folder / kExecutable, fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
  test::write_file(folder / "share" / "notes.txt", "release " + version + "\n");
  // An empty file is enough: its presence marks the folder as the launcher's own. Without it
  // install_zip refuses to exchange the folder.
  test::write_file(folder / kFolderMarker, "");
}

// Snapshot of a folder as one string, relative path and content of each regular file, such as
// "share/notes.txt: release 1.0.4\n". Modes and empty directories do not show in it, so equal
// texts say nothing about permissions. A folder that does not exist makes the iterator throw,
// which fails the test instead of comparing as empty.
std::string folder_text(const fs::path& folder) {
  std::string out;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder));
  }
  // Directory iteration has no defined order; without the sort, equal folders could give different
  // texts.
  std::ranges::sort(files);
  for (const auto& file : files) out += file.string() + ": " + test::read_file(folder / file);
  return out;
}

// One dev server and two key pairs (ours, and a stranger's) for the whole program.
class UpdaterTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The tests only read the keys, so sharing them
  // carries nothing from one test to the next.
  static void SetUpTestSuite() {
    server_ = new test::DevServer();
    keys_ = new test::TempDir();
    test::make_minisign_keys(keys_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
  }
  // Drops the release, the endpoint overrides and the request counts that the previous test set on
  // the shared server.
  void SetUp() override { server().reset(); }

  static test::DevServer& server() { return *server_; }

  // The public key is the Base64 of the whole minisign .pub file, its comment line included, not
  // just the key line. The size bound is not set here and keeps its default; a test that needs
  // another value changes its own copy.
  Settings settings() const {
    return {.endpoint = server_->origin() + kEndpoint,
            .pubkey = base64(test::read_file(keys_->path() / "ours.pub")),
            .extra_ca_pem = build::kExtraCaPem,
            .response_timeout = std::chrono::seconds(10),
            .stall_timeout = std::chrono::seconds(10)};
  }

  // A release ZIP of a launcher folder at `version`, and its signature file.
  fs::path make_release(const std::string& version, const char* key = "ours") {
    // The unpacked folder stays beside the ZIP, and tests use it afterwards as the reference for
    // what an install must produce.
    const fs::path folder = temp.path() / ("release-" + version);
    make_launcher(folder, version);
    fs::path zip = temp.path() / ("marrowkeeper-" + version + ".zip");
    // Zipping from inside the folder puts the executable at the root of the archive, with no
    // enclosing folder in the entry names.
    run("cd " + folder.string() + " && zip -qr " + zip.string() + " .");
    sign(zip, version, key);
    return zip;
  }
  // Signed as the release scripts sign: the comment names the release.
  void sign(const fs::path& file, const std::string& version, const char* key = "ours",
            const std::string& platform = "linux-x86_64-zip") {
    // The text after -t is minisign's trusted comment, which the signature covers, so the version
    // and platform in it cannot be changed without the key. Signing again replaces the .minisig,
    // and the tests rely on that to swap a signature for another and back.
    run("minisign -S -s " + (keys_->path() / key).string() + ".key -m " + file.string() + " -x " +
        file.string() + ".minisig -t '" + release_comment(version, platform) + "'");
  }
  // The version and platform given here go only into the server's answer. They are independent of
  // those in the signature, which lets a test offer a file under a version it was not signed for.
  void offer(const fs::path& zip, const std::string& version,
             const char* platform = "linux-x86_64-zip") {
    server().set_release({{"version", version},
                          {"installer", zip.string()},
                          {"signatureFile", zip.string() + ".minisig"},
                          {"platform", platform}});
  }

  // The running version is fixed at 1.0.3, so 1.0.2 is older and 1.0.4 newer throughout. The
  // result has three outcomes: a failure, an empty optional for no update, or the release.
  Result<std::optional<Release>> check() {
    return check_for_update(settings(), parse_version("1.0.3").value(), kLinuxPlatformKeys);
  }

  // Only names the path; a test creates the launcher there itself. It lies directly in temp, so
  // whatever an install puts beside it lands where leftovers() looks.
  fs::path installed() const { return temp.path() / "Launcher"; }

  // Finds staging folders such as ".Launcher.update-0123456789abcdef" next to the launcher. The
  // lock file is left out because it may stay after an install; the launcher's own folder has no
  // leading dot and does not match.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".Launcher") && name != ".Launcher.update.lock") out.push_back(name);
    }
    return out;
  }

  // GoogleTest makes a new fixture object for each test, so each one starts with an empty folder
  // of its own.
  test::TempDir temp;

 private:
  static inline test::DevServer* server_ = nullptr;
  static inline test::TempDir* keys_ = nullptr;
};

// Each answer is flattened into one string, so failures, "none" and offers can share a table.
TEST_F(UpdaterTest, CheckFollowsTheServersAnswer) {
  const fs::path zip = make_release("1.0.4");
  struct Case {
    const char* what;
    // Only stored while the table is built and called after the reset in the loop; run any
    // earlier, its effect would be wiped.
    std::function<void()> steer;
    std::string expected;  // "none", "update <version> <platform key>" or the failure text
  };
  const std::string installer_url =
      server().origin() + "/api/launcher/files/marrowkeeper-1.0.4.zip";
  // All versions are measured against 1.0.3. "1.0.3+5" counts as newer, although Semantic
  // Versioning ignores the build part when ordering. A manifest with only a Windows entry fails
  // even at 1.0.3, where a matching entry would give "none": a missing platform is an error, not
  // the absence of an update.
  const Case cases[] = {
      {"no release: 204", [] {}, "none"},
      {"404",
       [&] {
         server().set_endpoint(kEndpoint, {{"status", 404}});
       },
       "the release server answered HTTP 404"},
      {"500",
       [&] {
         server().set_endpoint(kEndpoint, {{"status", 500}, {"body", "{}"}});
       },
       "the release server answered HTTP 500"},
      {"newer", [&] { offer(zip, "1.0.4"); }, "update 1.0.4 linux-x86_64-zip"},
      {"newer with a v", [&] { offer(zip, "v1.0.4"); }, "update 1.0.4 linux-x86_64-zip"},
      {"equal", [&] { offer(zip, "1.0.3"); }, "none"},
      {"older", [&] { offer(zip, "1.0.2"); }, "none"},
      {"build part counts", [&] { offer(zip, "1.0.3+5"); }, "update 1.0.3+5 linux-x86_64-zip"},
      {"plain linux key", [&] { offer(zip, "1.0.4", "linux-x86_64"); },
       "update 1.0.4 linux-x86_64"},
      {"only a Windows entry, same version", [&] { offer(zip, "1.0.3", "windows-x86_64"); },
       "invalid release manifest: \"platforms\" has no entry for \"linux-x86_64-zip\", "
       "\"linux-x86_64\""},
      {"bad pub_date",
       [&] {
         // The other fields are filled in so that the date is what the check stumbles over.
         server().set_release({{"manifest",
                                {{"version", "1.0.4"},
                                 {"pub_date", "15/12/2026"},
                                 {"url", installer_url},
                                 {"signature", "c2ln"}}}});
       },
       "invalid release manifest: \"pub_date\" \"15/12/2026\" is not an RFC 3339 date-time"},
      {"not JSON",
       [&] {
         server().set_release({{"raw", "<html>"}});
       },
       "invalid release manifest: the body is not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a case that sets nothing, like the 204 one, would see the previous case's
    // release, and the count below would add up over the cases.
    server().reset();
    c.steer();
    auto answer = check();
    // The order matters: the optional may be looked at only once the result is known to be a
    // success. For "v1.0.4" the version text comes out as "1.0.4", without the v.
    std::string got = !answer ? answer.error()
                      : !*answer
                          ? "none"
                          : "update " + (*answer)->version_text + " " + (*answer)->platform_key;
    EXPECT_EQ(got, c.expected);
    // Exactly one request, also after a 404 or 500: a failed check is not retried on its own.
    EXPECT_EQ(server().count(kEndpoint), 1);
  }
}

TEST_F(UpdaterTest, ManifestLargerThanAnyRealOneIsRefused) {
  // The dev server serves large bodies only as release files; the endpoint points at one.
  const fs::path big = temp.path() / "big.json";
  // The notes alone have kMaxManifestSize characters, so the JSON around them pushes the body over
  // the bound. It is well-formed JSON, which leaves the size as the reason for refusal.
  test::write_file(
      big, "{\"version\":\"1.0.4\",\"notes\":\"" + std::string(kMaxManifestSize, 'x') + "\"}");
  server().set_release({{"version", "1.0.4"}, {"installer", big.string()}, {"signature", "c2ln"}});
  Settings s = settings();
  s.endpoint = server().origin() + "/api/launcher/files/big.json";
  auto answer = check_for_update(s, parse_version("1.0.3").value(), kLinuxPlatformKeys);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the release manifest is larger than 1048576 bytes");
}

TEST_F(UpdaterTest, CheckWithoutAServerFailsWithTheClientsText) {
  Settings s = settings();
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
  // without any server involved. The reason after the prefix comes from the HTTP client and is
  // only printed.
  s.endpoint = "https://127.0.0.1:1" + std::string(kEndpoint);
  auto answer = check_for_update(s, parse_version("1.0.3").value(), kLinuxPlatformKeys);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("The update check failed: ")) << answer.error();
}

// The whole path in one go, with each stage's result feeding the next: offer, verified file,
// exchanged folder.
TEST_F(UpdaterTest, SignedReleaseIsDownloadedVerifiedAndInstalled) {
  make_launcher(installed(), "1.0.3");
  const fs::path zip = make_release("1.0.4");
  offer(zip, "1.0.4");
  auto offered = check();
  ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error());

  const fs::path download = temp.path() / "download" / "release.zip";
  fs::create_directories(download.parent_path());
  // Each progress call overwrites these, so after the download they hold the last report. Both
  // must then equal the file's size; a total that was never announced stays empty and compares
  // unequal.
  std::uint64_t last_done = 0;
  std::optional<std::uint64_t> last_total;
  auto fetched = download_verified(settings(), **offered, download,
                                   [&](std::uint64_t done, std::optional<std::uint64_t> total) {
                                     last_done = done;
                                     last_total = total;
                                   });
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(test::read_file(download), test::read_file(zip));
  EXPECT_EQ(last_done, fs::file_size(zip));
  EXPECT_EQ(last_total, fs::file_size(zip));

  auto done = install_zip(download, {installed(), kExecutable});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(folder_text(installed()), folder_text(temp.path() / "release-1.0.4"));
  // The executable runs although ZIP archives carry no permissions we read.
  EXPECT_EQ(::access((installed() / kExecutable).c_str(), X_OK), 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, ReleasesThatDoNotVerifyAreNeverKept) {
  const fs::path good = make_release("1.0.4");
  // Signed with the second key pair, while settings() carries only the public key of the first.
  const fs::path stranger = make_release("1.0.5", "other");
  // The served file differs from the signed one by one byte.
  const fs::path tampered = temp.path() / "tampered.zip";
  std::string bytes = test::read_file(good);
  // Flipping one bit keeps the length, so the size cannot give the change away.
  bytes[bytes.size() / 2] ^= 0x20;
  test::write_file(tampered, bytes);
  // The copied signature still names 1.0.4 and the right platform. It passes the checks made
  // before the download, and the mismatch shows only once the file has arrived.
  fs::copy_file(good.string() + ".minisig", tampered.string() + ".minisig");

  struct Case {
    const char* what;
    std::function<void()> steer;
    std::string error;
    bool fetched;  // whether the installer was asked for at all
  };
  // The dev server serves an installer under its file name, so this is the path for the ZIP of
  // 1.0.4 and the key for overriding its answer.
  const std::string installer_path = "/api/launcher/files/marrowkeeper-1.0.4.zip";
  const Case cases[] = {
      {"tampered", [&] { offer(tampered, "1.0.4"); },
       "the release was refused: the signature does not match the file", true},
      // Refused from the manifest's signature alone: nothing is downloaded.
      {"signed by another key", [&] { offer(stranger, "1.0.5"); },
       "the release was refused: the signature was made with another key", false},
      {"an old release offered as a newer one", [&] { offer(good, "9.9.9"); },
       "the release was refused: the signature names version 1.0.4, not the offered 9.9.9", false},
      {"signed for another platform",
       [&] {
         // Overwrites the signature beside the good ZIP; the loop signs it again before the next
         // case.
         sign(good, "1.0.4", "ours", "windows-x86_64");
         offer(good, "1.0.4");
       },
       "the release was refused: the signature names platform windows-x86_64, not "
       "linux-x86_64-zip",
       false},

      {"signature not Base64",
       [&] {
         server().set_release({{"version", "1.0.4"},
                               {"installer", good.string()},
                               {"signature", "not a signature"},
                               {"platform", "linux-x86_64-zip"}});
       },
       "the signature is not valid Base64", false},
      {"installer 500",
       [&] {
         offer(good, "1.0.4");
         server().set_endpoint(installer_path, {{"status", 500}});
       },
       "the release download answered HTTP 500", true},
      {"cut short",
       [&] {
         offer(good, "1.0.4");
         // The answer ends after 100 bytes. Only the start of the message is fixed, the rest being
         // the client's own wording.
         server().set_endpoint(installer_path, {{"cutAfter", 100}});
       },
       "The release download broke off: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server().reset();
    // Puts back the proper signature, which the platform case replaces. It has to come before
    // steer(), or that case would lose its wrong one.
    sign(good, "1.0.4");
    c.steer();
    auto offered = check();
    // The check succeeds in every case, even with a signature that is not Base64: signatures are
    // judged in download_verified, not here.
    ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error());
    const fs::path download = temp.path() / "download.zip";
    auto fetched = download_verified(settings(), **offered, download);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().starts_with(c.error)) << fetched.error();
    // Holds for a refused file and for a partial one: nothing remains under the target name that
    // could be taken for a verified release.
    EXPECT_FALSE(fs::exists(download));
    const auto counts = server().counts();
    // Three names because the cases offer three different files. In the cases marked false the
    // refusal came from the manifest alone, so none of them was requested.
    EXPECT_EQ(counts.contains(installer_path) ||
                  counts.contains("/api/launcher/files/tampered.zip") ||
                  counts.contains("/api/launcher/files/marrowkeeper-1.0.5.zip"),
              c.fetched);
  }
}

// A release larger than the bound is refused as it arrives (with a length announced, and
// without one), and nothing of it is kept.
TEST_F(UpdaterTest, AReleaseLargerThanTheBoundIsNotWritten) {
  const fs::path good = make_release("1.0.4");
  const std::string installer_path = "/api/launcher/files/marrowkeeper-1.0.4.zip";
  Settings small = settings();
  // Far below any ZIP made here: headers for three files and the end record alone take 3 * (30 +
  // 46) + 22 = 250 bytes.
  small.max_release_size = 100;
  // With a length the download can be refused from the header; without one the bytes have to be
  // counted as they come. Both must end in the same message.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with a length" : "without a length");
    server().reset();
    offer(good, "1.0.4");
    if (!announced) server().set_endpoint(installer_path, {{"noContentLength", true}});
    auto offered = check();
    ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error());
    const fs::path download = temp.path() / "download.zip";
    auto fetched = download_verified(small, **offered, download);
    EXPECT_EQ(fetched ? "ok" : fetched.error(), "the release is larger than 100 bytes");
    EXPECT_FALSE(fs::exists(download));
  }
}

TEST_F(UpdaterTest, DownloadAndInstallReplacesTheLauncherOnlyWithAVerifiedZip) {
  const fs::path tmp = temp.path() / "tmp";
  fs::create_directories(tmp);
  // Sends the updater's temporary download into a folder of the test's own, where the check for
  // emptiness at the end can see what remains.
  test::ScopedEnv tmpdir("TMPDIR", tmp.string());
  const fs::path good = make_release("1.0.4");
  const fs::path not_zip = temp.path() / "setup.exe";
  test::write_file(not_zip, "MZ a Windows program");
  // Properly signed with our key, so it passes verification and is refused for its content.
  sign(not_zip, "1.0.4");
  const fs::path tampered = temp.path() / "tampered.zip";
  std::string bytes = test::read_file(good);
  // The last 22 bytes of a ZIP are its end record, so the 30th from the end lies in the central
  // directory. The packed file data is untouched, and it falls to the signature to reveal the
  // change.
  bytes[bytes.size() - 30] ^= 0x01;
  test::write_file(tampered, bytes);
  fs::copy_file(good.string() + ".minisig", tampered.string() + ".minisig");

  struct Case {
    fs::path release;
    std::string expected;  // "ok" or the failure text
  };
  const Case cases[] = {
      {not_zip, "the release is not a ZIP archive"},
      {tampered, "the release was refused: the signature does not match the file"},
      {good, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release.filename().string());
    // Every case starts from a fresh 1.0.3, whatever the one before it installed.
    fs::remove_all(installed());
    make_launcher(installed(), "1.0.3");
    const std::string before = folder_text(installed());
    server().reset();
    offer(c.release, "1.0.4");
    auto offered = check();
    ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error());
    auto done = download_and_install(settings(), **offered, {installed(), kExecutable});
    EXPECT_EQ(done ? "ok" : done.error(), c.expected);
    // Either the complete new version or exactly the old one; a mixture matches neither.
    EXPECT_EQ(folder_text(installed()), done ? folder_text(temp.path() / "release-1.0.4") : before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary download was left behind";
  }
}

// The page's sequence through the offer handle: check, then download_and_install
// (or download, then install) naming the offer; wrong handles change nothing.
TEST_F(UpdaterTest, ServiceInstallsTheOfferItsHandleNames) {
  const fs::path tmp = temp.path() / "tmp";
  fs::create_directories(tmp);
  test::ScopedEnv tmpdir("TMPDIR", tmp.string());
  const fs::path good = make_release("1.0.4");
  make_launcher(installed(), "1.0.3");
  const std::string before = folder_text(installed());
  // The target comes from a callback instead of a fixed path, so the service can be built before
  // the launcher's folder is known.
  Service service(settings(), parse_version("1.0.3").value(), kLinuxPlatformKeys,
                  [this]() -> Result<InstallTarget> {
                    return InstallTarget{installed(), kExecutable};
                  });

  // The server has no release yet. That is a successful check with an empty result and yields no
  // handle.
  auto none = service.check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  offer(good, "v1.0.4");
  auto offered = service.check();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "1.0.4");
  EXPECT_EQ((*offered)->current_version, "1.0.3");
  const std::int64_t rid = (*offered)->rid;

  // A number that was never handed out as an offer.
  auto unknown = service.download_and_install(rid + 100);
  EXPECT_EQ(unknown ? "ok" : unknown.error(), "no update offer with that handle");
  auto early = service.install(rid);
  EXPECT_EQ(early ? "ok" : early.error(), "the update has not been downloaded");
  EXPECT_EQ(folder_text(installed()), before);

  // download then install, as two calls.
  ASSERT_TRUE(service.download(rid));
  // Downloading alone must not touch the launcher; only install does.
  EXPECT_EQ(folder_text(installed()), before);
  auto installed_now = service.install(rid);
  ASSERT_TRUE(installed_now) << installed_now.error();
  EXPECT_EQ(folder_text(installed()), folder_text(temp.path() / "release-1.0.4"));

  // and in one.
  fs::remove_all(installed());
  // Back to 1.0.3, so that the second install has something to change.
  make_launcher(installed(), "1.0.3");
  // The same handle still works after an install has used it.
  auto again = service.download_and_install(rid);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(folder_text(installed()), folder_text(temp.path() / "release-1.0.4"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Every step of an update in the player's log, failures with their reason, and no address
// with its query.
TEST_F(UpdaterTest, ServiceLogsEachStep) {
  const fs::path tmp = temp.path() / "tmp";
  fs::create_directories(tmp);
  test::ScopedEnv tmpdir("TMPDIR", tmp.string());
  const fs::path log = temp.path() / "launcher.log";
  logging::open(log);
  const fs::path good = make_release("1.0.4");
  make_launcher(installed(), "1.0.3");
  // Captured by reference below and changed between two installs. The service asks for the target
  // at each install, so the first is refused for this empty folder and the second succeeds.
  fs::path folder = temp.path() / "not-a-launcher";
  fs::create_directories(folder);
  Service service(settings(), parse_version("1.0.3").value(), kLinuxPlatformKeys,
                  [&folder]() -> Result<InstallTarget> {
                    return InstallTarget{folder, kExecutable};
                  });

  // Log entry 0, counted from zero: no update. The failed check that follows is entry 1.
  ASSERT_TRUE(service.check());
  server().set_release({{"raw", "<html>"}});
  const auto broken = service.check();
  ASSERT_FALSE(broken);
  // The check accepts this offer (entry 2), and the download is started and then refused for plain
  // HTTP (entries 3 and 4). The query and fragment are there to show that neither reaches the log.
  server().set_release({{"version", "1.0.4"},
                        {"url", "http://downloads.example/r.zip?token=URL-SECRET#frag"},
                        {"signatureFile", good.string() + ".minisig"},
                        {"platform", "linux-x86_64-zip"}});
  auto plain = service.check();
  ASSERT_TRUE(plain && *plain);
  ASSERT_FALSE(service.download((*plain)->rid));
  offer(good, "1.0.4");
  auto offered = service.check();
  ASSERT_TRUE(offered && *offered);
  ASSERT_TRUE(service.download((*offered)->rid));
  const auto refused = service.install((*offered)->rid);
  ASSERT_FALSE(refused);
  // The verified download outlives the refused install, so the second attempt goes ahead without
  // fetching again.
  folder = installed();
  ASSERT_TRUE(service.install((*offered)->rid));
  logging::close();

  std::vector<std::string> entries;
  std::istringstream lines(test::read_file(log));
  // Cuts the fixed 25-character prefix of a log line, so that what is left starts at the level. A
  // shorter line would make substr throw.
  for (std::string line; std::getline(lines, line);) entries.push_back(line.substr(25));
  // Five entries up to the failed download, then offered, started and verified, then two for each
  // of the two installs: 5 + 3 + 4 = 12.
  ASSERT_EQ(entries.size(), 12u) << test::read_file(log);
  EXPECT_EQ(entries[5], "INFO updater check: 1.0.4 offered to 1.0.3");
  EXPECT_TRUE(
      entries[6].starts_with("INFO updater download of 1.0.4 started: " + server().origin() + "/"))
      << entries[6];
  EXPECT_EQ(entries[6].find('?'), std::string::npos) << entries[6];
  // Removes entries 5 and 6, already compared above. The latter contains the dev server's address,
  // which cannot be written out in the list; ten entries remain.
  entries.erase(entries.begin() + 5, entries.begin() + 7);
  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one entry is written over two lines
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "INFO updater check: no update for 1.0.3",
                         "ERROR updater check failed: " + broken.error(),
                         "INFO updater check: 1.0.4 offered to 1.0.3",
                         "INFO updater download of 1.0.4 started: http://downloads.example/r.zip",
                         "ERROR updater download of 1.0.4 failed: the release address "
                         "\"http://downloads.example/r.zip\" does not use HTTPS",
                         "INFO updater download of 1.0.4 verified",
                         "INFO updater install of 1.0.4 started",
                         "ERROR updater install of 1.0.4 failed: " + refused.error(),
                         "INFO updater install of 1.0.4 started",
                         "INFO updater install of 1.0.4 done",
                     }));
  // Searches the raw file, so the cut-off prefixes are covered too.
  EXPECT_EQ(test::read_file(log).find("URL-SECRET"), std::string::npos);
}

TEST_F(UpdaterTest, InstallRefusalsLeaveTheLauncherAsItWas) {
  make_launcher(installed(), "1.0.3");
  const std::string before = folder_text(installed());
  const fs::path no_launcher = temp.path() / "no-launcher.zip";
  // Gives a valid ZIP that merely lacks the executable, so unpacking succeeds and the search for
  // the launcher fails.
  test::write_file(temp.path() / "other" / "readme.txt", "no launcher here");
  run("cd " + (temp.path() / "other").string() + " && zip -qr " + no_launcher.string() + " .");
  const fs::path broken = temp.path() / "broken.zip";
  // Begins with the signature of a ZIP entry, so it looks like an archive until it is unpacked.
  // The space after \x04 also ends the hex escape.
  test::write_file(broken, "PK\x03\x04 not really a ZIP archive");

  struct Case {
    fs::path zip;
    std::string error;
  };
  const Case cases[] = {
      {no_launcher, "the release holds no marrowkeeper"},
      {broken, "the release could not be unpacked: "},
      {temp.path() / "missing.zip", "the release could not be unpacked: "},
  };
  // One launcher serves all cases, since each of them must leave it untouched.
  for (const Case& c : cases) {
    auto done = install_zip(c.zip, {installed(), kExecutable});
    ASSERT_FALSE(done) << c.zip;
    EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    EXPECT_EQ(folder_text(installed()), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(UpdaterTest, LeftoversOfAnInterruptedInstallAreCleared) {
  make_launcher(installed(), "1.0.3");
  // What a crash before or after the exchange leaves: a staging folder beside the launcher.
  make_launcher(temp.path() / ".Launcher.update-0123456789abcdef", "1.0.4");
  const fs::path zip = make_release("1.0.4");
  auto done = install_zip(zip, {installed(), kExecutable});
  ASSERT_TRUE(done) << done.error();
  // Covers both the planted staging folder and the one this install made for itself.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(installed() / "share" / "notes.txt"), "release 1.0.4\n");
}

// Killed at any moment of the install, the launcher's folder holds one whole version.
// What earlier updates left in the temporary folder goes once it has been still for an
// hour; a download or installer at work, other folders and links stay, and so does a folder
// of the name that the launcher did not make: one that others may open.
TEST_F(UpdaterTest, OldUpdateFoldersAreRemovedAtStart) {
  const fs::path tmp = temp.path() / "tmp";
  // Two hours is safely past the one-hour limit. The clock is the file system's own, because
  // last_write_time takes its time points.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // As make_private_temp_folder makes them: the user's alone (mkdtemp's 0700).
  auto make = [&](const std::string& name, bool aged, fs::perms mode = fs::perms::owner_all) {
    test::write_file(tmp / name / "release.download", "bytes");
    // Set explicitly, since a folder created along with its file gets a mode that depends on the
    // umask.
    fs::permissions(tmp / name, mode);
    if (aged) {
      // Times are set last: creating the file renews the folder's own time, which would undo the
      // ageing.
      fs::last_write_time(tmp / name / "release.download", old);
      fs::last_write_time(tmp / name, old);
    }
  };
  make("marrowkeeper-update-a1B2c3", true);            // left by an earlier update
  make("marrowkeeper-update-0123456789abcdef", true);  // the Windows form
  // Would qualify by name, mode and owner; only its age keeps it.
  make("marrowkeeper-update-d4e5f6", false);           // a download at work
  make("marrowkeeper-update-old.keep", true);          // not a name we make
  make("marrowkeeper-update-j1k2l3", true,             // others may look in: not ours
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A single execute bit for others is enough to keep the folder.
  make("marrowkeeper-update-m4n5o6", true, fs::perms::owner_all | fs::perms::others_exec);
  make("someone-else", true);
  make("elsewhere", true);
  // The link has a matching name and leads to an old, private folder. Following it would delete
  // that folder's content, which is checked separately at the end.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "marrowkeeper-update-g7h8i9");
  {
    const test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    platform::remove_update_leftovers();
  }
  // Of the eight folders and one link, exactly two are gone: the aged, private ones with a name of
  // the right form.
  EXPECT_EQ(test::entry_names(tmp),
            (std::vector<std::string>{"elsewhere", "marrowkeeper-update-d4e5f6",
                                      "marrowkeeper-update-g7h8i9", "marrowkeeper-update-j1k2l3",
                                      "marrowkeeper-update-m4n5o6", "marrowkeeper-update-old.keep",
                                      "someone-else"}));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "release.download"));
}

// On a shared machine /tmp holds every user's folders: another user's, however old and
// however like ours its name and mode, is not this launcher's to remove.
TEST_F(UpdaterTest, OtherUsersUpdateFoldersStay) {
  // Only root may give files away with lchown, so an ordinary user cannot set up this situation.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user takes root";
  const fs::path tmp = temp.path() / "tmp";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  constexpr uid_t kNobody = 65534;
  // Both folders have the right name form, mode and age and differ in their owner. The one owned
  // by the current user must go, which shows that the clean-up really ran.
  for (const auto& [name, owner] : {std::pair{"marrowkeeper-update-p7q8r9", kNobody},
                                    std::pair{"marrowkeeper-update-s1t2u3", ::geteuid()}}) {
    test::write_file(tmp / name / "release.download", "bytes");
    fs::permissions(tmp / name, fs::perms::owner_all);
    for (const fs::path& path : {tmp / name / "release.download", tmp / name}) {
      ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
      fs::last_write_time(path, old);
    }
  }
  {
    const test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    platform::remove_update_leftovers();
  }
  EXPECT_EQ(test::entry_names(tmp), std::vector<std::string>{"marrowkeeper-update-p7q8r9"});
}

TEST_F(UpdaterTest, InstallKilledAtAnyMomentLeavesOneCompleteLauncher) {
  const fs::path old_version = temp.path() / "old";
  const fs::path new_version = temp.path() / "new";
  make_launcher(old_version, "1.0.3");
  make_launcher(new_version, "1.0.4");
  // Enough files that unpacking takes a while to interrupt.
  for (int i = 0; i < 300; ++i) {
    // 300 files of 8192 bytes, about 2.4 MB. The letter changes from file to file, so contents
    // that ended up under a neighbouring name would show in the text.
    test::write_file(new_version / "share" / ("part-" + std::to_string(i)),
                     std::string(8192, static_cast<char>('a' + i % 26)));
  }
  const fs::path zip = temp.path() / "release.zip";
  run("cd " + new_version.string() + " && zip -qr " + zip.string() + " .");
  const std::string before = folder_text(old_version);
  const std::string after = folder_text(new_version);

  // The install runs in a child that is killed after a while; how long an
  // uninterrupted one takes there sets the range of the kill times.
  auto start_install = [&] {
    // Only the launcher's folder is renewed. Staging folders of earlier killed rounds stay beside
    // it, so later installs also have to cope with them.
    fs::remove_all(installed());
    fs::copy(old_version, installed(), fs::copy_options::recursive);
    // The child leaves through _exit, which skips destructors and exit handlers; otherwise it
    // would remove the temporary folder and tear down the server that the parent still uses.
    const pid_t child = ::fork();
    if (child == 0) {
      (void)install_zip(zip, {installed(), kExecutable});
      ::_exit(0);
    }
    return child;
  };
  // The measured time includes preparing the folder and the fork, so it is somewhat longer than
  // the install alone.
  const auto started = std::chrono::steady_clock::now();
  const pid_t calibration = start_install();
  ASSERT_GE(calibration, 0);
  ::waitpid(calibration, nullptr, 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  // An install that failed early would give a far too short time and make the rounds below
  // meaningless.
  ASSERT_EQ(folder_text(installed()), after);

  // The kill times span twice the uninterrupted install's. On a machine busier than during
  // the calibration they may all land before the exchange; then the kills wait ever longer
  // (4, 8, … 512 times) until one lands after it.
  int saw_old = 0;
  int saw_new = 0;
  // The first 24 rounds always run; up to eight more follow only while no kill has landed after
  // the exchange.
  for (int round = 0; round < 24 || (saw_new == 0 && round < 32); ++round) {
    const pid_t child = start_install();
    ASSERT_GE(child, 0);
    // If the full time is 60 ms, rounds 0 to 23 wait 0, 5, 10 and so on up to 115 ms, and round 24
    // waits 240 ms. A child that finishes before the kill stays a zombie until waitpid, so its
    // process id cannot have passed to another process.
    std::this_thread::sleep_for(round < 24 ? full * round / 12 : full * (4 << (round - 24)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Read only after waitpid, when the child can no longer change anything.
    const std::string now = folder_text(installed());
    ASSERT_TRUE(now == before || now == after) << "round " << round;
    (now == before ? saw_old : saw_new) += 1;
  }
  // The kills landed before and after the exchange, and the next install clears up.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
  // Starts from the old version again, with the remains of the killed rounds still around for this
  // install to clear.
  fs::remove_all(installed());
  fs::copy(old_version, installed(), fs::copy_options::recursive);
  ASSERT_TRUE(install_zip(zip, {installed(), kExecutable}));
  EXPECT_EQ(folder_text(installed()), after);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Installed by the system for everyone: the player's process may not change the folder.
TEST_F(UpdaterTest, FolderTheLauncherMayNotChangeIsLeftAlone) {
  make_launcher(installed(), "1.0.3");
  const std::string before = folder_text(installed());
  const fs::path zip = make_release("1.0.4");
  // The child may run as another user and has to get through this folder to reach the launcher and
  // the ZIP.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  // Without read access to the ZIP the child could fail for that reason instead of the one tested.
  fs::permissions(zip, fs::perms::others_read, fs::perm_options::add);

  // As root, the install runs in a child that has become an ordinary user; the
  // folders stay root's. Otherwise the folders are made read-only for us.
  int pipe_fds[2];
  // Assertions made in a forked child do not reach the parent's test result, so the child sends
  // its outcome through the pipe.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Exchanging the launcher changes entries of the parent folder as well, so both lose their write
  // bit. Root ignores these bits, hence the change of user in the child.
  if (::geteuid() != 0) {
    fs::permissions(temp.path(), fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(installed(), fs::perms::owner_write, fs::perm_options::remove);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: after setuid the process no longer has the right to change
    // it. Exit code 3 makes the parent's status check fail, so a test that stayed root cannot pass
    // unnoticed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto done = install_zip(zip, {installed(), kExecutable});
    const std::string text = done ? "ok" : done.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The loop below ends at end of file, which comes only when every write end is closed: the
  // parent's just above, the child's when it exits.
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Gives the write bits back so that the temporary folder can be removed after the test.
  if (::geteuid() != 0) {
    fs::permissions(temp.path(), fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(installed(), fs::perms::owner_write, fs::perm_options::add);
  }
  // The message shows the resolved path, which differs from installed() when the temporary folder
  // is reached through a link.
  EXPECT_EQ(text, "The launcher in " + fs::weakly_canonical(installed()).string() +
                      " cannot update itself because it may not change that folder; update it "
                      "through the package manager that installed it.");
  EXPECT_EQ(folder_text(installed()), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A launcher that a package manager put into a shared folder (/usr/bin, say) has no folder of
// its own: exchanging that folder would take everything else in it along, even for root.
TEST_F(UpdaterTest, AFolderThatIsNotTheLaunchersOwnIsNeverExchanged) {
  make_launcher(installed(), "1.0.3");
  // The folder is otherwise a complete, writable launcher, so the absent marker is what the
  // refusal rests on.
  fs::remove(installed() / kFolderMarker);
  test::write_file(installed() / "someone-elses-program", "keep me");
  // Taken after the marker is gone and the foreign file is in, so the comparison at the end covers
  // that file too.
  const std::string before = folder_text(installed());
  const fs::path zip = make_release("1.0.4");
  auto done = install_zip(zip, {installed(), kExecutable});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "The launcher in " + fs::weakly_canonical(installed()).string() +
                              " cannot update itself because that folder is not its own; update "
                              "it through the package manager that installed it.");
  EXPECT_EQ(folder_text(installed()), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mk::updater
