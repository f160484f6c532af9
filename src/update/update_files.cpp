/*
 * Makes and clears away the update's private folders, holds the running executable open, and
 * copies or hashes files with a reason for each failure. CreateWorkFolder records the identity of
 * the folder it made, and IsWorkFolderMadeHere compares the folder now on disk with that record,
 * so a matching path alone is not enough. HoldRunningProgram has to succeed before
 * RunningProgramHold has a handle to give for copying or hashing. The folder record and the
 * program hold last as long as the process, each behind its own mutex. Clean-up recognises old
 * folders by the name forms of NewSessionToken, so the two must change together.
 */
#include "update/update_files.h"

#include <windows.h>
#include <objbase.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

#include "core/text_util.h"
#include "update/sha256.h"
#include "update/update_fetch.h"
#include "update/update_manifest.h"
#include "update/update_source.h"
#include "win/atomic_file.h"
#include "win/module_path.h"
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
    // 32 hex digits and 4 dashes make 36 characters, with the dashes at 8, 13, 18 and 23.
    if (name.size() == 36) {
        for (size_t i = 0; i < name.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? name[i] != L'-' : !std::iswxdigit(name[i])) return false;
        }
        return true;
    }
    // Exactly 16 characters would leave no process id. "0012ABCD65F0A1B21234" passes as 16 hex
    // digits followed by 1234. A process id has at most ten digits, so this form ends at 26
    // characters and cannot collide with the 36 of a GUID.
    if (name.size() <= 16) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i < 16 ? !std::iswxdigit(name[i]) : !std::iswdigit(name[i])) return false;
    }
    return true;
}

// Give it only attributes that were really read: INVALID_FILE_ATTRIBUTES has every bit set and
// would pass for a folder.
bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

DWORD PathAttributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// The folders CreateWorkFolder made in this process, by path (case folded), with their identity.
std::map<std::wstring, FileIdentity>& MadeFolders() {
    // Allocated once and never freed, so no destructor takes the map from a thread still running
    // at exit.
    static auto* folders = new std::map<std::wstring, FileIdentity>();
    return *folders;
}
std::mutex& MadeFoldersLock() {
    // Take this lock before calling MadeFolders and keep it while the reference or an iterator
    // into the map is in use.
    static auto* lock = new std::mutex();
    return *lock;
}
std::wstring FolderKey(const std::wstring& folder) {
    std::wstring key = folder;
    // Only case is evened out: "C:\Temp\A" and "c:\temp\a" share a key, but another spelling of
    // the same folder, such as its short name, counts as a different one.
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
    return key;
}

// The hold on the running program (HoldRunningProgram), kept to the end of the process.
UniqueHandle& ProgramHold() {
    static auto* hold = new UniqueHandle();
    return *hold;
}
std::mutex& ProgramHoldLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// Reads the file through `file` from its first byte, at explicit offsets (a handle may be shared
// by the whole run, its file pointer by none), handing each piece to `take`; false with
// GetLastError when a read or `take` fails.
template <typename Take>
bool ReadWhole(HANDLE file, const Take& take) {
    std::vector<char> buffer(kChunkBytes);
    uint64_t offset = 0;
    for (;;) {
        OVERLAPPED at = {};
        // The 64-bit offset goes in as two halves: 4295032832 (4 GiB + 65536) gives Offset 65536
        // and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), kChunkBytes, &read, &at)) {
            // With an explicit offset, a read at the end of the file can fail with
            // ERROR_HANDLE_EOF instead of succeeding with no bytes. Both mean the end, so an empty
            // file succeeds without a call to `take`.
            if (GetLastError() == ERROR_HANDLE_EOF) return true;
            return false;
        }
        if (read == 0) return true;
        if (!take(buffer.data(), read)) return false;
        offset += read;
    }
}

