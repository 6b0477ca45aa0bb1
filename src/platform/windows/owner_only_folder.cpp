#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/windows/security.hpp"
#include "platform/windows/wide.hpp"

namespace mk::platform {
namespace {

using windows::Handle;
using windows::Identity;
using windows::last_error;
using windows::LocalFreer;
using windows::open_entry;
using windows::this_process_identity;

// Passed on to every file and folder later made inside, and to theirs.
constexpr BYTE kPassedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// ERROR_REPARSE_POINT_ENCOUNTERED of Windows' winerror.h, which mingw-w64's lacks.
constexpr DWORD kReparsePointEncountered = 4395;

std::error_code system_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// What is wrong with the folder, then the system's nearest text for it.
std::string refusal(std::string_view what, DWORD code) {
  return std::string(what) + ": " + os_error_text(system_error(code));
}

// Full control for the user and for no one else.
Result<std::vector<std::byte>> user_only_acl(PSID user) {
  const DWORD size =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(user);
  std::vector<std::byte> acl(size);
  auto* list = reinterpret_cast<PACL>(acl.data());
  if (!::InitializeAcl(list, size, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(list, ACL_REVISION, kPassedOn, FILE_ALL_ACCESS, user)) {
    return failure(os_error_text(last_error()));
  }
  return acl;
}

bool grants_only(PSECURITY_DESCRIPTOR descriptor, PACL dacl, PSID user) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) return false;
  if ((control & SE_DACL_PROTECTED) == 0 || dacl == nullptr || dacl->AceCount != 1) return false;
  void* entry = nullptr;
  if (!::GetAce(dacl, 0, &entry)) return false;
  auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  return ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && ace->Header.AceFlags == kPassedOn &&
         ace->Mask == FILE_ALL_ACCESS && ::EqualSid(&ace->SidStart, user);
}

struct Security {
  std::unique_ptr<void, LocalFreer> descriptor;
  PACL dacl = nullptr;
};

// The folder's security, once it is known to be a real folder and this user's.
Result<Security> own_folder_security(HANDLE entry, const Identity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry, &info)) return failure(os_error_text(last_error()));
  // A junction or directory link carries the directory attribute too.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return failure(refusal("a junction or symbolic link, not a folder", kReparsePointEncountered));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return failure(refusal("not a folder", ERROR_DIRECTORY));
  }
  PSID owner = nullptr;
  Security security;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD code = ::GetSecurityInfo(entry, SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &security.dacl, nullptr, &descriptor)) {
    return failure(os_error_text(system_error(code)));
  }
  security.descriptor.reset(descriptor);
  // An elevated administrator's token names the Administrators group as the
  // owner of what it makes: a folder made that way (by an earlier launcher run
  // elevated, before this function set the owner itself) is this user's too, and
  // is accepted when the launcher runs without elevation as well; the group can
  // read every file of the machine whatever the folder's list says. Without
  // elevation the default owner is the user.
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD administrators_size = sizeof administrators;
  const bool have_administrators = ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr,
                                                        administrators, &administrators_size) != 0;
  if (owner == nullptr ||
      !(::EqualSid(owner, identity.user()) || ::EqualSid(owner, identity.default_owner()) ||
        (have_administrators && ::EqualSid(owner, administrators)))) {
    return failure(refusal("owned by another user", ERROR_ACCESS_DENIED));
  }
  return security;
}

}  // namespace

Result<> make_owner_only_folder(const std::filesystem::path& folder) {
  auto identity = this_process_identity();
  if (!identity) return failure(identity.error());
  auto acl = user_only_acl(identity->user());
  if (!acl) return failure(acl.error());
  auto* dacl = reinterpret_cast<PACL>(acl->data());

  std::error_code error;
  if (const std::filesystem::path parent = folder.parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent, error);
    if (error) return failure(os_error_text(error));
  }
  // Made private from its first moment rather than narrowed after. The owner is
  // set to the user, so that a folder an elevated run made is still the
  // player's own without elevation.
  SECURITY_DESCRIPTOR descriptor{};
  if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorOwner(&descriptor, identity->user(), FALSE) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return failure(os_error_text(last_error()));
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const std::wstring& path = folder.native();
  if (!::CreateDirectoryW(path.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return failure(os_error_text(last_error()));
  }

  // Held while Windows passes the change on to what is inside, so that its path keeps
  // naming it.
  const Handle entry(open_entry(path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES));
  if (!entry.valid()) {
    const std::error_code denied = last_error();
    // The owner may always change the access list, so a refusal to let us is
    // most likely someone else's folder: say so when it is.
    if (denied.value() == ERROR_ACCESS_DENIED) {
      const Handle look(open_entry(path, READ_CONTROL | FILE_READ_ATTRIBUTES));
      if (look.valid()) {
        if (auto own = own_folder_security(look.get(), *identity); !own) {
          return failure(own.error());
        }
      }
    }
    return failure(os_error_text(denied));
  }
  auto security = own_folder_security(entry.get(), *identity);
  if (!security) return failure(security.error());
  // Setting it makes Windows rewrite the inherited entries of everything
  // inside, so a folder that is already right is left alone.
  if (grants_only(security->descriptor.get(), security->dacl, identity->user())) return {};
  if (const DWORD code =
          ::SetSecurityInfo(entry.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr)) {
    return failure(os_error_text(system_error(code)));
  }
  return {};
}

}  // namespace mk::platform
