#include "shell/arguments.hpp"

namespace mk::shell {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string_view type_word(ArgumentType type) {
  switch (type) {
    case ArgumentType::string:
      return "string";
    case ArgumentType::integer:
      return "number";
    case ArgumentType::boolean:
      return "boolean";
  }
  return "string";
}

const Json* FacilityArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  return found != args_.end() ? &*found : nullptr;
}

Result<std::string> FacilityArgs::text(std::string_view key) const {
  const Json* found = find(key);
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
  return found != nullptr ? *found : Json(nullptr);
}

}  // namespace mk::shell
