/*
 * Checks the game status command and the manifest fetch beneath it, in this process and against a
 * dev server that is steered into good, broken, slow and absent answers. The game folder, the
 * session token and the server come from the fixture; results are compared as serialized status or
 * as error text. Loops that steer the server case by case also reset it, so that one case's answer
 * doesn't reach the next. The last test goes through the command table and dispatcher, since it is
 * about threads and not values.
 */
#include "api_fixture.hpp"
#include "app/commands.hpp"
#include "app/settings.hpp"
#include "game_cases.hpp"
#include "game_manager/layout.hpp"
#include "game_manager/manifest.hpp"
#include "game_manager/status.hpp"

namespace mk::game {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = "/api/launcher/game/game.json";

class GameStatusTest : public test::ApiTest {};

TEST_F(GameStatusTest, UpdateAvailableFollowsManifestExecutableAndRecord) {
  for (const test::StatusCase& c : test::status_cases()) {
    SCOPED_TRACE(c.what);
    // An executable or record left by the previous case would change this one's answer.
    fs::remove_all(game_folder());
    fs::create_directories(game_folder());
    if (c.exe) test::write_file(game_folder() / "Marrowkeeper.exe", "MZ");
    if (c.installed) {
      ASSERT_TRUE(write_installed_version(game_folder(), *c.installed));
    }
    server().set_manifest({{"version", c.remote}});
    // The manifest is set for an offline case too; the 503 on its path is what hides it. The
    // command must still succeed, with an offline status.
    if (!c.online) server().set_endpoint(kManifest, {{"status", 503}});

    auto status = get_game_status(api(), token);
    ASSERT_TRUE(status) << status.error();
    // Comparing the serialized text pins key order and nulls along with the values.
    EXPECT_EQ(status->to_json().dump(), c.expected().dump());
    reset_server();
  }
}

TEST_F(GameStatusTest, ManifestFailuresHaveTheirTextsAndLeaveTheStatusOffline) {
  struct Case {
    const char* what;
    Json endpoint;  // steering of game.json, or null
    Json manifest;  // the manifest served, or null for the default
    std::string token;
    std::string text_start;
  };
  // A "raw" row serves its text as the body, so it can be something no manifest would be. The
  // blank version holds U+3000 between two spaces: Unicode white space counts as blank, not only
  // ASCII.
  const std::vector<Case> cases = {
      {"401", {{"status", 401}}, nullptr, "t", "Invalid session. Please sign in again."},
      {"bad token", nullptr, nullptr, "not-a-session", "Invalid session. Please sign in again."},
      {"404", {{"status", 404}}, nullptr, "t", "game.json: HTTP 404"},
      {"500", {{"status", 500}}, nullptr, "t", "game.json: HTTP 500"},
      {"blank version",
       nullptr,
       {{"version", " \u3000 "}},
       "t",
       "game.json: version field is empty"},
      {"empty version", nullptr, {{"version", ""}}, "t", "game.json: version field is empty"},
      {"not JSON", nullptr, {{"raw", "<html>"}}, "t", "Invalid game.json: "},
      {"version a number", nullptr, {{"raw", R"({"version":3})"}}, "t", "Invalid game.json: "},
      {"clearCache a string",
       nullptr,
       {{"raw", R"({"version":"1","clearCache":"yes"})"}},
       "t",
       "Invalid game.json: "},
      {"an array", nullptr, {{"raw", R"(["1.0"])"}}, "t", "Invalid game.json: "},
      {"cut short", {{"cutAfter", 5}}, nullptr, "t", "Invalid game.json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_server();
    if (!c.endpoint.is_null()) server().set_endpoint(kManifest, c.endpoint);
    if (!c.manifest.is_null()) server().set_manifest(c.manifest);
    const std::string use_token = c.token == "t" ? token : c.token;
    auto manifest = fetch_remote_manifest(api(), use_token);
    ASSERT_FALSE(manifest);
    EXPECT_TRUE(manifest.error().starts_with(c.text_start)) << manifest.error();
    // A text ending in ": " is followed by a detail that isn't pinned; the others, such as
    // "game.json: HTTP 404", must match to the end.
    if (!c.text_start.ends_with(": ")) {
      EXPECT_EQ(manifest.error(), c.text_start);
    }
    auto status = get_game_status(api(), use_token);
    ASSERT_TRUE(status);
    // The command turns the same manifest failure into a missing remote version. The update flag
    // is true because this test puts no executable in the folder; with one present and no record,
    // BlankTokenSendsNoRequest expects false.
    EXPECT_EQ(status->remote_version, std::nullopt);
    EXPECT_TRUE(status->update_available);
  }
}

TEST_F(GameStatusTest, ManifestIsReadWithItsBlanksAndWithoutClearCache) {
  server().set_manifest({{"raw", R"({"version":" 1.0.3 ","extra":[1,2]})"}});
  auto manifest = fetch_remote_manifest(api(), "  " + token + "\n");
  ASSERT_TRUE(manifest) << manifest.error();
  // Blanks around the token are dropped, but the version keeps its own: all seven characters of "
  // 1.0.3 " come back.
  EXPECT_EQ(manifest->version, " 1.0.3 ");
  EXPECT_FALSE(manifest->clear_cache);

  server().set_manifest({{"version", "2"}, {"clearCache", true}});
  EXPECT_TRUE(fetch_remote_manifest(api(), token)->clear_cache);
}

TEST_F(GameStatusTest, BlankTokenSendsNoRequest) {
  // The no-break space U+00A0 is blank as well, so this token is empty once trimmed.
  EXPECT_EQ(fetch_remote_manifest(api(), " \t\u00a0").error(),
            "Invalid session. Please sign in again.");
  test::write_file(game_folder() / "Marrowkeeper.exe", "MZ");
  auto status = get_game_status(api(), "");
  ASSERT_TRUE(status);
  EXPECT_EQ(
      status->to_json().dump(),
      R"({"remoteVersion":null,"installedVersion":null,"exePresent":true,"updateAvailable":false})");
  EXPECT_EQ(server().count(kManifest), 0);
}

TEST_F(GameStatusTest, TransportFailuresAreFetchFailures) {
  game::ApiConfig unreachable = api();
  // Nothing is expected to listen on port 1, so the connection itself fails.
  unreachable.origin = "https://localhost:1";
  EXPECT_TRUE(
      fetch_remote_manifest(unreachable, token).error().starts_with("Failed to fetch game.json: "));

  // The server's certificate is checked: without the dev CA it is not trusted.
  game::ApiConfig untrusted = api();
  untrusted.extra_ca_pem.clear();
  auto refused = fetch_remote_manifest(untrusted, token);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to fetch game.json: ")) << refused.error();

  game::ApiConfig impatient = api();
  impatient.manifest_timeout = std::chrono::milliseconds(1000);
  server().set_endpoint(kManifest, {{"delayMs", 3000}});
  EXPECT_EQ(fetch_remote_manifest(impatient, token).error(),
            "Failed to fetch game.json: operation timed out");

  // A body that never ends is cut at the cap, not held in memory until the time-out.
  server().set_endpoint(kManifest, {{"body", std::string((1 << 20) + 1, ' ')}});
  // The body is 1048576 + 1 bytes, the smallest size over the limit.
  EXPECT_EQ(fetch_remote_manifest(api(), token).error(),
            "Invalid game.json: the answer is larger than 1048576 bytes");
}

TEST_F(GameStatusTest, EachCallAsksTheServerAgainWithOneAuthorizedRequest) {
  ASSERT_TRUE(get_game_status(api(), token));
  ASSERT_TRUE(get_game_status(api(), token));
  EXPECT_EQ(server().count(kManifest), 2);
}

TEST_F(GameStatusTest, FolderFailureIsTheCommandsOnlyFailure) {
  test::ScopedEnv none("LOCALAPPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(get_game_status(api(), token).error(), "LOCALAPPDATA environment variable not found.");
  // The folder is resolved before the network is used, so the failure costs no request.
  EXPECT_EQ(server().count(kManifest), 0);
}

// The command waits on the server away from the thread that delivers it: a call taken
// while the server is slow returns at once, and the same thread answers another
// command meanwhile.
TEST_F(GameStatusTest, ASlowServerNeverHoldsTheCallingThread) {
  server().set_endpoint(kManifest, {{"delayMs", 3000}});
  // Settings, table and events are declared ahead of the dispatcher and so are destroyed after it.
  const AppSettings settings{.api = api()};
  const auto table = command_table(settings);
  test::RecordingEvents events;
  shell::Dispatcher dispatcher(table, events);

  const auto started = std::chrono::steady_clock::now();
  test::ReplyCatcher status;
  ASSERT_TRUE(dispatcher.dispatch("get_game_status", Json{{"token", token}}, status.slot()));
  test::ReplyCatcher other;
  ASSERT_TRUE(dispatcher.dispatch("saved_dir_exists", Json::object(), other.slot()));
  ASSERT_TRUE(other.wait(std::chrono::seconds(1)));
  // The clock started before the first dispatch, so a call that sat out the 3 s delay would break
  // this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(status.count(), 0u);

  auto answered = status.wait();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok) << answered->json;
  EXPECT_EQ(status.count(), 1u);
}

}  // namespace
}  // namespace mk::game
