// Small helpers for the core tests: a private temporary folder per test.
#pragma once

#include <windows.h>

#include <string>

#include "core/text_util.h"

namespace lmj {
namespace testing_util {

// Clears a folder depth first, because RemoveDirectoryW only removes an empty one. Return values
// are ignored, so an entry that cannot be deleted simply leaves its parent folders behind.
inline void DeleteTree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            // Following "." would recurse into the same folder without end. Here continue jumps to
            // the loop condition, so FindNextFileW still advances.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(child);
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

// A fresh, empty folder under the user's temporary folder, removed again on
// destruction.
class TempDir {
public:
    TempDir() {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, base);
        static LONG counter = 0;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::wstring candidate =
                PathJoin(base, FormatW(L"lmj_core_%lu_%ld_%d", GetCurrentProcessId(), InterlockedIncrement(&counter),
                                       RandomInt(0, 1 << 30)));
            // Creation fails if the name already exists, so success proves the folder is new.
            // After 100 failures path_ stays empty.
            if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
        }
    }
    ~TempDir() {
        // An empty path would make DeleteTree search "\*", the root of the current drive.
        if (!path_.empty()) DeleteTree(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return PathJoin(path_, name); }

private:
    std::wstring path_;
};

}  // namespace testing_util
}  // namespace lmj
