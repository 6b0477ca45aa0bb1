#include "shell/event_facility.hpp"

#include <algorithm>

namespace mk::shell {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::expected<void, std::string> EventFacility::send(std::string_view name, const Json& payload) {
  if (!valid_event_name(name)) {
    return std::unexpected(
        "Event name must include only alphanumeric characters, `-`, `/`, "
        "`:` and `_`: " +
        std::string(name));
  }
  std::string encoded;
  try {
    encoded = dump_json(Json{{"event", name}, {"payload", payload}});
  } catch (const Json::type_error& e) {
    // A payload holding text that is not UTF-8 cannot be written as JSON.
    return std::unexpected(std::string(e.what()));
  }
  return deliver(name, std::move(encoded));
}

}  // namespace mk::shell
