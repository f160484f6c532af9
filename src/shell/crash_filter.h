// The process-wide unhandled-exception filter: one error line, then the process ends without
// the system's error dialog. The line must get out even when the crash hit a thread that was
// writing the log, so the filter never waits for the log lock.
#pragma once

#include <windows.h>

#include <string>

namespace lmj {

// "!!! 未处理异常 code=0x%08X addr=%p flags=0x%X".
std::wstring CrashLine(DWORD code, const void* address, DWORD flags);

// Writes the crash line of the exception: through the log when its lock is free at once, else
// appended straight to native.log in the logs folder given, without the lock. Nothing is
// written without an exception record. Always returns EXCEPTION_EXECUTE_HANDLER.
LONG ReportCrash(const EXCEPTION_POINTERS* pointers, const std::wstring& fallback_folder);

// The filter itself: ReportCrash with the logs folder beside the executable.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

}  // namespace lmj
