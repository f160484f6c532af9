// A small helper for the end-to-end tests, run under Wine by the host-side test scripts:
//   e2e_ctl exit <timeout_ms>   posts the setup's exit request to the running assistant and
//                               waits for its process to end (0 ended, 1 still running, 2 none)
//   e2e_ctl kill                ends every running assistant by force (0)
//   e2e_ctl running             0 when an assistant's main window exists, else 1
//   e2e_ctl windows [all]       lists the visible (or all) top-level windows: class, title, rectangle
//   e2e_ctl front <class>       brings that window to the top and prints "x y w h" (1 when none)
//   e2e_ctl handles             prints the running assistant's open handle count (1 when none)
//   e2e_ctl hold                keeps a hidden window until it is ended (dev.sh starts it before
//                               the tests, so the desktop process Wine starts with the first window
//                               of a session does not inherit a test's output pipe)
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/exit_request.h"
#include "unit/common/handle_count.h"

namespace {

HWND AssistantWindow() { return FindWindowW(lmj::kMainWindowClass, nullptr); }

HANDLE OpenOwner(HWND hwnd, DWORD rights) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid != 0 ? OpenProcess(rights, FALSE, pid) : nullptr;
}

int Exit(int timeout_ms) {
    HWND hwnd = AssistantWindow();
    if (hwnd == nullptr) return 2;
    HANDLE process = OpenOwner(hwnd, SYNCHRONIZE);
    PostMessageW(hwnd, lmj::kExitRequestMessage, lmj::kExitRequestMagic, 0);
    if (process == nullptr) return AssistantWindow() == nullptr ? 0 : 1;
    const DWORD wait = WaitForSingleObject(process, static_cast<DWORD>(timeout_ms));
    CloseHandle(process);
    return wait == WAIT_OBJECT_0 ? 0 : 1;
}

int Kill() {
    for (int i = 0; i < 20; ++i) {
        HWND hwnd = AssistantWindow();
        if (hwnd == nullptr) return 0;
        HANDLE process = OpenOwner(hwnd, PROCESS_TERMINATE | SYNCHRONIZE);
        if (process == nullptr) return 1;
        TerminateProcess(process, 3);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    return 1;
}

BOOL CALLBACK PrintWindow(HWND hwnd, LPARAM all) {
    if (!all && !IsWindowVisible(hwnd)) return TRUE;
    wchar_t cls[256] = {}, title[256] = {};
    GetClassNameW(hwnd, cls, 256);
    GetWindowTextW(hwnd, title, 256);
    RECT r;
    GetWindowRect(hwnd, &r);
    wprintf(L"%ls | %ls | %ld,%ld %ldx%ld%ls%ls style=%08lx\n", cls, title, r.left, r.top, r.right - r.left,
            r.bottom - r.top, (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) ? L" topmost" : L"",
            IsWindowVisible(hwnd) ? L"" : L" hidden", static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_STYLE)));
    return TRUE;
}

int Front(const wchar_t* window_class) {
    HWND hwnd = FindWindowW(window_class, nullptr);
    if (hwnd == nullptr) return 1;
    if (IsIconic(hwnd) || !IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(hwnd);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT r;
    GetWindowRect(hwnd, &r);
    wprintf(L"%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
}

int Handles() {
    HWND hwnd = AssistantWindow();
    DWORD pid = 0;
    if (hwnd == nullptr || GetWindowThreadProcessId(hwnd, &pid) == 0) return 1;
    const long count = lmj::testing_util::ProcessHandleCount(pid);
    if (count < 0) return 1;
    wprintf(L"%ld\n", count);
    return 0;
}

int Hold() {
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"lmj-desktop-keeper", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (verb == L"exit") return Exit(argc > 2 ? _wtoi(argv[2]) : 20000);
    if (verb == L"kill") return Kill();
    if (verb == L"running") return AssistantWindow() != nullptr ? 0 : 1;
    if (verb == L"front" && argc > 2) return Front(argv[2]);
    if (verb == L"hold") return Hold();
    if (verb == L"handles") return Handles();
    if (verb == L"windows") {
        EnumWindows(PrintWindow, argc > 2 ? 1 : 0);
        return 0;
    }
    return 64;
}
