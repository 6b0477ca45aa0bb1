/*
 * Checks an event's name, encodes name and payload as one JSON object and passes the text to the
 * backend's deliver. A bad name or an unencodable payload returns a failure before deliver is
 * called.
 */
#include "shell/event_facility.hpp"

#include <algorithm>

namespace mk::shell {

Result<> check_event_name(std::string_view name) {
  // Emptiness is tested separately because all_of is true for an empty range.
  const bool valid = !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
  if (valid) return {};
  return failure("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: " +
                 std::string(name));
}

Result<> EventFacility::send(std::string_view name, const Json& payload) {
  if (auto checked = check_event_name(name); !checked) return checked;
  std::string encoded;
  try {
    encoded = dump_json(Json{{"event", name}, {"payload", payload}});
  } catch (const Json::type_error& e) {
    // A payload holding text that is not UTF-8 cannot be written as JSON.
    return failure(e.what());
  }
  return deliver(name, std::move(encoded));
}

}  // namespace mk::shell
