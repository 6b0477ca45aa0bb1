#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/windows/wide.hpp"

namespace mk::platform {
namespace {

using windows::last_error;

bool is_gone(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Removes one entry that is not to be entered: a file, or a link or junction
// (which is removed as the link it is, whatever it points to). Read-only
// entries refuse deletion until that attribute is cleared.
std::error_code remove_entry(const std::wstring& path, DWORD attributes) {
  const bool folder_like = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  auto remove = [&] {
    return folder_like ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  };
  if (remove()) return {};
  DWORD code = ::GetLastError();
  if (is_gone(code)) return {};
  if (code == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (remove()) return {};
    code = ::GetLastError();
    if (is_gone(code)) return {};
  }
  return {static_cast<int>(code), std::system_category()};
}

// Empties a folder that is known not to be a reparse point. Every entry is
// tried; the first failure is the one reported.
std::error_code empty_folder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern = folder + L"\\*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (is_gone(code)) return {};  // removed meanwhile
    return {static_cast<int>(code), std::system_category()};
  }
  std::error_code first_error;
  auto note = [&](std::error_code error) {
    if (error && !first_error) first_error = error;
  };
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = folder + L"\\" + entry.cFileName;
    const DWORD attributes = entry.dwFileAttributes;
    // A junction or directory symbolic link carries the directory attribute
    // too; the reparse-point attribute is what keeps the walk out of it.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      note(empty_folder(child));
    }
    note(remove_entry(child, attributes));
  } while (::FindNextFileW(search, &entry));
  if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
    note({static_cast<int>(code), std::system_category()});
  }
  ::FindClose(search);
  return first_error;
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  std::string text;
  if (error.category() == std::system_category()) {
    text = windows::system_message(static_cast<DWORD>(error.value()))
               .value_or("Unknown error " + std::to_string(error.value()));
  } else {
    // The C runtime's errno values, as some library calls report them.
    text = error.message();
  }
  return text + " (os error " + std::to_string(error.value()) + ")";
}

Result<> remove_tree(const std::filesystem::path& folder) {
  const std::wstring& path = folder.native();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(os_error_text(last_error()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (std::error_code error = empty_folder(path)) return failure(os_error_text(error));
  }
  // The folder itself, or a link standing where the folder was named: removed as an entry.
  if (std::error_code error = remove_entry(path, attributes)) {
    return failure(os_error_text(error));
  }
  return {};
}

}  // namespace mk::platform

namespace mk::platform {

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure(os_error_text(last_error()));
  return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

namespace {

bool set_end_of_file(HANDLE file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, std::uint64_t size) {
  auto created = create(path);
  if (!created || size == 0) return created;
  // A disk too full for the file says so here, before anything is written.
  if (!set_end_of_file(reinterpret_cast<HANDLE>(created->handle_), size)) {
    return failure(os_error_text(last_error()));
  }
  created->sized_ = size;
  return created;
}

Result<> OutputFile::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    // WriteFile counts in 32 bits.
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() & ~DWORD{0xFFFF}));
    DWORD written = 0;
    if (!::WriteFile(file, bytes, chunk, &written, nullptr)) {
      return failure(os_error_text(last_error()));
    }
    bytes += written;
    size -= written;
    written_ += written;
  }
  return {};
}

Result<> OutputFile::close() {
  // INVALID_HANDLE_VALUE is -1, the value a closed or moved-from file holds.
  if (handle_ == -1) return {};
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  // Never longer than what was written: no zeros after a shorter stream than announced.
  const bool trimmed = sized_ == written_ || set_end_of_file(file, written_);
  const std::error_code trim_error = trimmed ? std::error_code{} : last_error();
  if (!::CloseHandle(file)) return failure(os_error_text(last_error()));
  if (!trimmed) return failure(os_error_text(trim_error));
  return {};
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  // Others may read it too, and the archive may be renamed or deleted while open.
  return open_as(path, false);
}

Result<InputFile> InputFile::hold(const std::filesystem::path& path) {
  // Renaming or deleting needs the delete right, which is not shared then.
  return open_as(path, true);
}

Result<InputFile> InputFile::open_as(const std::filesystem::path& path, bool held) {
  const DWORD share = held ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure(os_error_text(last_error()));
  InputFile opened(reinterpret_cast<std::intptr_t>(file), 0);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return failure(os_error_text(last_error()));
  opened.size_ = static_cast<std::uint64_t>(size.QuadPart);
  return opened;
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  // The offset travels with each call, so reads from several threads do not interfere.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD chunk = static_cast<DWORD>(
      std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() & ~DWORD{0xFFFF}));
  DWORD read = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &read, &at)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    return failure(os_error_text({static_cast<int>(code), std::system_category()}));
  }
  return read;
}

void InputFile::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Result<> remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return failure(os_error_text(last_error()));
  return {};
}

Result<bool> rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  HANDLE file = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure(os_error_text(last_error()));
  const std::wstring& name = to.native();
  // The structure ends in the name, its terminating null included.
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) +
                                (name.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), rename->FileName);
  rename->FileName[name.size()] = L'\0';
  const bool renamed = ::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                                    static_cast<DWORD>(buffer.size())) != 0;
  const std::error_code error = renamed ? std::error_code{} : last_error();
  ::CloseHandle(file);
  if (renamed) return true;
  if (error.value() == ERROR_ALREADY_EXISTS || error.value() == ERROR_FILE_EXISTS) return false;
  return failure(os_error_text(error));
}

Result<DiskSpace> disk_space(const std::filesystem::path& folder) {
  // A share's name must end in a separator; a folder's may.
  std::wstring name = folder.native();
  if (!name.empty() && name.back() != L'\\' && name.back() != L'/') name += L'\\';
  ULARGE_INTEGER available{}, total{};
  // What the caller may use: a quota, where one applies, is counted.
  if (!::GetDiskFreeSpaceExW(name.c_str(), &available, &total, nullptr)) {
    return failure(os_error_text(last_error()));
  }
  return DiskSpace{.available = available.QuadPart, .total = total.QuadPart};
}

std::filesystem::path name_key(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  if (name.empty()) return path;
  // The invariant locale's upper case, the table file systems compare names with.
  std::wstring upper(name.size(), L'\0');
  const int made = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                                   static_cast<int>(name.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (made <= 0) return path;
  upper.resize(static_cast<std::size_t>(made));
  return std::filesystem::path(upper);
}

std::optional<std::string> path_length_refusal(const std::filesystem::path& path, bool folder) {
  // MAX_PATH with its terminating null; a folder keeps room for an 8.3 name inside.
  const std::size_t most = folder ? MAX_PATH - 13 : MAX_PATH - 1;
  if (path.native().size() <= most) return std::nullopt;
  return os_error_text({ERROR_FILENAME_EXCED_RANGE, std::system_category()});
}

}  // namespace mk::platform
