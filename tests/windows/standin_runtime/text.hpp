// Text between the runtime's UTF-16 and the report's UTF-8.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace mk::standin {

// Converts in two passes: a call without a buffer returns the byte count, then a second fills a
// string of that size. Empty text returns early because the API fails on a length of zero.
inline std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // Sized in UTF-16 units, not bytes: the two bytes C3 A9 become one unit. The explicit input
  // length keeps a terminator out of the count.
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

inline std::string hex(HRESULT hr) {
  char buffer[16];
  // The value prints as its unsigned bit pattern, so E_FAIL gives 0x80004005; ten characters and
  // the terminator fit the buffer.
  std::snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(hr));
  return buffer;
}

}  // namespace mk::standin
