/*
 * Words the error for a JSON value of the wrong type: scalars are shown with their value, arrays
 * and objects by kind alone. The number 42 with expected "a string" gives: invalid type: integer
 * `42`, expected a string.
 */
#include "shell/json.hpp"

namespace mk {

std::string json_type_mismatch(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = "boolean `" + value.dump() + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case Json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case Json::value_t::string:
      // By default dump throws on invalid UTF-8; replace substitutes those bytes instead.
      found = "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    default:
      found = value.type_name();
      break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

}  // namespace mk
