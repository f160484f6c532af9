/*
 * Wraps a few Win32 calls so that callers deal in strings, flags and exit codes instead of
 * handles. EnableDpiAwareness tries the newest interface first and falls back step by step. Both
 * elevated starts go through StartRunAs, which passes a process handle to its caller; one closes
 * it at once, the other after waiting. The remaining functions open a path and split the command
 * line.
 */
#include "shell/shell_platform.h"

#include <windows.h>
#include <shellapi.h>

namespace lmj {

namespace {

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and PROCESS_PER_MONITOR_DPI_AWARE, looked up at
// run time: older systems lack the functions.
const HANDLE kPerMonitorV2Context = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
constexpr int kPerMonitorAware = 2;

}  // namespace

// Windows expects the awareness to be set before the process creates windows or uses DPI-dependent
// calls, so this belongs at the very start. A step that is absent or refused falls through to the
// next.
void EnableDpiAwareness() {
    // GetModuleHandleW adds no reference to the module, so there is nothing to release here.
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        using SetContextFn = BOOL(WINAPI*)(HANDLE);
        auto set_context = reinterpret_cast<SetContextFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
        if (set_context != nullptr && set_context(kPerMonitorV2Context)) return;
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using SetAwarenessFn = HRESULT(WINAPI*)(int);
        auto set_awareness =
            reinterpret_cast<SetAwarenessFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        // An HRESULT of zero or more means success.
        if (set_awareness != nullptr && set_awareness(kPerMonitorAware) >= 0) return;
    }
    SetProcessDPIAware();
}

namespace {

// The elevated copy's process handle (null when the shell gave none); false when the start was
// refused or failed.
bool StartRunAs(const std::wstring& file, const std::wstring& parameters, HANDLE* process) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // Without this flag the shell does not return hProcess, and there would be nothing to wait on.
    // With it, the caller owns the handle and must close it.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return false;
    *process = info.hProcess;
    return true;
}

}  // namespace

bool ShellRunAs(const std::wstring& file, const std::wstring& parameters) {
    HANDLE process = nullptr;
    if (!StartRunAs(file, parameters, &process)) return false;
    if (process != nullptr) CloseHandle(process);
    return true;
}

// Blocks the calling thread with no time limit. On a false return *exit_code is left untouched.
bool ShellRunAsAndWait(const std::wstring& file, const std::wstring& parameters, int* exit_code) {
    HANDLE process = nullptr;
    if (!StartRunAs(file, parameters, &process)) return false;
    *exit_code = 1;
    if (process == nullptr) return true;
    DWORD code = 1;
    // The exit code is read only after the wait succeeds, as a running process would report
    // STILL_ACTIVE. If either call fails, the preset 1 stands.
    if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
        *exit_code = static_cast<int>(code);
    }
    CloseHandle(process);
    return true;
}

void ShellOpen(const std::wstring& path) {
    ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::vector<std::wstring> ProcessCommandLine() {
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
    // CommandLineToArgvW returns the array and its strings in one block, so a single LocalFree is
    // enough, and only after the strings have been copied.
    LocalFree(argv);
    return args;
}

}  // namespace lmj
