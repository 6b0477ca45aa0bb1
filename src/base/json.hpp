#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mk {

// Members keep the order in which they were set: replies and events are read by
// tests and by people, and the records' member order is part of their contract.
using Json = nlohmann::ordered_json;

// "invalid type: integer `12`, expected a string": how a value of the wrong kind is described.
std::string json_type_mismatch(const Json& value, std::string_view expected);

// Compact JSON text like Json::dump, except that floating-point numbers are
// written in the shortest form that reads back as the same double (16, not
// 16.0; 931.5107383728027). Throws Json::type_error for text that is not UTF-8.
std::string dump_json(const Json& value);

}  // namespace mk
