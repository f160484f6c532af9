#include "shell/crash_filter.h"

#include "core/log.h"
#include "core/text_util.h"

namespace lmj {

namespace {

// Appends one log-formatted line to the file beside whoever holds it open: the log shares its
// file for appending, and one write lands whole at the end.
void AppendLine(const std::wstring& path, const std::wstring& text) {
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string bytes = WideToUtf8(FormatW(L"[%s][error] ", NowTimestamp().c_str()) + text + L"\r\n");
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

std::wstring CrashLine(DWORD code, const void* address, DWORD flags) {
    return FormatW(L"!!! 未处理异常 code=0x%08X addr=%p flags=0x%X", static_cast<unsigned>(code), address,
                   static_cast<unsigned>(flags));
}

LONG ReportCrash(const EXCEPTION_POINTERS* pointers, const std::wstring& fallback_folder) {
    if (pointers == nullptr || pointers->ExceptionRecord == nullptr) return EXCEPTION_EXECUTE_HANDLER;
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const std::wstring line = CrashLine(record.ExceptionCode, record.ExceptionAddress, record.ExceptionFlags);
    if (!TryLogWrite(L"error", line)) AppendLine(PathJoin(fallback_folder, L"native.log"), line);
    return EXCEPTION_EXECUTE_HANDLER;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) { return ReportCrash(pointers, PathJoin(GetExeDir(), L"logs")); }

}  // namespace lmj
