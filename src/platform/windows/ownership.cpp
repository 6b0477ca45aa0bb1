/*
 * Answers whether a path is a real folder owned by the user this process runs as. The entry is
 * opened once, and both its attributes and its owner are read through that one handle. A link or a
 * plain file gives false, while a system call that fails gives an error.
 */
#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>

#include <memory>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/ownership.hpp"
#include "platform/windows/security.hpp"
#include "platform/windows/wide.hpp"

namespace mk::platform {

Result<bool> is_own_private_folder(const std::filesystem::path& folder) {
  auto identity = windows::this_process_identity();
  if (!identity) return failure(identity.error());
  const windows::Handle entry(
      windows::open_entry(folder.native(), READ_CONTROL | FILE_READ_ATTRIBUTES));
  if (!entry.valid()) return failure(os_error_text(windows::last_error()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry.get(), &info)) {
    return failure(os_error_text(windows::last_error()));
  }
  // A junction or directory link carries the directory attribute too.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD code = ::GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                           &owner, nullptr, nullptr, nullptr, &descriptor)) {
    return failure(os_error_text({static_cast<int>(code), std::system_category()}));
  }
  // The owner SID points into this descriptor, which must stay allocated until the comparison
  // below is done.
  const std::unique_ptr<void, windows::LocalFreer> held(descriptor);
  // Compared with the user's own SID alone: a folder owned by the Administrators group gives
  // false.
  return owner != nullptr && ::EqualSid(owner, identity->user()) != FALSE;
}

}  // namespace mk::platform
