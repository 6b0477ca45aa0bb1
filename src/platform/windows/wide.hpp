#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mk::platform::windows {

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
std::wstring to_wide(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// UTF-16 to UTF-8, or none when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view wide);

// The system's message for a Win32 error code or an HRESULT, without the line
// break FormatMessageW ends it with; none when the system has no text for it.
std::optional<std::string> system_message(DWORD code);

inline std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace mk::platform::windows
