#include "win/entry_handle.h"

#include <windows.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>

namespace lmj {

namespace {

// Enough to judge, list and delete an entry; the write-attributes right only clears a
// read-only flag, so an entry that refuses it is opened without it.
constexpr ACCESS_MASK kFullAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
constexpr ACCESS_MASK kLeanAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
// Enough to judge and list: for an entry someone holds without delete sharing (a folder that is a
// process's current folder, a file in use), which then cannot be deleted but is still gone into.
constexpr ACCESS_MASK kJudgeAccess = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kDeepestLevel = 64;
constexpr DWORD kListBuffer = 64 * 1024;

TreeStepHook g_tree_step_hook = nullptr;

void Step(const std::wstring& path, TreeStep step) {
    if (g_tree_step_hook != nullptr) g_tree_step_hook(path, step);
}

double FileTimeSeconds(LARGE_INTEGER time) {
    return (static_cast<double>(time.QuadPart) - 116444736000000000.0) / 1e7;  // 100 ns since 1601
}

bool SameNameIgnoringCase(const wchar_t* a, size_t a_size, const wchar_t* b, size_t b_size) {
    return CompareStringOrdinal(a, static_cast<int>(a_size), b, static_cast<int>(b_size), TRUE) == CSTR_EQUAL;
}

std::wstring FinalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
}

// True when `path` is `name` directly inside `folder` (full paths as the system names them).
bool IsNamedIn(const std::wstring& path, const std::wstring& folder, const std::wstring& name) {
    const size_t folder_size = !folder.empty() && folder.back() == L'\\' ? folder.size() - 1 : folder.size();
    return !folder.empty() && path.size() == folder_size + 1 + name.size() && path[folder_size] == L'\\' &&
           SameNameIgnoringCase(path.c_str(), folder_size, folder.c_str(), folder_size) &&
           SameNameIgnoringCase(path.c_str() + folder_size + 1, name.size(), name.c_str(), name.size());
}

// A junction, a symbolic link or another name surrogate: what it names lies elsewhere.
bool IsLinkTag(const FILE_ATTRIBUTE_TAG_INFO& tag) {
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Opens `name` inside the folder `root` without following a link in its place.
HANDLE OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, PSECURITY_DESCRIPTOR security, NTSTATUS* status) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, security);
    IO_STATUS_BLOCK io = {};
    HANDLE handle = nullptr;
    *status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                           disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(*status)) {
        SetLastError(RtlNtStatusToDosError(*status));
        return nullptr;
    }
    return handle;
}

// One name inside a folder: no path, and no stream of a file ("name:stream").
bool IsPlainName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

}  // namespace

void SetTreeStepHookForTesting(TreeStepHook hook) { g_tree_step_hook = hook; }

EntryOpen HeldFolder(EntryOpen::Make make) {
    EntryOpen how;
    how.access = FILE_LIST_DIRECTORY | FILE_TRAVERSE;
    how.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    how.make = make;
    how.folder = true;
    return how;
}

EntryOpen HeldForReading() {
    EntryOpen how;
    how.access = GENERIC_READ;
    how.share = FILE_SHARE_READ;
    return how;
}

EntryHandle EntryHandle::OpenPath(const std::wstring& path) {
    return OpenPathWith(path,
                        [](const EntryHandle& parent, const std::wstring& name) { return parent.OpenChild(name); });
}

EntryHandle EntryHandle::OpenPath(const std::wstring& path, const EntryOpen& how) {
    return OpenPathWith(
        path, [&how](const EntryHandle& parent, const std::wstring& name) { return parent.OpenChild(name, how); });
}

