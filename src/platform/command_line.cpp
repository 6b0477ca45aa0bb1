#include "platform/process.hpp"

namespace mk::platform {

std::string quote_windows_argument(const std::string& arg) {
  // Only blanks and tabs split arguments; an argument with neither is not surrounded.
  const bool surround = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  std::string out;
  if (surround) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes are literal unless a quote follows; then they are doubled
      // and the quote itself escaped.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (surround) {
    out.append(backslashes, '\\');  // so the closing quote stays a quote
    out.push_back('"');
  }
  return out;
}

std::string windows_command_line(const std::string& executable,
                                 const std::vector<std::string>& args) {
  std::string line = "\"" + executable + "\"";
  for (const std::string& arg : args) {
    line.push_back(' ');
    line += quote_windows_argument(arg);
  }
  return line;
}

}  // namespace mk::platform
