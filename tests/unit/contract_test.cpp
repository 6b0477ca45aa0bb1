#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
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

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// The JSON type of a value as the contract's type words name it.
std::string type_word(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  return value.is_array() ? "array" : "object";
}

// Whether "T" or "T|null" admits the value.
bool admits(const std::string& words, const Json& value) {
  std::stringstream alternatives(words);
  for (std::string word; std::getline(alternatives, word, '|');) {
    if (word == type_word(value)) return true;
  }
  return false;
}

TEST(PageContract, CommandsAreExactlyTheCommandTable) {
  const AppSettings settings = AppSettings::from_build();
  std::set<std::string> table;
  for (const auto& entry : command_table(settings)) table.insert(std::string(entry.name));
  EXPECT_EQ(keys_of(contract().at("commands")), table);
}

// Each argument's key and type, both ways: a key renamed, added or dropped on either
// side, or a type changed, fails here rather than at run time.
TEST(PageContract, EveryCommandTakesTheArgumentsThePageSends) {
  const AppSettings settings = AppSettings::from_build();
  const Json commands = contract().at("commands");
  for (const auto& entry : command_table(settings)) {
    const std::string name(entry.name);
    if (!commands.contains(name)) continue;  // named by the test above
    std::map<std::string, std::string> native;
    for (const shell::ArgumentSpec& spec : entry.arguments) {
      native.emplace(std::string(spec.key), std::string(shell::type_word(spec.type)));
    }
    using Keys = std::map<std::string, std::string>;
    EXPECT_EQ(commands.at(name).at("args").get<Keys>(), native) << name;
  }
}

// Each answer's members and their types, from the answer of the result type's default
// value: a member renamed on either side fails here.
TEST(PageContract, EveryCommandAnswersInTheShapeThePageReads) {
  const AppSettings settings = AppSettings::from_build();
  const Json commands = contract().at("commands");
  for (const auto& entry : command_table(settings)) {
    const std::string name(entry.name);
    if (!commands.contains(name)) continue;
    const Json& shape = commands.at(name).at("result");
    const Json& sample = entry.result_sample;
    if (shape.is_string()) {
      EXPECT_TRUE(admits(shape.get<std::string>(), sample)) << name << ": " << sample.dump();
      continue;
    }
    ASSERT_TRUE(sample.is_object()) << name << ": " << sample.dump();
    EXPECT_EQ(keys_of(sample), keys_of(shape)) << name;
    for (const auto& [member, words] : shape.items()) {
      if (!sample.contains(member)) continue;
      EXPECT_TRUE(admits(words.get<std::string>(), sample.at(member)))
          << name << "." << member << ": " << words << " does not admit " << sample.at(member);
    }
  }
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