template <typename OpenChildFn>
EntryHandle EntryHandle::OpenPathWith(const std::wstring& path, const OpenChildFn& open) {
    EntryHandle entry;
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash + 1 >= path.size()) return entry;
    // A drive root keeps its separator ("C:\").
    const std::wstring parent_path = path.substr(0, slash == 2 && path[1] == L':' ? 3 : slash);
    EntryHandle parent;
    parent.handle_.reset(CreateFileW(parent_path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent.handle_) return entry;
    parent.kind_ = EntryKind::kFolder;
    parent.final_path_ = FinalPath(parent.handle_.get());
    if (parent.final_path_.empty()) return entry;
    const std::wstring name = path.substr(slash + 1);
    entry = open(parent, name);
    if (entry.kind_ != EntryKind::kOther || name.find(L'~') == std::wstring::npos) return entry;
    // A short (8.3) name: the listing gives the long name the entry's own path ends in.
    std::vector<ListedEntry> entries;
    if (!parent.List(&entries)) return entry;
    for (const ListedEntry& listed : entries) {
        if (SameNameIgnoringCase(listed.short_name.c_str(), listed.short_name.size(), name.c_str(), name.size())) {
            entry = EntryHandle();  // let go before the entry is opened again
            return open(parent, listed.name);
        }
    }
    return entry;
}

EntryHandle EntryHandle::OpenChild(const std::wstring& name) const {
    if (kind_ != EntryKind::kFolder || !IsPlainName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return EntryHandle();
    }
    NTSTATUS status = 0;
    HANDLE handle = nullptr;
    for (ACCESS_MASK access : {kFullAccess, kLeanAccess, kJudgeAccess}) {
        handle = OpenRelative(handle_.get(), name, access, kShareAll, FILE_OPEN, 0, nullptr, &status);
        if (handle != nullptr || (status != kAccessDenied && status != kSharingViolation)) break;
    }
    if (handle == nullptr) return EntryHandle();
    return Judge(handle, name);
}

EntryHandle EntryHandle::OpenChild(const std::wstring& name, const EntryOpen& how) const {
    if (kind_ != EntryKind::kFolder || !IsPlainName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return EntryHandle();
    }
    const ULONG disposition = how.make == EntryOpen::Make::kNew         ? FILE_CREATE
                              : how.make == EntryOpen::Make::kIfMissing ? FILE_OPEN_IF
                                                                        : FILE_OPEN;
    NTSTATUS status = 0;
    HANDLE handle = OpenRelative(handle_.get(), name, how.access | FILE_READ_ATTRIBUTES, how.share, disposition,
                                 how.folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, nullptr, &status);
    if (handle == nullptr) return EntryHandle();
    return Judge(handle, name);
}

EntryHandle EntryHandle::Judge(HANDLE handle, const std::wstring& name) const {
    EntryHandle entry;
    entry.handle_.reset(handle);
    entry.kind_ = EntryKind::kOther;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return entry;
    entry.attributes_ = tag.FileAttributes;
    entry.final_path_ = FinalPath(handle);
    if (IsLinkTag(tag)) {
        entry.kind_ = EntryKind::kLink;
        return entry;
    }
    // The object opened must be the one the name names in this folder. Where a system opens what
    // a link points at although it was asked not to (Wine does), the opened object's own path
    // lies elsewhere: such an entry is left alone. (The folder's own path is read again when it
    // may have moved since it was opened.)
    if (!IsNamedIn(entry.final_path_, final_path_, name) &&
        !IsNamedIn(entry.final_path_, FinalPath(handle_.get()), name)) {
        return entry;
    }
    entry.kind_ = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder : EntryKind::kFile;
    return entry;
}

EntryHandle EntryHandle::CreateChildFolder(const std::wstring& name, const std::wstring& sddl) const {
    EntryHandle entry;
    if (kind_ != EntryKind::kFolder) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return entry;
    }
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &security, nullptr)) {
        return entry;
    }
    NTSTATUS status = 0;
    HANDLE handle =
        OpenRelative(handle_.get(), name, kFullAccess, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE, security, &status);
    const DWORD error = GetLastError();
    LocalFree(security);
    if (handle == nullptr) {
        SetLastError(error);
        return entry;
    }
    entry.handle_.reset(handle);
    entry.kind_ = EntryKind::kFolder;
    entry.attributes_ = FILE_ATTRIBUTE_DIRECTORY;
    entry.final_path_ = FinalPath(handle);
    return entry;
}

