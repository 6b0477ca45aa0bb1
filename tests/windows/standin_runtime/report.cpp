#include "report.hpp"

#include <iterator>
#include <nlohmann/json.hpp>

#include "text.hpp"

namespace mk::standin {

void Report::line(std::string_view check, bool ok, std::string_view detail) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!lock.try_lock() && !exiting_) lock.lock();
  if (!opened_) open();
  if (file_ == INVALID_HANDLE_VALUE) return;
  const nlohmann::ordered_json entry = {{"check", check}, {"ok", ok}, {"detail", detail}};
  // A detail may quote what the program sent, whatever its bytes.
  const std::string text =
      entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
  DWORD written = 0;
  ::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::FlushFileBuffers(file_);
}

void Report::once(std::string_view check, bool ok, std::string_view detail) {
  {
    // The inner block gives the lock back before line() takes the same mutex, which is not
    // recursive.
    std::lock_guard lock(mutex_);
    if (!said_.insert(std::string(check) + '\n' + std::string(detail)).second) return;
  }
  line(check, ok, detail);
}

void Report::open() {
  opened_ = true;
  wchar_t path[MAX_PATH * 4];
  const DWORD size = ::GetEnvironmentVariableW(L"MK_STANDIN_REPORT", path, std::size(path));
  // opened_ stays set, so without a usable path later lines are dropped without asking again.
  if (size == 0 || size >= std::size(path)) return;
  // Appending, so that a line written by one process is never cut by another.
  file_ = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Report& report() {
  static Report* const instance = new Report;
  return *instance;
}

HRESULT refuse(std::string_view method, HRESULT hr, std::string_view why) {
  report().once("api", false, std::string(method) + ": " + std::string(why) + " (" + hex(hr) + ")");
  return hr;
}

HRESULT unsupported(std::string_view method) {
  return refuse(method, E_NOTIMPL, "not offered by the stand-in runtime");
}

}  // namespace mk::standin
