#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace mk::platform {

// The operating system's text for an error, as the player reads it.
std::string os_error_text(const std::error_code& error);

// Deletes a folder and everything below it. Links (and, on Windows, junctions)
// met on the way are removed as links; their targets are never entered.
[[nodiscard]] Result<> remove_tree(const std::filesystem::path& folder);

// A folder only this user may list or enter, for private data such as the web view's
// cookies: made with its missing parents, or an existing one narrowed to its owner.
// Refused when it is a link or someone else's. On Windows a junction counts as a link; the
// folder's access list becomes full control for the user alone, not inherited from above and
// passed on to what is made inside; and a folder owned by the token's default owner (the
// Administrators group, when an administrator runs elevated) counts as the user's own.
[[nodiscard]] Result<> make_owner_only_folder(const std::filesystem::path& folder);

// The form under which this system tells paths apart. Windows takes names that differ
// only in letter case for one: there the path in upper case (as NTFS compares); elsewhere
// the path itself.
std::filesystem::path name_key(const std::filesystem::path& path);

// The system's refusal of a path too long to make a file (or, with `folder`, a folder)
// at: Windows without long-path support takes at most 259 characters (247 for a
// folder). None when the path fits.
std::optional<std::string> path_length_refusal(const std::filesystem::path& path, bool folder);

// A new folder with a random name (prefix + 16 hex digits) inside `folder`: made new,
// never an existing one, so that nothing else can have written into it.
[[nodiscard]] Result<std::filesystem::path> make_private_folder(const std::filesystem::path& folder,
                                                                std::string_view prefix);

// Room on the volume that holds an existing folder, in bytes.
struct DiskSpace {
  std::uint64_t available = 0;  // what this user may still write there
  std::uint64_t total = 0;      // the volume's size
};
[[nodiscard]] Result<DiskSpace> disk_space(const std::filesystem::path& folder);

}  // namespace mk::platform

namespace mk::platform {

// A file opened for writing: created, or truncated when it exists. Writes
// continue after partial writes; failures carry the operating system's text.
class OutputFile {
 public:
  [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& path);
  // The same, for a file whose length is known: on Windows it is given that length at once,
  // so that the file system allocates it in one piece rather than extending it at every
  // write, and close() makes it what was written if that differs. Linux file systems
  // allocate at write-back (delayed allocation) and gain nothing from it.
  [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& path,
                                                 std::uint64_t size);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  [[nodiscard]] Result<> write_all(const void* data, std::size_t size);
  [[nodiscard]] Result<> close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
  std::uint64_t written_ = 0;
  std::uint64_t sized_ = 0;  // the length given at creation, 0 when none was
};

// A file opened for reading at given offsets; several threads may read at once.
class InputFile {
 public:
  [[nodiscard]] static Result<InputFile> open(const std::filesystem::path& path);
  // Opens it so that, while this lives, others may read it but neither write, rename nor
  // delete it: what was checked through it stays what is there. Windows alone has such a
  // mode; elsewhere this is open().
  [[nodiscard]] static Result<InputFile> hold(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to `size` bytes at `offset`, possibly fewer; 0 means the end of the file.
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, void* data,
                                            std::size_t size) const;

 private:
  InputFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  [[nodiscard]] static Result<InputFile> open_as(const std::filesystem::path& path, bool held);
  void close();
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

// Removes one directory entry as a file (never a folder's contents).
[[nodiscard]] Result<> remove_file(const std::filesystem::path& path);

// Renames a file to a name that nothing has yet: false, with nothing changed, when
// something (a file, folder or link) already has it. The system refuses the taken name in
// the rename itself, so nothing comes between a check and the rename; and on Windows
// neither name is looked up a second time, as a rename through the C library or
// std::filesystem does, at several round trips per file under wine.
[[nodiscard]] Result<bool> rename_if_free(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

}  // namespace mk::platform
