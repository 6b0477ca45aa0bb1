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

// A command's named arguments, each a string, bound and checked before its body runs.
class Arguments {
 public:
  Arguments() = default;
  explicit Arguments(std::vector<std::pair<std::string_view, std::string>> values)
      : values_(std::move(values)) {}

  // The text the page sent under `key`. Asking for a key the command does not
  // declare is a fault of the command table, reported as std::out_of_range.
  const std::string& text(std::string_view key) const;

 private:
  std::vector<std::pair<std::string_view, std::string>> values_;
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
