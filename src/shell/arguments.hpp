#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace mk::shell {

// "invalid args `KEY` for command `COMMAND`: REASON", the one text for an
// argument the page got wrong, whether a command or a facility refuses it.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The JSON types a command's argument may have.
enum class ArgumentType { string, integer, boolean };

// "string", "number", "boolean": the type as the page's contract writes it.
std::string_view type_word(ArgumentType type);
// "a string", "an integer", "a boolean": the type as a refusal names it.
std::string_view expected_text(ArgumentType type);
// Whether a value the page sent has the type.
bool has_type(const Json& value, ArgumentType type);

// One argument a command takes from the page: its key and its type.
struct ArgumentSpec {
  std::string_view key;
  ArgumentType type = ArgumentType::string;
};

// A command's arguments, bound and checked against its declared keys and types before
// its body runs; in the order they are declared.
class Arguments {
 public:
  Arguments() = default;
  explicit Arguments(std::vector<Json> values) : values_(std::move(values)) {}

  const Json& at(std::size_t index) const { return values_.at(index); }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<Json> values_;
};

// A facility call's arguments, read by type: a wrong or missing one is refused
// with the invalid-args text naming the call's command, so no facility reads the
// page's JSON itself.
class FacilityArgs {
 public:
  FacilityArgs(const Json& args, std::string_view command) : args_(args), command_(command) {}

  [[nodiscard]] Result<std::string> text(std::string_view key) const;
  [[nodiscard]] Result<std::int64_t> integer(std::string_view key) const;
  // Refuses anything but null or an absent key, with `reason`.
  [[nodiscard]] Result<> absent(std::string_view key, std::string_view reason) const;
  // The member as sent, null when absent: for values the shell passes on unread.
  Json value(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;

  const Json& args_;
  std::string_view command_;
};

}  // namespace mk::shell
