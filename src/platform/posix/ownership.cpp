/*
 * Answers whether a path is itself a folder, owned by the effective user, with no group or other
 * permission bits: 0700 passes, 0750 and links do not.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/ownership.hpp"

namespace mk::platform {

Result<bool> is_own_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return failure(os_error_text({errno, std::system_category()}));
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace mk::platform
