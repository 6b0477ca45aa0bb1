/*
 * Gives the installer its system operations: probing for write access, swapping folders, making a
 * private temporary folder, finding and marking executables, and serialising installs with a file
 * lock. Where another call could overwrite errno before it is reported, it is copied first.
 */
#include "platform/program_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/result.hpp"
#include "platform/fs.hpp"

namespace mk::platform {
namespace {

std::string errno_text(int error) {
  return mk::platform::os_error_text(std::error_code(error, std::generic_category()));
}

}  // namespace

Result<bool> may_write(const std::filesystem::path& folder) {
  // The process id keeps probes of launchers running at the same time apart.
  const std::filesystem::path probe = folder / (".mk-write-probe-" + std::to_string(getpid()));
  if (::mkdir(probe.c_str(), 0700) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) return false;
    if (error != EEXIST) return failure(errno_text(error));
  }
  ::rmdir(probe.c_str());
  return true;
}

Result<> exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    // These two codes mean the exchange flag or the call is unsupported, which gets a plainer text
    // than the system's.
    if (error == EINVAL || error == ENOSYS) {
      return failure(
          "the file system holding the launcher cannot exchange two folders in one step");
    }
    return failure(errno_text(error));
  }
  return {};
}

Result<std::filesystem::path> make_private_temp_folder() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return failure(mk::platform::os_error_text(error));
  std::string path = (base / "marrowkeeper-update-XXXXXX").string();
  // mkdtemp replaces the six X's in the string itself and creates the folder with mode 0700, so
  // the path is complete only after this call.
  if (::mkdtemp(path.data()) == nullptr) return failure(errno_text(errno));
  return std::filesystem::path(path);
}

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return failure(mk::platform::os_error_text(error));
  return path;
}

Result<> make_executable(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return failure(errno_text(errno));
  // Execute wherever read is allowed: u+x for u+r, g+x for g+r, o+x for o+r.
  const mode_t mode = info.st_mode | ((info.st_mode & 0444) >> 2);
  // For 0640 the read bits 0440 shift to 0110, giving 0750. The mask drops the file type bits that
  // st_mode also carries.
  if (::chmod(file.c_str(), mode & 07777) != 0) return failure(errno_text(errno));
  return {};
}

Result<InstallLock> InstallLock::acquire(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return failure(errno_text(errno));
  // Blocks until the current holder lets go; a signal only restarts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return failure(errno_text(error));
    }
  }
  return InstallLock(fd);
}

InstallLock::~InstallLock() {
  // Closing releases the lock, and the kernel does the same if the process dies. A moved-from
  // object holds -1 and closes nothing. The lock file itself stays on disk.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace mk::platform
