/*
 * Appends setup messages to a log in the temporary folder, opening and closing the file for each
 * line so that no handle is kept between calls.
 */
#include "setup/setup_log.h"

#include <windows.h>

#include "core/text_util.h"
#include "setup/setup_names.h"
#include "setup/setup_paths.h"

namespace lmj {

std::wstring SetupLogPath() {
    std::wstring temp = BoundedEnv(L"TEMP");
    if (temp.empty()) temp = L".";
    return PathJoin(temp, kSetupLogName);
}

void SetupLog(const std::wstring& line) {
    const std::string bytes = WideToUtf8(line) + "\r\n";
    // Append access puts each write at the end of the file.
    HANDLE file = CreateFileW(SetupLogPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace lmj
