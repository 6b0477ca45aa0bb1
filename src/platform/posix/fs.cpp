/*
 * Wraps POSIX file calls for the rest of the program: removing trees, sequential output,
 * positioned input, folder creation, renames and disk space. Failures travel as text made by
 * os_error_text, mostly from the errno that last_error captures right after a failed call. Tree
 * removal goes through descriptors rather than rebuilt paths, so each entry is resolved relative
 * to the folder that is actually open.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/result.hpp"
#include "platform/fs.hpp"

namespace mk::platform {
namespace {

// Must be called before anything else that may set errno, cleanup included.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Empties the folder open as `dir` (the descriptor is consumed). Entries are
// examined with lstat semantics and opened with O_NOFOLLOW, so a link that
// replaces a folder between the two steps is never entered.
std::error_code empty_folder(int dir) {
  DIR* stream = fdopendir(dir);
  if (stream == nullptr) {
    // Saved first, because close may overwrite errno. A failed fdopendir leaves the descriptor
    // with us; after success the stream owns it and closedir releases it.
    std::error_code error = last_error();
    close(dir);
    return error;
  }
  // Only the first error is kept, and the loop goes on past it, so as much as possible is removed
  // before the failure is reported.
  std::error_code first_error;
  while (true) {
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* entry = readdir(stream);
    if (entry == nullptr) {
      if (errno != 0 && !first_error) first_error = last_error();
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since readdir is already in the wanted state, so ENOENT does not
      // count as an error here or in the unlinks below.
      if (errno != ENOENT && !first_error) first_error = last_error();
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      int child =
          openat(dirfd(stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (!first_error) first_error = last_error();
        continue;
      }
      // Each nesting level keeps its stream open during the recursion, so depth costs one
      // descriptor per level. The child's own failure is recorded before the removal below, which
      // would then fail with the less telling "not empty".
      if (std::error_code error = empty_folder(child); error && !first_error) first_error = error;
      if (unlinkat(dirfd(stream), entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT &&
          !first_error) {
        first_error = last_error();
      }
    } else if (unlinkat(dirfd(stream), entry->d_name, 0) != 0 && errno != ENOENT && !first_error) {
      first_error = last_error();
    }
  }
  closedir(stream);
  return first_error;
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<> remove_tree(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat looks at the name itself, so a link to a folder takes the unlink branch and its target
  // stays untouched. A missing path is a failure, not a success.
  if (lstat(folder.c_str(), &info) != 0) return failure(os_error_text(last_error()));
  if (!S_ISDIR(info.st_mode)) {
    // The folder itself is a link (or not a folder): remove that entry only.
    if (unlink(folder.c_str()) != 0) return failure(os_error_text(last_error()));
    return {};
  }
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return failure(os_error_text(last_error()));
  if (std::error_code error = empty_folder(dir)) return failure(os_error_text(error));
  // empty_folder removes only the contents; the top folder goes last, by its path.
  if (rmdir(folder.c_str()) != 0) return failure(os_error_text(last_error()));
  return {};
}

}  // namespace mk::platform

namespace mk::platform {

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  // An existing file is emptied, not refused; mode 0644 applies only to a new file and is narrowed
  // by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failure(os_error_text(last_error()));
  return OutputFile(fd);
}

// The size is ignored here: nothing is reserved in advance.
Result<OutputFile> OutputFile::create(const std::filesystem::path& path, std::uint64_t) {
  return create(path);
}

Result<> OutputFile::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // write may accept fewer bytes than asked: with 10 to write and 4 taken, the pointer moves on
    // by 4 and the loop offers the remaining 6. After a failure part of the data may already be in
    // the file.
    ssize_t written = ::write(static_cast<int>(handle_), bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(os_error_text(last_error()));
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Result<> OutputFile::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  // Cleared before closing, so a second call does nothing even when close fails; Linux frees the
  // descriptor in that case too, and a retry could close an unrelated file.
  handle_ = -1;
  if (::close(fd) != 0) return failure(os_error_text(last_error()));
  return {};
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(os_error_text(last_error()));
  InputFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure(os_error_text(last_error()));
  // A folder opens for reading here, but reading it fails later with a vaguer text.
  if (S_ISDIR(st.st_mode)) return failure(os_error_text({EISDIR, std::system_category()}));
  // The size as of opening; later growth or truncation is not reflected.
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

Result<InputFile> InputFile::hold(const std::filesystem::path& path) {
  // No lock is taken here; an open descriptor keeps the data readable even after the name is
  // unlinked.
  return open(path);
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  for (;;) {
    // pread takes its own offset and leaves the shared file position alone. The count may be
    // smaller than asked, and 0 means the offset is at or past the end.
    const ssize_t n = ::pread(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failure(os_error_text(last_error()));
  }
}

void InputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<> make_owner_only_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // Missing parents get default permissions; only the last folder is made owner-only.
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return failure(os_error_text(error));
  // An existing entry is accepted at this point and then has to pass the type, owner and mode
  // checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure(os_error_text(last_error()));
  }
  struct stat info {};
  // lstat makes a link fail the folder check, even one that leads to a suitable folder.
  if (::lstat(folder.c_str(), &info) != 0) return failure(os_error_text(last_error()));
  const auto refuse = [](int code) {
    return failure(os_error_text({code, std::system_category()}));
  };
  if (!S_ISDIR(info.st_mode)) return refuse(ENOTDIR);
  if (info.st_uid != ::geteuid()) return refuse(EPERM);
  // An existing folder with mode 0755 is tightened to 0700 here; one already at 0700 skips the
  // chmod.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return failure(os_error_text(last_error()));
  }
  return {};
}

Result<> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return failure(os_error_text(last_error()));
  return {};
}

Result<bool> rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // False means the target name is taken and nothing was moved.
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return failure(os_error_text(last_error()));
  // A file system that cannot refuse to replace: look, then rename. Only this program
  // writes in the install folder, so nothing else comes between.
  struct stat existing {};
  // lstat also finds a dangling link, which therefore counts as taken.
  if (::lstat(to.c_str(), &existing) == 0) return false;
  if (errno != ENOENT) return failure(os_error_text(last_error()));
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(os_error_text(last_error()));
  return true;
}

Result<DiskSpace> disk_space(const std::filesystem::path& folder) {
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0) return failure(os_error_text(last_error()));
  // Blocks kept for the superuser are not counted: an unpack must not need them.
  return DiskSpace{.available = std::uint64_t{volume.f_bavail} * volume.f_frsize,
                   .total = std::uint64_t{volume.f_blocks} * volume.f_frsize};
}

// The path is its own key, so names that differ only in letter case stay distinct.
std::filesystem::path name_key(const std::filesystem::path& path) {
  return path;
}

std::optional<std::string> path_length_refusal(const std::filesystem::path&, bool) {
  return std::nullopt;
}

}  // namespace mk::platform
