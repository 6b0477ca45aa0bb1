/*
 * Converts between UTF-8 and UTF-16 and fetches system messages as UTF-8. Each conversion calls
 * Windows twice, first to measure and then to fill a string of that size. to_utf8_strict checks
 * the surrogates and then goes through to_utf8, so the two agree on well-formed text.
 */
#include "platform/windows/wide.hpp"

namespace mk::platform::windows {

std::wstring to_wide(std::string_view utf8) {
  // Windows treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // Texts longer than an int can count never reach here: paths, arguments, names.
  const int length = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
  return wide;
}

namespace {

std::string narrow(std::wstring_view wide, DWORD flags) {
  const int length = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

}  // namespace

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  return narrow(wide, 0);
}

std::optional<std::string> to_utf8_strict(std::wstring_view wide) {
  // Checked here rather than with WC_ERR_INVALID_CHARS, whose support varies
  // between Windows versions and Wine.
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high half needs a low half right after it, as in D83D DE00. The end test comes first, so
      // the next unit is read only if there is one; the step below then skips the low half.
      if (i + 1 == wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return to_utf8(wide);
}

std::optional<std::string> system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return std::nullopt;
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // The view points into the system's buffer, so the text is copied before the buffer is freed.
  std::string message = to_utf8(text);
  ::LocalFree(buffer);
  if (message.empty()) return std::nullopt;
  return message;
}

}  // namespace mk::platform::windows
