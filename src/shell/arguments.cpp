/*
 * Tests JSON arguments by type and words the refusals. One set of facts per type serves type_word,
 * expected_text and has_type, which keeps them in agreement. The FacilityArgs readers share find,
 * which reports a missing key and arguments that are no object in the same way.
 */
#include "shell/arguments.hpp"

namespace mk::shell {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

namespace {

// Each type: how the page's contract names it, how a refusal names it, and its test.
struct TypeFacts {
  std::string_view word;
  std::string_view expected;
  bool (*admits)(const Json&);
};

const TypeFacts& facts_of(ArgumentType type) {
  static const TypeFacts string{"string", "a string", [](const Json& v) { return v.is_string(); }};
  // The contract's word is wider than the test: 3 passes, but 3.5 and 3.0 are refused.
  static const TypeFacts integer{"number", "an integer",
                                 [](const Json& v) { return v.is_number_integer(); }};
  static const TypeFacts boolean{"boolean", "a boolean",
                                 [](const Json& v) { return v.is_boolean(); }};
  // Any type not named here is treated as a string, so a new ArgumentType needs its own entry and
  // branch.
  return type == ArgumentType::integer ? integer : type == ArgumentType::boolean ? boolean : string;
}

}  // namespace

std::string_view type_word(ArgumentType type) {
  return facts_of(type).word;
}

std::string_view expected_text(ArgumentType type) {
  return facts_of(type).expected;
}

bool has_type(const Json& value, ArgumentType type) {
  return facts_of(type).admits(value);
}

const Json* FacilityArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  // The pointer leads into the caller's JSON and is valid only as long as that is unchanged.
  return found != args_.end() ? &*found : nullptr;
}

Result<std::string> FacilityArgs::text(std::string_view key) const {
  const Json* found = find(key);
  // A null member is refused like a missing one.
  if (found == nullptr || !found->is_string()) {
    return failure(invalid_args_text(key, command_, "expected a string"));
  }
  return found->get<std::string>();
}

Result<std::int64_t> FacilityArgs::integer(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr || !found->is_number_integer()) {
    return failure(invalid_args_text(key, command_, "expected an integer"));
  }
  return found->get<std::int64_t>();
}

Result<> FacilityArgs::absent(std::string_view key, std::string_view reason) const {
  const Json* found = find(key);
  if (found != nullptr && !found->is_null())
    return failure(invalid_args_text(key, command_, reason));
  return {};
}

Json FacilityArgs::value(std::string_view key) const {
  const Json* found = find(key);
  // The caller gets a copy, and cannot tell an absent key from one sent as null.
  return found != nullptr ? *found : Json(nullptr);
}

}  // namespace mk::shell
