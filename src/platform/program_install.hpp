#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

// What installing a release needs from the operating system.
namespace mk::platform {

// Whether a folder may be changed by this process: creating an entry in it
// succeeds. A refusal (permissions, read-only file system) is false; other
// failures are errors.
[[nodiscard]] Result<bool> may_write(const std::filesystem::path& folder);

// Exchanges what the two paths name in one step, so that each path always names
// one complete folder. Fails, changing nothing, where the file system cannot.
[[nodiscard]] Result<> exchange_folders(const std::filesystem::path& a,
                                        const std::filesystem::path& b);

// A new folder only this user may enter, under the system's temporary folder.
[[nodiscard]] Result<std::filesystem::path> make_private_temp_folder();

// Removes what earlier updates left in the system's temporary folder (folders that
// make_private_temp_folder made: a download its process ended before removing, an
// installer's own folder) once nothing in one has changed for an hour, so that a download
// or an installer still at work is never touched. Links are never followed; what cannot
// be removed now is left for the next time.
void remove_update_leftovers();

// The running program's file, links resolved.
[[nodiscard]] Result<std::filesystem::path> running_executable();

// Lets the file be run as a program by whoever may read it.
[[nodiscard]] Result<> make_executable(const std::filesystem::path& file);

// Held while one process installs into a folder; a second one waits for it.
class InstallLock {
 public:
  [[nodiscard]] static Result<InstallLock> acquire(const std::filesystem::path& lock_file);
  InstallLock(InstallLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace mk::platform
