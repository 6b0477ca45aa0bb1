/*
 * Describes Json values for error texts and writes them as compact text, choosing by the value's
 * type. The writer walks objects and arrays itself, recursing, so that it reaches floating-point
 * numbers however deeply they are nested, and leaves the other scalars to Json::dump.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>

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
      // With the replace handler, bytes that are not UTF-8 become U+FFFD; dump's default would
      // throw while the error is being described.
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

namespace {

void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        // As a Json string the key gets its quotes and escapes from dump, which throws if it is
        // not UTF-8.
        out += Json(key).dump();
        out.push_back(':');
        append_json(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // JSON has no NaN or infinity, and to_chars would write them as words.
      if (!std::isfinite(number)) {
        out += "null";
        return;
      }
      char text[64];
      // The shortest form of a double fits easily in 64 characters. No terminating null is
      // written, so the returned pointer marks the end.
      auto written = std::to_chars(text, text + sizeof text, number);
      out.append(text, written.ptr);
      return;
    }
    default:
      out += value.dump();
      return;
  }
}

}  // namespace

std::string dump_json(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace mk
