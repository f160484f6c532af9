#include "update/update_files.h"

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>

#include <mutex>
#include <vector>

#include "core/text_util.h"
#include "update/sha256.h"
#include "update/update_fetch.h"
#include "update/update_manifest.h"

namespace lmj {
namespace {

constexpr DWORD kPathBuffer = 520;
constexpr DWORD kChunkBytes = 65536;

}  // namespace

std::wstring UpdateTempRoot() {
  wchar_t buffer[kPathBuffer] = {};
  const DWORD n = GetTempPathW(kPathBuffer, buffer);
  if (n == 0 || n >= kPathBuffer) return PathJoin(GetExeDir(), L"logs\\update_tmp");
  return PathJoin(buffer, L"LmjCsDeskUpdate");
}

std::wstring UpdateWorkDir() {
  static std::once_flag once;
  static std::wstring* dir = nullptr;
  std::call_once(once, [] { dir = new std::wstring(PathJoin(UpdateTempRoot(), NewSessionToken())); });
  return *dir;
}

bool RestrictToCurrentUser(const std::wstring& folder) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size > 0 ? size : 1);
  const bool have_user = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!have_user) return false;

  EXPLICIT_ACCESSW access = {};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
  const DWORD rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  return rc == ERROR_SUCCESS;
}

std::wstring NewSessionToken() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) {
    return FormatW(L"%08lX%08lX%lu", GetTickCount(), static_cast<unsigned long>(NowSeconds()),
                   GetCurrentProcessId());
  }
  wchar_t text[64] = {};
  if (StringFromGUID2(guid, text, 64) == 0) return L"session";
  std::wstring token = text;
  if (!token.empty() && token.front() == L'{') token.erase(0, 1);
  if (!token.empty() && token.back() == L'}') token.pop_back();
  return token;
}

bool CopyFileReporting(const std::wstring& source, const std::wstring& destination,
                       std::wstring* error) {
  if (CopyFileW(source.c_str(), destination.c_str(), FALSE)) return true;
  if (error != nullptr) {
    *error = L"复制失败 " + source + L" -> " + destination + L"：" + SystemErrorMessage(GetLastError());
  }
  return false;
}

bool Sha256File(const std::wstring& path, std::string* hex, std::wstring* error) {
  hex->clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = L"打不开 " + path + L"：" + SystemErrorMessage(GetLastError());
    return false;
  }
  Sha256 sha;
  std::vector<char> buffer(kChunkBytes);
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), kChunkBytes, &read, nullptr)) {
      // A digest of part of the file would only ever mismatch; say why instead.
      if (error != nullptr) *error = L"读取失败 " + path + L"：" + SystemErrorMessage(GetLastError());
      ok = false;
      break;
    }
    if (read == 0) break;
    sha.Update(buffer.data(), read);
  }
  CloseHandle(file);
  if (ok) *hex = sha.FinalHex();
  return ok;
}

std::wstring RunningExecutablePath() {
  wchar_t buffer[kPathBuffer] = {};
  const DWORD n = GetModuleFileNameW(nullptr, buffer, kPathBuffer);
  return (n == 0 || n >= kPathBuffer) ? std::wstring() : std::wstring(buffer, n);
}

bool EnsureFolderAndParent(const std::wstring& folder) {
  if (EnsureDirectory(folder)) return true;
  const std::wstring parent = DirName(folder);
  return !parent.empty() && EnsureDirectory(parent) && EnsureDirectory(folder);
}

}  // namespace lmj
