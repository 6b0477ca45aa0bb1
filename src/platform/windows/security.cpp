/*
 * Reads the user and the default owner from this process's token, and opens file system entries so
 * that callers can compare those SIDs with an entry's owner.
 */
#include "platform/windows/security.hpp"

#include <system_error>

#include "platform/fs.hpp"
#include "platform/windows/wide.hpp"

namespace mk::platform::windows {
namespace {

std::error_code read_token(HANDLE token, TOKEN_INFORMATION_CLASS kind,
                           std::vector<std::byte>& out) {
  DWORD size = 0;
  // This call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER, leaving the
  // number of bytes needed in size.
  if (!::GetTokenInformation(token, kind, nullptr, 0, &size) &&
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return last_error();
  }
  out.resize(size);
  if (!::GetTokenInformation(token, kind, out.data(), size, &size)) return last_error();
  return {};
}

}  // namespace

Result<Identity> this_process_identity() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return failure(os_error_text(last_error()));
  }
  // Closes the token on every return; the identity keeps its own copy of the data.
  const Handle held(token);
  Identity identity;
  if (std::error_code error = read_token(token, TokenUser, identity.user_info)) {
    return failure(os_error_text(error));
  }
  if (std::error_code error = read_token(token, TokenOwner, identity.owner_info)) {
    return failure(os_error_text(error));
  }
  return identity;
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. A failure comes back as
// INVALID_HANDLE_VALUE, which Handle::valid reports as false.
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

}  // namespace mk::platform::windows
