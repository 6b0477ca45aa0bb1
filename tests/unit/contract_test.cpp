#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/app_config.hpp"
#include "app/commands.hpp"
#include "app/settings.hpp"
#include "base/json.hpp"
#include "game_manager/download.hpp"
#include "game_manager/phase.hpp"
#include "shell/access_policy.hpp"
#include "support/helpers.hpp"

// The page writes its side of the contract once (web/src/contract.ts); the build
// prints its lists as JSON. Each check here fails when one side renames or drops
// a name the other still uses.
namespace mk {
namespace {

Json contract() {
  std::ifstream in(MK_CONTRACT_JSON);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = Json::parse(text.str(), nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << MK_CONTRACT_JSON;
  return parsed;
}

std::set<std::string> names(const Json& list) {
  std::set<std::string> out;
  for (const Json& name : list) out.insert(name.get<std::string>());
  return out;
}

TEST(PageContract, CommandsAreExactlyTheCommandTable) {
  const AppSettings settings = AppSettings::from_build();
  std::set<std::string> table;
  for (const auto& entry : command_table(settings)) table.insert(std::string(entry.name));
  EXPECT_EQ(names(contract().at("commands")), table);
}

TEST(PageContract, EventsAreExactlyWhatTheGameManagerSends) {
  test::RecordingEvents events;
  ASSERT_TRUE(game::emit_download_progress(events, 1, 2));
  ASSERT_TRUE(game::emit_game_phase(events, "ready"));
  std::set<std::string> sent;
  for (const auto& event : events.events()) sent.insert(event.name);
  EXPECT_EQ(names(contract().at("events")), sent);
}

TEST(PageContract, EveryFacilityCallThePageMakesIsAdmitted) {
  auto config = AppConfig::from_build();
  ASSERT_TRUE(config) << config.error();
  const shell::AccessPolicy policy(config->capability, "app://localhost");
  for (const std::string& call : names(contract().at("facilities"))) {
    auto admitted = policy.admit(call, config->windows.front().label, policy.page_origin());
    EXPECT_TRUE(admitted) << call << ": " << admitted.error();
  }
}

}  // namespace
}  // namespace mk
