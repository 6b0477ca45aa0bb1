// The start-up clean-up of earlier updates' folders on Windows: only folders of this
// user's go, whatever their names; and what decides that, the folder's owner.
#include <gtest/gtest.h>

#include "support.hpp"
// After windows.h (support.hpp): these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ownership.hpp"
#include "platform/program_install.hpp"

namespace mk::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return L"(none)";
  std::wstring out = text;
  ::LocalFree(text);
  return out;
}

std::wstring owner_of(const fs::path& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  std::wstring out = sid_text(owner);
  ::LocalFree(descriptor);
  return out;
}

bool set_privilege(const wchar_t* name, bool enabled) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
  const bool done = ::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
                    ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                    ::GetLastError() == ERROR_SUCCESS;  // not ERROR_NOT_ALL_ASSIGNED
  ::CloseHandle(token);
  return done;
}

// Gives the folder to `owner` (a SID's string form): what another user's, or an elevated
// run's, folder looks like. Giving a folder away takes the restore privilege, which only
// an elevated administrator holds; false when the owner read back is not the one given.
bool give_to(const fs::path& path, const std::wstring& owner) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(owner.c_str(), &sid)) return false;
  set_privilege(SE_RESTORE_NAME, true);
  const DWORD code =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr);
  set_privilege(SE_RESTORE_NAME, false);
  ::LocalFree(sid);
  return code == ERROR_SUCCESS && owner_of(path) == owner;
}

const std::wstring kAdministrators = L"S-1-5-32-544";
const std::wstring kLocalSystem = L"S-1-5-18";

// Sets the entry's last write two hours back. Through a handle of its own: the C
// library's way refuses a folder.
void age(const fs::path& path) {
  const HANDLE entry =
      ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(entry, INVALID_HANDLE_VALUE) << path.string();
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
  time.QuadPart -= 2ULL * 3600 * 10'000'000;  // in 100 ns
  const FILETIME old{time.LowPart, time.HighPart};
  EXPECT_TRUE(::SetFileTime(entry, nullptr, nullptr, &old)) << path.string();
  ::CloseHandle(entry);
}

// An earlier update's folder in the user's temporary folder, untouched for two hours.
fs::path old_update_folder(const fs::path& tmp, const std::wstring& name) {
  fs::path folder = tmp / name;
  test::write_file(folder / "release.download", "bytes");
  age(folder / "release.download");
  age(folder);
  return folder;
}

TEST(UpdateLeftovers, TheUsersOwnFolderIsOneAndAFileIsNot) {
  TempDir temp;
  const fs::path folder = temp.path() / L"marrowkeeper-update-0123456789abcdef";
  fs::create_directories(folder);
  test::write_file(temp.path() / "file", "x");
  auto own = is_own_private_folder(folder);
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(*own);
  auto file = is_own_private_folder(temp.path() / "file");
  ASSERT_TRUE(file) << file.error();
  EXPECT_FALSE(*file);
  EXPECT_FALSE(is_own_private_folder(temp.path() / "missing"));
}

std::vector<std::wstring> names_in(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Another user's folder, or the Administrators group's (an elevated run's), is not the
// user's to remove, however old and however like the launcher's its name is.
TEST(UpdateLeftovers, FoldersGivenToAnotherOwnerStay) {
  TempDir temp;
  const fs::path tmp = temp.path() / "tmp";
  const ScopedEnv tmp_variable(L"TMP", tmp.wstring());
  const ScopedEnv temp_variable(L"TEMP", tmp.wstring());
  old_update_folder(tmp, L"marrowkeeper-update-0123456789abcdef");
  const std::vector<std::pair<std::wstring, std::wstring>> others = {
      {L"marrowkeeper-update-00112233445566aa", kAdministrators},
      {L"marrowkeeper-update-8899aabbccddeeff", kLocalSystem},
  };
  for (const auto& [name, owner] : others) {
    const fs::path folder = old_update_folder(tmp, name);
    if (!give_to(folder, owner)) {
      GTEST_SKIP() << "the folder's owner reads back as " << fs::path(owner_of(folder)).string()
                   << ", not " << fs::path(owner).string()
                   << (test::running_under_wine()
                           ? ": Wine keeps no owner it is given (SetNamedSecurityInfoW reports "
                             "success; the owner it reads back is the Unix owner's, this user's "
                             "SID). AFolderOfAnotherUnixUserStays shows it under Wine"
                           : ": giving a folder another owner takes an elevated administrator");
    }
    auto own = is_own_private_folder(folder);
    ASSERT_TRUE(own) << own.error();
    EXPECT_FALSE(*own) << fs::path(name).string();
  }
  remove_update_leftovers();
  EXPECT_EQ(names_in(tmp), (std::vector<std::wstring>{others[0].first, others[1].first}));
}

// Wine reads a file's owner from its Unix owner: this user's SID for the Unix user wine
// runs as, Anonymous (S-1-5-7) for any other. foreign-owner.sh (as root) hands this case a
// temporary folder, MK_FOREIGN_TMP, holding two old update folders: one of the Unix user
// wine runs as, marrowkeeper-update-0123456789abcdef, and one given to uid 65534,
// marrowkeeper-update-fedcba9876543210.
TEST(UpdateLeftovers, AFolderOfAnotherUnixUserStays) {
  const char* prepared = std::getenv("MK_FOREIGN_TMP");
  if (prepared == nullptr) GTEST_SKIP() << "foreign-owner.sh runs this case";
  const fs::path tmp = prepared;
  const ScopedEnv tmp_variable(L"TMP", tmp.wstring());
  const ScopedEnv temp_variable(L"TEMP", tmp.wstring());
  const fs::path theirs = tmp / L"marrowkeeper-update-fedcba9876543210";
  EXPECT_EQ(owner_of(theirs), L"S-1-5-7");
  auto own = is_own_private_folder(theirs);
  ASSERT_TRUE(own) << own.error();
  EXPECT_FALSE(*own);
  remove_update_leftovers();
  EXPECT_EQ(names_in(tmp), std::vector<std::wstring>{theirs.filename()});
}

}  // namespace
}  // namespace mk::platform