bool EntryHandle::Identity(FileIdentity* id) const {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!handle_ || !GetFileInformationByHandle(handle_.get(), &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool EntryHandle::List(std::vector<ListedEntry>* entries) const {
    entries->clear();
    if (kind_ != EntryKind::kFolder) return false;
    std::vector<unsigned char> buffer(kListBuffer);
    FILE_INFO_BY_HANDLE_CLASS info_class = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(handle_.get(), info_class, buffer.data(), kListBuffer)) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        info_class = FileIdBothDirectoryInfo;
        size_t offset = 0;
        for (;;) {
            const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            ListedEntry entry;
            entry.name.assign(item->FileName, item->FileNameLength / sizeof(wchar_t));
            entry.short_name.assign(item->ShortName, item->ShortNameLength / sizeof(wchar_t));
            entry.attributes = item->FileAttributes;
            entry.write_time = FileTimeSeconds(item->LastWriteTime);
            if (entry.name != L"." && entry.name != L"..") entries->push_back(entry);
            if (item->NextEntryOffset == 0) break;
            offset += item->NextEntryOffset;
        }
    }
}

bool EntryHandle::Delete() {
    if (kind_ != EntryKind::kFile && kind_ != EntryKind::kFolder && kind_ != EntryKind::kLink) return false;
    if ((attributes_ & FILE_ATTRIBUTE_READONLY) != 0) {
        // Through the handle: for a link that is the link's own flag, never its target's.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = attributes_ & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic, sizeof(basic));
    }
    // Gone from its folder at once where the system can (so the folder empties even while
    // another program still holds a file open with delete sharing); else when the handle closes.
    FILE_DISPOSITION_INFO_EX posix = {FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    bool deleted = SetFileInformationByHandle(handle_.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &posix,
                                              sizeof(posix)) != 0;
    if (!deleted) {
        FILE_DISPOSITION_INFO classic = {TRUE};
        deleted = SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &classic, sizeof(classic)) != 0;
    }
    if (!deleted) return false;
    handle_.reset();
    kind_ = EntryKind::kMissing;
    return true;
}

bool EntryHandle::MoveInto(const EntryHandle& folder, const std::wstring& name, bool replace) {
    if (!handle_ || folder.kind_ != EntryKind::kFolder || !IsPlainName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The new name is given relative to the folder's handle, through the system's own rename call:
    // Wine's SetFileInformationByHandle refuses such a name (measured), Windows passes it through.
    const size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = folder.handle_.get();
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(name.begin(), name.end(), rename->FileName);
    IO_STATUS_BLOCK io = {};
    const NTSTATUS status =
        NtSetInformationFile(handle_.get(), &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    final_path_ = FinalPath(handle_.get());
    return true;
}

std::wstring PlainPath(const std::wstring& final_path) {
    if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + final_path.substr(8);
    if (final_path.rfind(L"\\\\?\\", 0) == 0 && final_path.size() > 6 && final_path[5] == L':') {
        return final_path.substr(4);
    }
    return final_path;
}

namespace {

bool DeleteTreeAt(EntryHandle* entry, const std::wstring& path, int level) {
    if (entry->kind() != EntryKind::kFolder) return entry->Delete();
    if (level >= kDeepestLevel) return false;
    std::vector<ListedEntry> entries;
    entry->List(&entries);
    for (const ListedEntry& listed : entries) {
        const std::wstring child_path = path + L"\\" + listed.name;
        Step(child_path, TreeStep::kListed);
        EntryHandle child = entry->OpenChild(listed.name);
        Step(child_path, TreeStep::kOpened);
        DeleteTreeAt(&child, child_path, level + 1);
    }
    return entry->Delete();
}

}  // namespace

bool DeleteTreeByHandle(EntryHandle* entry) {
    const std::wstring path = PlainPath(entry->final_path());
    Step(path, TreeStep::kOpened);  // the caller opened and judged it
    return DeleteTreeAt(entry, path, 0);
}

bool DeleteTreeAtPath(const std::wstring& path) {
    EntryHandle entry = EntryHandle::OpenPath(path);
    return DeleteTreeByHandle(&entry);
}

}  // namespace lmj
