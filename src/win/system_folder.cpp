/*
 * Asks Windows for its system folder, builds program paths from it and restricts the DLL search to
 * it.
 */
#include "win/system_folder.h"

#include <windows.h>

namespace lmj {

std::wstring SystemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // A buffer that is too small makes the call return the size needed, hence the upper bound.
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring SystemProgramPath(const std::wstring& file_name) {
    const std::wstring folder = SystemFolder();
    if (folder.empty()) return std::wstring();
    return folder.back() == L'\\' ? folder + file_name : folder + L"\\" + file_name;
}

bool LoadDllsFromSystemFolderOnly() { return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE; }

}  // namespace lmj
