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

double FileTimeSeconds(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (static_cast<double>(ticks) - 116444736000000000.0) / 1e7;  // 100 ns since 1601
}

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

std::vector<WIN32_FIND_DATAW> FolderEntries(const std::wstring& folder) {
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(PathJoin(folder, L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) entries.push_back(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

// The latest write time of anything in the folder, links not followed.
double NewestWrite(const std::wstring& folder, double newest) {
    for (const WIN32_FIND_DATAW& entry : FolderEntries(folder)) {
        newest = std::max(newest, FileTimeSeconds(entry.ftLastWriteTime));
        if (IsFolder(entry.dwFileAttributes) && !IsLink(entry.dwFileAttributes)) {
            newest = NewestWrite(PathJoin(folder, entry.cFileName), newest);
        }
    }
    return newest;
}

// Deletes what the folder holds and then the folder. A link (junction or symbolic link) is
// removed as a link: what it points to is never touched.
bool DeleteTreeWithoutFollowing(const std::wstring& folder) {
    for (const WIN32_FIND_DATAW& entry : FolderEntries(folder)) {
        const std::wstring path = PathJoin(folder, entry.cFileName);
        if (!IsFolder(entry.dwFileAttributes)) {
            DeleteFileW(path.c_str());
        } else if (IsLink(entry.dwFileAttributes)) {
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteTreeWithoutFollowing(path);
        }
    }
    return RemoveDirectoryW(folder.c_str()) != 0;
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
    const DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !IsFolder(attributes) || IsLink(attributes)) return 0;
    int removed = 0;
    for (const WIN32_FIND_DATAW& entry : FolderEntries(root)) {
        if (!IsFolder(entry.dwFileAttributes) || IsLink(entry.dwFileAttributes)) continue;
        if (!IsSessionTokenName(entry.cFileName)) continue;
        const std::wstring folder = PathJoin(root, entry.cFileName);
        if (_wcsicmp(folder.c_str(), keep.c_str()) == 0) continue;
        if (now - NewestWrite(folder, FileTimeSeconds(entry.ftLastWriteTime)) < min_age_seconds) continue;
        if (DeleteTreeWithoutFollowing(folder)) ++removed;
    }
    return removed;
}

int RemoveOldWorkFolders() {
    return RemoveOldWorkFolders(UpdateTempRoot(), UpdateWorkDir(), NowSeconds(), kOldWorkFolderSeconds);
}

}  // namespace lmj
