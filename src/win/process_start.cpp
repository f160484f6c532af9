/*
 * Launches a program with CreateProcessW and puts the two raw handles it returns into owners, so
 * that leaving the function closes whatever the caller did not ask for.
 */
#include "win/process_start.h"

#include <windows.h>

#include <utility>

namespace lmj {

bool StartProgram(const std::wstring& application, const std::wstring& command_line, const std::wstring& folder,
                  UniqueHandle* process) {
    std::wstring line = command_line;  // the system may write into it
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
        return false;
    }
    // On success both handles are this function's to close; the process handle escapes that only
    // by the move below.
    UniqueHandle thread(started.hThread);
    UniqueHandle handle(started.hProcess);
    if (process != nullptr) *process = std::move(handle);
    return true;
}

}  // namespace lmj