// The latest write time of anything in the folder, listed through its handle; links are not
// followed and entries that are not as listed are not entered.
double NewestWrite(const EntryHandle& folder, double newest, int level) {
    std::vector<ListedEntry> entries;
    // The result is ignored: a folder that cannot be listed adds nothing, and the newest time
    // found so far stands.
    folder.List(&entries);
    for (const ListedEntry& entry : entries) {
        // Links and entries that are not entered still count with their own listed time.
        newest = std::max(newest, entry.write_time);
        const bool plain_folder = IsFolder(entry.attributes) && (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        // Bounds the recursion: entries of a folder at level 64 are still counted, but none of
        // them is opened.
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
    // A result as large as the buffer is the size needed, not the length of a path, so it is
    // treated like a failure.
    if (n == 0 || n >= kPathBuffer) return PathJoin(GetExeDir(), L"logs\\update_tmp");
    return PathJoin(buffer, L"LmjCsDeskUpdate");
}

std::wstring UpdateWorkDir() {
    static std::once_flag once;
    static std::wstring* dir = nullptr;
    // call_once makes first calls from several threads agree on one token; with two, one folder in
    // use would not be the one RemoveOldWorkFolders keeps.
    std::call_once(once, [] { dir = new std::wstring(PathJoin(UpdateTempRoot(), NewSessionToken())); });
    return *dir;
}

std::wstring WorkFolderSecurity(const std::wstring& user_sid, bool elevated) {
    // P cuts off the entries the parent folder would pass down, and OICI hands this one to files
    // and folders alike.
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + user_sid + L")";
    // Asked for only when elevated, because a process cannot normally label an object above its
    // own integrity level and the creation would fail.
    if (elevated) sddl += L"S:(ML;OICI;NW;;;HI)";
    return sddl;
}

std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
    const UniqueHandle owned(token);
    DWORD size = 0;
    // Expected to fail: this call only learns the size. A size still 0 afterwards means the query
    // itself did not work.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size > 0 ? size : 1);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return std::wstring();
    wchar_t* text = nullptr;
    // The SID points into the `user` buffer, which must therefore live until the conversion is
    // done.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) return std::wstring();
    const std::wstring sid = text;
    LocalFree(text);
    return sid;
}

bool MakeProtectedFolder(const std::wstring& folder, const std::wstring& sddl, FileIdentity* id, std::wstring* error) {
    EntryHandle parent = EntryHandle::OpenPath(DirName(folder));
    if (parent.kind() != EntryKind::kFolder) {
        *error = L"上级目录不是普通目录";
        return false;
    }
    // When DirName gives "C:\Temp\Root" (12 characters) for "C:\Temp\Root\abc", the + 1 steps over
    // the separator and leaves "abc". The folder must be given without a trailing separator.
    EntryHandle made = parent.CreateChildFolder(folder.substr(DirName(folder).size() + 1), sddl);
    // The identity comes from the handle of the creation itself, not from opening the path again,
    // so it belongs to the folder just made.
    if (made.kind() != EntryKind::kFolder || !made.Identity(id)) {
        *error = SystemErrorMessage(GetLastError());
        return false;
    }
    return true;
}

bool CreateWorkFolder(const std::wstring& folder, std::wstring* message, const MakeFolderFn& make) {
    // Lets callers ask again for the same folder without a second creation.
    if (IsWorkFolderMadeHere(folder)) return true;
    const std::wstring parent = DirName(folder);
    if (parent.empty() || !EnsureDirectory(parent)) {
        *message = L"无法创建临时目录 " + folder;
        return false;
    }
    // Also refuses a folder made here that was replaced since: its identity no longer matches, so
    // the test at the top fails and the name is found taken.
    if (PathAttributesOf(folder) != INVALID_FILE_ATTRIBUTES) {
        *message = L"无法创建临时目录 " + folder + L"：同名目录已存在，不是本程序创建的";
        return false;
    }
    const std::wstring sid = CurrentUserSid();
    FileIdentity id;
    std::wstring why;
    // The empty SID is tested first, so `make` never gets a descriptor that names no user.
    if (sid.empty() || !make(folder, WorkFolderSecurity(sid, IsProcessElevated()), &id, &why)) {
        *message = L"无法保护升级目录 " + folder + L"：" + (sid.empty() ? L"读不到当前用户" : why);
        return false;
    }
    std::lock_guard<std::mutex> lock(MadeFoldersLock());
    // Recorded only after success. If the folder was deleted and made again, the new identity
    // replaces the old one.
    MadeFolders()[FolderKey(folder)] = id;
    return true;
}

bool IsWorkFolderMadeHere(const std::wstring& folder) {
    FileIdentity made;
    {
        // The lock covers the lookup alone; the identity is copied out so that the disk is read
        // without holding it.
        std::lock_guard<std::mutex> lock(MadeFoldersLock());
        const auto found = MadeFolders().find(FolderKey(folder));
        if (found == MadeFolders().end()) return false;
        made = found->second;
    }
    const EntryHandle entry = EntryHandle::OpenPath(folder);
    FileIdentity now;
    return entry.kind() == EntryKind::kFolder && entry.Identity(&now) && now == made;
}

bool FolderHoldsOnly(const std::wstring& folder, const std::vector<std::wstring>& names, std::wstring* unexpected) {
    const EntryHandle entry = EntryHandle::OpenPath(folder);
    std::vector<ListedEntry> entries;
    if (!entry.List(&entries)) {
        *unexpected = folder;
        return false;
    }
    for (const ListedEntry& listed : entries) {
        // An allowed name does not help a folder or a link; either is reported as unexpected.
        const bool plain_file = (listed.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        bool known = false;
        for (const std::wstring& name : names) known = known || _wcsicmp(name.c_str(), listed.name.c_str()) == 0;
        if (!plain_file || !known) {
            *unexpected = listed.name;
            return false;
        }
    }
    // Expected names that are absent are not reported, and an empty folder passes, so a caller
    // that needs a file must look for it separately.
    return true;
}

bool HoldRunningProgram() {
    std::lock_guard<std::mutex> lock(ProgramHoldLock());
    if (ProgramHold()) return true;
    // A failed attempt leaves nothing held, and a later call tries again.
    ProgramHold() = HoldProgramFile(ExecutablePath());
    return ProgramHold().valid();
}

HANDLE RunningProgramHold() {
    std::lock_guard<std::mutex> lock(ProgramHoldLock());
    // Ownership stays here; a caller must not close the handle.
    return ProgramHold().get();
}

UniqueHandle HoldProgramFile(const std::wstring& path) {
    // Others may read it (the loader, a backup); nobody may write, rename or delete it.
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool CopyThroughHandle(HANDLE source, const std::wstring& source_name, const std::wstring& destination,
                       std::string* hex, std::wstring* error) {
    hex->clear();
    // Takes the error code as a value because DeleteFileW may change the thread's last error
    // before the message is built.
    auto fail = [&](DWORD code) {
        DeleteFileW(destination.c_str());
        if (error != nullptr) {
            *error = L"复制失败 " + source_name + L" -> " + destination + L"：" + SystemErrorMessage(code);
        }
        return false;
    };
    UniqueHandle copy(CreateFileW(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy) return fail(GetLastError());
    // The flush is part of success: a write error that shows only when the data goes to disk still
    // fails the copy.
    if (!CopyBetweenHandles(source, copy.get(), hex) || !FlushFileBuffers(copy.get())) {
        const DWORD code = GetLastError();
        // Closed before fail deletes the file, since the handle is not shared for deletion. The
        // code is saved first because closing may change it.
        copy.reset();
        // When only the flush failed, the digest is already filled in; it is cleared so that no
        // failure comes with one.
        hex->clear();
        return fail(code);
    }
    return true;
}

bool CopyBetweenHandles(HANDLE source, HANDLE destination, std::string* hex) {
    Sha256 sha;
    const bool copied = ReadWhole(source, [&](const char* bytes, DWORD size) {
        DWORD written = 0;
        if (!WriteFile(destination, bytes, size, &written, nullptr)) return false;
        if (written != size) {
            // A short write can report success and set no error, so one is set here for callers
            // that ask GetLastError.
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        // Hashed only after the write succeeded, so the digest covers exactly the bytes that
        // reached the destination.
        sha.Update(bytes, size);
        return true;
    });
    // `hex` is not touched on failure; CopyThroughHandle clears it for its own callers.
    if (copied) *hex = sha.FinalHex();
    return copied;
}

bool Sha256Handle(HANDLE file, std::string* hex) {
    Sha256 sha;
    if (!ReadWhole(file, [&sha](const char* bytes, DWORD size) {
            sha.Update(bytes, size);
            return true;
        })) {
        return false;
    }
    *hex = sha.FinalHex();
    return true;
}

std::wstring NewSessionToken() {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) {
        // Tick count and time, padded to 8 hex digits each, give the 16 that IsSessionTokenName
        // expects before the decimal process id.
        return FormatW(L"%08lX%08lX%lu", GetTickCount(), static_cast<unsigned long>(NowSeconds()),
                       GetCurrentProcessId());
    }
    wchar_t text[64] = {};
    // The text is 38 characters with its braces, 39 with the terminator, so 64 is enough.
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
    if (Sha256Handle(file.get(), hex)) return true;
    // A digest of part of the file would only ever mismatch; say why instead.
    if (error != nullptr) *error = L"读取失败 " + path + L"：" + SystemErrorMessage(GetLastError());
    return false;
}

bool EnsureFolderAndParent(const std::wstring& folder) {
    // When folder and parent are both missing, the first try fails, the parent is made and the
    // second try makes the folder.
    if (EnsureDirectory(folder)) return true;
    const std::wstring parent = DirName(folder);
    return !parent.empty() && EnsureDirectory(parent) && EnsureDirectory(folder);
}

int RemoveOldWorkFolders(const std::wstring& root, const std::wstring& keep, double now, double min_age_seconds) {
    // A root that is itself a link could lead anywhere: leave it alone.
    const EntryHandle root_folder = EntryHandle::OpenPath(root);
    std::vector<ListedEntry> entries;
    if (root_folder.kind() != EntryKind::kFolder || !root_folder.List(&entries)) return 0;
    int removed = 0;
    for (const ListedEntry& entry : entries) {
        // Anything else under the root, whatever its age, is left alone.
        if (!IsSessionTokenName(entry.name)) continue;
        // Compared as text without regard to case, so `keep` must be spelled as `root` joined with
        // the name.
        if (_wcsicmp(PathJoin(root, entry.name).c_str(), keep.c_str()) == 0) continue;
        // Judged on the open folder, aged and deleted through that same handle.
        EntryHandle folder = root_folder.OpenChild(entry.name);
        if (folder.kind() != EntryKind::kFolder) continue;
        // The folder's own time starts the search for the newest. With now 10000 and a minimum age
        // of 3600, a last write at 7000 is 3000 old and stays, while one at 6000 is 4000 old and
        // goes. A time later than now gives a negative age and stays too.
        if (now - NewestWrite(folder, entry.write_time, 0) < min_age_seconds) continue;
        // A folder that could not be deleted is not counted, and the loop goes on to the next.
        if (DeleteTreeByHandle(&folder)) ++removed;
    }
    return removed;
}

int RemoveOldWorkFolders() {
    // UpdateWorkDir chooses this run's token if nothing has yet, so its folder is spared whether
    // or not it has been created.
    return RemoveOldWorkFolders(UpdateTempRoot(), UpdateWorkDir(), NowSeconds(), kOldWorkFolderSeconds);
}

}  // namespace lmj
