#pragma once

// What the Windows folder checks share: a handle that closes itself, the user this
// process runs as, and opening an entry itself rather than what it leads to.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace mk::platform::windows {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// The token's TOKEN_USER and TOKEN_OWNER. The SIDs point into these buffers,
// whose storage stays put when the structure moves.
struct Identity {
  std::vector<std::byte> user_info;
  std::vector<std::byte> owner_info;

  PSID user() const { return reinterpret_cast<const TOKEN_USER*>(user_info.data())->User.Sid; }
  PSID default_owner() const {
    return reinterpret_cast<const TOKEN_OWNER*>(owner_info.data())->Owner;
  }
};

[[nodiscard]] Result<Identity> this_process_identity();

// Opens the entry itself, never what a junction or link leads to; the checks
// and any change then go through this one handle. Without FILE_SHARE_DELETE
// nobody can rename or delete it while it is held, so its path keeps naming it.
HANDLE open_entry(const std::wstring& path, DWORD access);

}  // namespace mk::platform::windows
