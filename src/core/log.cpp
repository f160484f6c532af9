#include "core/log.h"

#include <windows.h>

#include <mutex>

#include "core/text_util.h"

namespace lmj {

namespace {

struct LogState {
    std::mutex mutex;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring folder_override;  // tests only
};

LogState& State() {
    static LogState* state = new LogState();  // never destroyed: threads may log at exit
    return *state;
}

std::wstring FolderLocked(const LogState& s) {
    if (!s.folder_override.empty()) return s.folder_override;
    return PathJoin(GetExeDir(), L"logs");
}

HANDLE OpenForAppend(const std::wstring& path) {
    // Other processes of the program append to the same file while we hold it (a second start
    // logs why it ends, a self-test runs beside the main instance); every write goes to the end.
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CloseLocked(LogState& s) {
    if (s.file != INVALID_HANDLE_VALUE) {
        CloseHandle(s.file);
        s.file = INVALID_HANDLE_VALUE;
    }
}

// Expects the log mutex to be held.
void WriteLocked(LogState& s, const std::wstring& level, const std::wstring& text) {
    const std::wstring folder = FolderLocked(s);
    const std::wstring path = PathJoin(folder, L"native.log");
    if (s.file == INVALID_HANDLE_VALUE) {
        s.file = OpenForAppend(path);
        if (s.file == INVALID_HANDLE_VALUE) return;
    }
    LARGE_INTEGER size;
    if (GetFileSizeEx(s.file, &size) && size.QuadPart > kLogRotateBytes) {
        CloseLocked(s);
        const std::wstring old_path = PathJoin(folder, L"native.old.log");
        DeleteFileW(old_path.c_str());
        // When the rename fails (someone holds the file) writing goes on in the big
        // file and the next entry tries again.
        MoveFileW(path.c_str(), old_path.c_str());
        s.file = OpenForAppend(path);
        if (s.file == INVALID_HANDLE_VALUE) return;
    }
    std::wstring line = FormatW(L"[%s][%s] ", NowTimestamp().c_str(), level.c_str());
    line += text;
    line += L"\r\n";
    const std::string bytes = WideToUtf8(line);
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFull) return;
    DWORD written = 0;
    WriteFile(s.file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

void EnsureLogDir() {
    std::wstring folder;
    {
        LogState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        folder = FolderLocked(s);
    }
    EnsureDirectory(folder);
}

void LogWrite(const std::wstring& level, const std::wstring& text) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    WriteLocked(s, level, text);
}

bool TryLogWrite(const std::wstring& level, const std::wstring& text) {
    LogState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    WriteLocked(s, level, text);
    return true;
}

void LogInfo(const std::wstring& text) { LogWrite(L"info", text); }
void LogWarn(const std::wstring& text) { LogWrite(L"warn", text); }
void LogError(const std::wstring& text) { LogWrite(L"error", text); }

std::wstring LogDirectory() {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return FolderLocked(s);
}

void SetLogDirectoryForTesting(const std::wstring& folder) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    CloseLocked(s);
    s.folder_override = folder;
}

ScopedLogLockForTesting::ScopedLogLockForTesting() { State().mutex.lock(); }
ScopedLogLockForTesting::~ScopedLogLockForTesting() { State().mutex.unlock(); }

}  // namespace lmj
