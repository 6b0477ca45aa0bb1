// The player's log where support will look for it, and what the page's failing calls leave
// there: each call's name and failure, never a token or password, whether it came in the
// arguments or inside an address.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "app/commands.hpp"
#include "app/player_log.hpp"
#include "app/settings.hpp"
#include "app/updater_facility.hpp"
#include "base/log.hpp"
#include "base/redact.hpp"
#include "shell/host.hpp"
#include "support/helpers.hpp"
#include "updater/install.hpp"

namespace mk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOrigin = "app://localhost";

TEST(PlayerLog, LivesInTheLaunchersPerUserDataFolder) {
  struct Case {
    std::string name;
    std::optional<std::string> local_app_data, xdg_data_home, home;
    std::optional<fs::path> expected;
  };
  const fs::path leaf = fs::path("com.lumenharbor.marrowkeeper") / "logs" / "launcher.log";
  const std::vector<Case> cases = {
      {"LOCALAPPDATA first", "/l", "/x", "/h", "/l" / leaf},
      {"then XDG_DATA_HOME", std::nullopt, "/x", "/h", "/x" / leaf},
      {"then HOME", std::nullopt, "", "/h", fs::path("/h/.local/share") / leaf},
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    test::ScopedEnv local("LOCALAPPDATA", c.local_app_data);
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    test::ScopedEnv home("HOME", c.home);
    auto path = player_log_path();
    ASSERT_EQ(path.has_value(), c.expected.has_value()) << c.name;
    if (c.expected) {
      EXPECT_EQ(*path, *c.expected) << c.name;
    }
  }
}

TEST(PlayerLog, OpeningMakesItsFolderTheUsersAlone) {
  test::TempDir temp;
  test::ScopedEnv local("LOCALAPPDATA", temp.path().string());
  auto path = open_player_log();
  ASSERT_TRUE(path) << path.error();
  logging::info("startup", "Marrowkeeper 1.0.3 starting");
  logging::close();
  struct stat info {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(test::read_file(*path).ends_with(" INFO startup Marrowkeeper 1.0.3 starting\n"));
}

// There is no window here: nothing for the calls below to reach.
class NoWindow final : public shell::WindowBackend {
 public:
  void minimize() override {}
  void close() override {}
  void start_dragging() override {}
  std::optional<shell::WindowFacts> facts() override { return std::nullopt; }
  Result<> open_url(const std::string&) override { return {}; }
};

// The page's calls through the real host, command table and updater, with the player's log
// in a fresh data folder and an API server that does not answer.
class FailingCallsTest : public ::testing::Test {
 protected:
  FailingCallsTest() : local_("LOCALAPPDATA", temp_.path().string()) {
    settings_.api.origin = "https://127.0.0.1:1";
  }
  void SetUp() override {
    auto log = open_player_log();
    ASSERT_TRUE(log) << log.error();
    log_ = *log;
    auto updater = make_updater(config_, settings_.api, updater::running_install_target());
    ASSERT_TRUE(updater) << updater.error();
    add_updater_facility(host_, *updater);
  }
  void TearDown() override { logging::close(); }

  // The page's view of one call's answer: its failure text, or nothing when it succeeded.
  std::optional<std::string> call(const Json& message) {
    test::ReplyCatcher catcher;
    host_.handle(message.dump(), {.window = "main", .origin = kOrigin}, catcher.slot());
    auto reply = catcher.wait();
    EXPECT_TRUE(reply) << "no answer to " << message;
    if (!reply || reply->ok) return std::nullopt;
    return Json::parse(reply->json).get<std::string>();
  }

  // The log's entries without their time.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(log_));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(25));
    return out;
  }

  const fs::path& data() const { return temp_.path(); }
  std::string log_text() const { return test::read_file(log_); }

 private:
  test::TempDir temp_;
  test::ScopedEnv local_;
  AppSettings settings_ = AppSettings::from_build();
  AppConfig config_ = AppConfig::from_build().value();
  std::vector<shell::CommandEntry> table_ = command_table(settings_);
  test::RecordingEvents events_;
  NoWindow window_;
  shell::Host host_{config_, std::string(kOrigin), table_, events_, window_};
  fs::path log_;
};

TEST_F(FailingCallsTest, LogHoldsEachFailureAndNoneOfTheSecrets) {
  // An installed game, so that launch_game gets as far as reading its arguments.
  test::write_file(data() / "Marrowkeeper" / "Game" / "Marrowkeeper.exe", "MZ");
  const std::vector<std::string> secrets = {
      "ARGUMENT-TOKEN", "QUERY-SECRET", "FRAGMENT-SECRET",   "USER-PASSWORD",   "QUERY-SIGNATURE",
      "BEARER-SECRET",  "TYPED-TOKEN",  "PASSWORD-ARGUMENT", "ana@example.com",
  };

  // Fails with its argument, an address carrying a token, in the text.
  const auto dx = call({{"cmd", "launch_game"},
                        {"args",
                         {{"dx", "https://cdn.example/dx?token=QUERY-SECRET#FRAGMENT-SECRET"},
                          {"token", "ARGUMENT-TOKEN"}}}});
  // The page is answered as it always was: the log alone is redacted.
  EXPECT_EQ(dx, "Invalid DirectX : https://cdn.example/dx?token=QUERY-SECRET#FRAGMENT-SECRET");
  // Refused by the policy, with a password in the address.
  const auto opener =
      call({{"cmd", "plugin:opener|open_url"},
            {"args", {{"url", "ftp://ana:USER-PASSWORD@files.example/x?sig=QUERY-SIGNATURE"}}}});
  EXPECT_EQ(opener,
            "Not allowed to open url ftp://ana:USER-PASSWORD@files.example/x?sig=QUERY-SIGNATURE");
  // On a worker: the server does not answer.
  const auto download =
      call({{"cmd", "download_game"}, {"args", {{"token", "Bearer BEARER-SECRET"}}}});
  ASSERT_TRUE(download);
  EXPECT_TRUE(download->starts_with("Download failed : ")) << *download;
  // Arguments of the wrong type, and a command that does not exist.
  const auto typed =
      call({{"cmd", "launch_game"}, {"args", {{"dx", 11}, {"token", "TYPED-TOKEN"}}}});
  ASSERT_TRUE(typed);
  const auto unknown =
      call({{"cmd", "sign_in"},
            {"args", {{"email", "ana@example.com"}, {"password", "PASSWORD-ARGUMENT"}}}});
  EXPECT_EQ(unknown, "Command sign_in not found");
  // The updater's check, which logs its own step too.
  const auto check = call({{"cmd", "plugin:updater|check"}, {"args", Json::object()}});
  ASSERT_TRUE(check);
  // A call that succeeds leaves nothing.
  EXPECT_EQ(call({{"cmd", "saved_dir_exists"}, {"args", Json::object()}}), std::nullopt);

  EXPECT_EQ(entries(),
            (std::vector<std::string>{
                "ERROR call launch_game: Invalid DirectX : https://cdn.example/dx",
                "ERROR call plugin:opener|open_url: Not allowed to open url ftp://files.example/x",
                "ERROR call download_game: " + redact_secrets(*download),
                "ERROR call launch_game: " + *typed,
                "ERROR call sign_in: Command sign_in not found",
                "ERROR updater check failed: " + redact_secrets(*check),
                "ERROR call plugin:updater|check: " + redact_secrets(*check),
            }));
  const std::string text = log_text();
  for (const std::string& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
}

}  // namespace
}  // namespace mk
