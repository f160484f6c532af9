/*
 * Replaces a whole file by writing a temporary one beside it, flushing that and moving it over the
 * target. The path version and the folder-handle version keep this same order. When a later step
 * fails, both delete the temporary file they made and preserve the error of the failed step for
 * the caller.
 */
#include "win/atomic_file.h"

#include <windows.h>

#include "win/entry_handle.h"
#include "win/unique_handle.h"

namespace lmj {

namespace {

bool WriteAll(HANDLE file, const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, next, chunk, &written, nullptr)) return false;
        // A success that wrote nothing would repeat forever, and it brings no error code of its
        // own.
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        next += written;
        size -= written;
    }
    return true;
}

// Flushed before the move: otherwise the target could name a file whose bytes never reached the
// disk.
bool WriteAndFlush(HANDLE file, const void* data, size_t size) {
    return WriteAll(file, data, size) && FlushFileBuffers(file) != 0;
}

}  // namespace

bool WriteFileAtomic(const std::wstring& path, const void* data, size_t size) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::wstring temp = path + L".tmp";
    // Set in the block below, whose end closes the handle: that handle shares nothing, so the move
    // and the delete would fail while it is open.
    bool ok;
    {
        UniqueHandle file(
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        ok = WriteAndFlush(file.get(), data, size);
    }
    ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        // Saved first because DeleteFileW can overwrite it.
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        SetLastError(error);
    }
    return ok;
}

bool WriteFileAtomic(const std::wstring& path, const std::string& bytes) {
    return WriteFileAtomic(path, bytes.data(), bytes.size());
}

bool WriteFileAtomicIn(const EntryHandle& folder, const std::wstring& name, const std::string& bytes) {
    return WriteFileAtomicIn(folder, name,
                             [&bytes](HANDLE file) { return WriteAll(file, bytes.data(), bytes.size()); });
}

bool WriteFileAtomicIn(const EntryHandle& folder, const std::wstring& name, const std::function<bool(HANDLE)>& write) {
    const std::wstring temp_name = name + L".tmp";
    EntryHandle left = folder.OpenChild(temp_name);
    if (left.kind() == EntryKind::kFile || left.kind() == EntryKind::kLink) left.Delete();
    EntryOpen how;
    // Windows requires DELETE access on a handle through which a file is renamed or deleted.
    how.access = GENERIC_WRITE | DELETE;
    how.make = EntryOpen::Make::kNew;
    EntryHandle temp = folder.OpenChild(temp_name, how);
    if (temp.kind() != EntryKind::kFile) {
        // For kMissing the last error stays as it is; another kind gets access denied.
        if (temp.kind() != EntryKind::kMissing) SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (write(temp.get()) && FlushFileBuffers(temp.get()) && temp.MoveInto(folder, name, true)) return true;
    const DWORD error = GetLastError();
    temp.Delete();
    SetLastError(error);
    return false;
}

}  // namespace lmj
