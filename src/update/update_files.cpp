#include "update/update_files.h"

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <vector>

#include "core/text_util.h"
#include "update/sha256.h"
#include "update/update_fetch.h"
#include "update/update_manifest.h"
#include "update/update_source.h"
#include "win/atomic_file.h"
#include "win/entry_handle.h"
#include "win/unique_handle.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

constexpr DWORD kPathBuffer = 520;
constexpr DWORD kChunkBytes = 65536;
constexpr double kOldWorkFolderSeconds = 3600;

// The forms NewSessionToken gives: a GUID (8-4-4-4-12 hex digits), 16 hex digits and a
// process id, or "session".
bool IsSessionTokenName(const std::wstring& name) {
    if (name == L"session") return true;
    if (name.size() == 36) {
        for (size_t i = 0; i < name.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? name[i] != L'-' : !std::iswxdigit(name[i])) return false;
        }
        return true;
    }
    if (name.size() <= 16) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i < 16 ? !std::iswxdigit(name[i]) : !std::iswdigit(name[i])) return false;
    }
    return true;
}

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The latest write time of anything in the folder, listed through its handle; links are not
// followed and entries that are not as listed are not entered.
double NewestWrite(const EntryHandle& folder, double newest, int level) {
    std::vector<ListedEntry> entries;
    folder.List(&entries);
    for (const ListedEntry& entry : entries) {
        newest = std::max(newest, entry.write_time);
        const bool plain_folder = IsFolder(entry.attributes) && (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (!plain_folder || level >= 64) continue;
        const EntryHandle child = folder.OpenChild(entry.name);
        if (child.kind() == EntryKind::kFolder) newest = NewestWrite(child, newest, level + 1);
    }
    return newest;
}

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
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, acl, nullptr);
    LocalFree(acl);
    return rc == ERROR_SUCCESS;
}

bool SetNoWriteUpLabel(const std::wstring& folder, std::wstring* error) {
    // Mandatory label: high integrity, inherited by files and sub-folders, no write up.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;OICI;NW;;;HI)", SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        *error = SystemErrorMessage(GetLastError());
        return false;
    }
    PACL label = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    DWORD rc = ERROR_INVALID_SECURITY_DESCR;
    if (GetSecurityDescriptorSacl(descriptor, &present, &label, &defaulted) && present) {
        // Setting a label takes WRITE_OWNER on the folder itself.
        HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL | WRITE_OWNER,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            rc = GetLastError();
        } else {
            rc = SetSecurityInfo(handle, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, label);
            CloseHandle(handle);
        }
    }
    LocalFree(descriptor);
    if (rc != ERROR_SUCCESS) *error = SystemErrorMessage(rc);
    return rc == ERROR_SUCCESS;
}

bool ProtectWorkFolder(const std::wstring& folder, std::wstring* error, const LabelFolder& label) {
    RestrictToCurrentUser(folder);
    if (!IsProcessElevated()) return true;
    std::wstring why;
    if (label(folder, &why)) return true;
    if (error != nullptr) *error = why;
    return false;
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

bool CopyFileReporting(const std::wstring& source, const std::wstring& destination, std::wstring* error) {
    if (CopyFileW(source.c_str(), destination.c_str(), FALSE)) return true;
    if (error != nullptr) {
        *error = L"复制失败 " + source + L" -> " + destination + L"：" + SystemErrorMessage(GetLastError());
    }
    return false;
}

bool WriteFileReporting(const std::wstring& path, const std::string& bytes, std::wstring* error) {
    if (WriteFileAtomic(path, bytes)) return true;
    if (error != nullptr) *error = L"写入失败 " + path + L"：" + SystemErrorMessage(GetLastError());
    return false;
}

bool Sha256File(const std::wstring& path, std::string* hex, std::wstring* error) {
    hex->clear();
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        if (error != nullptr) *error = L"打不开 " + path + L"：" + SystemErrorMessage(GetLastError());
        return false;
    }
    Sha256 sha;
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer.data(), kChunkBytes, &read, nullptr)) {
            // A digest of part of the file would only ever mismatch; say why instead.
            if (error != nullptr) *error = L"读取失败 " + path + L"：" + SystemErrorMessage(GetLastError());
            return false;
        }
        if (read == 0) break;
        sha.Update(buffer.data(), read);
    }
    *hex = sha.FinalHex();
    return true;
}

bool EnsureFolderAndParent(const std::wstring& folder) {
    if (EnsureDirectory(folder)) return true;
    const std::wstring parent = DirName(folder);
    return !parent.empty() && EnsureDirectory(parent) && EnsureDirectory(folder);
}

bool FlushToDisk(const std::wstring& path) {
    // The handle keeps the flush's error when it closes.
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && FlushFileBuffers(file.get()) != 0;
}

int RemoveOldWorkFolders(const std::wstring& root, const std::wstring& keep, double now, double min_age_seconds) {
    // A root that is itself a link could lead anywhere: leave it alone.
    const EntryHandle root_folder = EntryHandle::OpenPath(root);
    std::vector<ListedEntry> entries;
    if (root_folder.kind() != EntryKind::kFolder || !root_folder.List(&entries)) return 0;
    int removed = 0;
    for (const ListedEntry& entry : entries) {
        if (!IsSessionTokenName(entry.name)) continue;
        if (_wcsicmp(PathJoin(root, entry.name).c_str(), keep.c_str()) == 0) continue;
        // Judged on the open folder, aged and deleted through that same handle.
        EntryHandle folder = root_folder.OpenChild(entry.name);
        if (folder.kind() != EntryKind::kFolder) continue;
        if (now - NewestWrite(folder, entry.write_time, 0) < min_age_seconds) continue;
        if (DeleteTreeByHandle(&folder)) ++removed;
    }
    return removed;
}

int RemoveOldWorkFolders() {
    return RemoveOldWorkFolders(UpdateTempRoot(), UpdateWorkDir(), NowSeconds(), kOldWorkFolderSeconds);
}

}  // namespace lmj
