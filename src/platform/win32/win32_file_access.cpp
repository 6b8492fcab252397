// Whether the signed-in user could read a file without the elevation this process
// may run with: the access check is made with the unelevated half of a split token,
// so a file only administrators may read is never read on the user's behalf.
#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_files.h"

namespace kova::platform::win32 {
namespace {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_ = nullptr;
};

// An impersonation token of the desktop user: the linked token of a fully elevated
// process, else a duplicate of the process's own token.
SysResult<void> desktop_user_token(OwnedHandle& token) {
  OwnedHandle process;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, process.out())) return last_fail();
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (!GetTokenInformation(process.get(), TokenElevationType, &type, sizeof type, &size)) return last_fail();
  if (type == TokenElevationTypeFull) {
    TOKEN_LINKED_TOKEN linked{};
    if (!GetTokenInformation(process.get(), TokenLinkedToken, &linked, sizeof linked, &size)) return last_fail();
    // The linked token comes as an impersonation token already.
    *token.out() = linked.LinkedToken;
    return {};
  }
  if (!DuplicateToken(process.get(), SecurityIdentification, token.out())) return last_fail();
  return {};
}

}  // namespace

SysResult<bool> Win32FileSystem::readable_by_desktop_user(const std::string& path) {
  const std::wstring wide = file_api_path(path);
  constexpr SECURITY_INFORMATION kWanted = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(wide.c_str(), kWanted, nullptr, 0, &needed);
  if (needed == 0) return last_fail();
  std::vector<unsigned char> descriptor(needed);
  if (!GetFileSecurityW(wide.c_str(), kWanted, descriptor.data(), needed, &needed)) return last_fail();
  OwnedHandle token;
  if (auto got = desktop_user_token(token); !got) return std::unexpected(got.error());
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD access = FILE_READ_DATA;
  MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  if (!AccessCheck(descriptor.data(), token.get(), access, &mapping, &privileges, &privileges_size, &granted,
                   &allowed))
    return last_fail();
  return allowed != FALSE;
}

}  // namespace kova::platform::win32
