// A small helper for the end-to-end tests, run under Wine by the host-side test scripts:
//   e2e_ctl exit <timeout_ms>   posts the setup's exit request to the running assistant and
//                               waits for its process to end (0 ended, 1 still running, 2 none)
//   e2e_ctl exit-probe <timeout_ms>  the same, and while the assistant ends, looks every 100 ms
//                               whether its window answers a sent message and repaints, and
//                               what its status line says; prints the figures as key=value
//                               (ms until the process ended, closed_ms until the window was
//                               taken down)
//   e2e_ctl kill                ends every running assistant by force (0)
//   e2e_ctl passes <n> <timeout_ms>
//                               waits until the running assistant's engine thread has begun n
//                               more passes of its main loop (0; 1 when it did not in time, 2
//                               when no assistant runs); prints passes=<seen>
//   e2e_ctl status              prints the assistant's status line (1 when none)
//   e2e_ctl running             0 when an assistant's main window exists, else 1
//   e2e_ctl windows [all]       lists the visible (or all) top-level windows: class, title, rectangle
//   e2e_ctl front <class>       brings that window to the top and prints "x y w h" (1 when none)
//   e2e_ctl clipboard <ms> <file>
//                               opens the clipboard and keeps it open for ms (as a clipboard
//                               manager or remote-desktop tool may), writing the file once it
//                               holds it; a removed file ends the hold sooner (0 held and
//                               released, 1 could not open it)
//   e2e_ctl handles             prints the running assistant's open handle count (1 when none)
//   e2e_ctl hold [<file>]       keeps a hidden window until it is ended (dev.sh starts it before
//                               the tests, so the desktop process Wine starts with the first window
//                               of a session does not inherit a test's output pipe); writes the
//                               file once the window, and so the desktop process, exists
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/main_window.h"
#include "ui/exit_request.h"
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

// What the window did while the assistant was ending.
struct EndingFigures {
    int looks = 0;
    int unanswered = 0;
    int unpainted = 0;
    ULONGLONG longest_answer_ms = 0;
    ULONGLONG longest_paint_ms = 0;
    bool stopping_shown = false;
};

// One look: a sent message answered within 2 s, an invalidated window painted within 2 s (only a
// thread that runs its message loop paints), and the status line's text.
void LookAtEndingWindow(HWND hwnd, EndingFigures* f) {
    ULONGLONG t0 = GetTickCount64();
    DWORD_PTR result = 0;
    const bool answered = SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result) != 0;
    const ULONGLONG answer_ms = GetTickCount64() - t0;
    t0 = GetTickCount64();
    InvalidateRect(hwnd, nullptr, FALSE);
    while (IsWindow(hwnd) && GetUpdateRect(hwnd, nullptr, FALSE) && GetTickCount64() - t0 < 2000) Sleep(5);
    const bool painted = !GetUpdateRect(hwnd, nullptr, FALSE);
    const ULONGLONG paint_ms = GetTickCount64() - t0;
    wchar_t text[256] = {};
    SendMessageTimeoutW(GetDlgItem(hwnd, lmj::kIdStatusLine), WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text),
                        SMTO_NORMAL, 1000, &result);
    // Closing (hidden, then destroyed) meanwhile: the stop is over, nothing to hold against it.
    if (!IsWindow(hwnd) || !IsWindowVisible(hwnd)) return;
    ++f->looks;
    f->unanswered += answered ? 0 : 1;
    f->unpainted += painted ? 0 : 1;
    f->longest_answer_ms = std::max(f->longest_answer_ms, answer_ms);
    f->longest_paint_ms = std::max(f->longest_paint_ms, paint_ms);
    if (wcsstr(text, L"正在停止") != nullptr) f->stopping_shown = true;
}

int ExitProbe(int timeout_ms) {
    HWND hwnd = AssistantWindow();
    if (hwnd == nullptr) return 2;
    HANDLE process = OpenOwner(hwnd, SYNCHRONIZE);
    if (process == nullptr) return 1;
    const ULONGLONG start = GetTickCount64();
    PostMessageW(hwnd, lmj::kExitRequestMessage, lmj::kExitRequestMagic, 0);
    EndingFigures f;
    bool ended = false;
    ULONGLONG closed_ms = 0;  // until the window was taken down: the stop itself
    while (!(ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0) &&
           GetTickCount64() - start < static_cast<ULONGLONG>(timeout_ms)) {
        if (IsWindow(hwnd) && IsWindowVisible(hwnd)) {
            LookAtEndingWindow(hwnd, &f);
        } else if (closed_ms == 0) {
            closed_ms = GetTickCount64() - start;
        }
        WaitForSingleObject(process, 100);
    }
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (closed_ms == 0) closed_ms = elapsed;
    CloseHandle(process);
    wprintf(
        L"ended=%d ms=%lu closed_ms=%lu looks=%d unanswered=%d longest_answer_ms=%lu unpainted=%d longest_paint_ms=%lu "
        L"stopping_shown=%d\n",
        ended ? 1 : 0, static_cast<unsigned long>(elapsed), static_cast<unsigned long>(closed_ms), f.looks,
        f.unanswered, static_cast<unsigned long>(f.longest_answer_ms), f.unpainted,
        static_cast<unsigned long>(f.longest_paint_ms), f.stopping_shown ? 1 : 0);
    fflush(stdout);
    return ended ? 0 : 1;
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

// Each pass of the engine's main loop begins by taking a topmost place away from the assistant's
// window (the assistant must not cover the workbench). So the window is made topmost, and each
// time the place is gone again the engine thread has begun a pass; n of them in a row, and at
// least n-1 passes have run to their end since the call. The window goes back below the window
// that was above it.
int Passes(int n, int timeout_ms) {
    HWND hwnd = AssistantWindow();
    if (hwnd == nullptr) return 2;
    const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
    auto topmost = [hwnd] { return (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
    HWND above = GetWindow(hwnd, GW_HWNDPREV);
    const ULONGLONG start = GetTickCount64();
    auto in_time = [&] { return GetTickCount64() - start < static_cast<ULONGLONG>(timeout_ms); };
    int seen = 0;
    while (seen < n && IsWindow(hwnd) && in_time()) {
        // Synchronous: once it returns the place is taken, unless a pass took it at once.
        if (!SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, flags)) break;
        while (topmost() && in_time()) Sleep(10);
        if (!topmost()) ++seen;
    }
    if (IsWindow(hwnd)) {
        if (topmost()) SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
        if (above != nullptr && IsWindow(above)) SetWindowPos(hwnd, above, 0, 0, 0, 0, flags);
    }
    wprintf(L"passes=%d\n", seen);
    fflush(stdout);
    return seen >= n ? 0 : 1;
}

int Status() {
    HWND hwnd = AssistantWindow();
    if (hwnd == nullptr) return 1;
    wchar_t text[512] = {};
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(GetDlgItem(hwnd, lmj::kIdStatusLine), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                             SMTO_NORMAL, 2000, &result)) {
        return 1;
    }
    // UTF-8, whatever the console's code page.
    char utf8[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
    fwrite(utf8, 1, strlen(utf8), stdout);
    fputc('\n', stdout);
    fflush(stdout);
    return 0;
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

int HoldClipboard(int ms, const wchar_t* marker) {
    // Opened for a window of ours: Wine lets a second OpenClipboard(nullptr) through while the
    // clipboard is open without a window (measured), Windows does not; with a window both refuse.
    HWND owner = CreateWindowExW(0, L"STATIC", L"lmj-clipboard-holder", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    bool open = false;
    for (int i = 0; i < 100 && !open; ++i) {
        open = OpenClipboard(owner) != FALSE;
        if (!open) Sleep(50);
    }
    if (!open) return 1;
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // Until the time is up, or sooner when the test removes the file (it has seen what it needs).
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < static_cast<ULONGLONG>(ms) &&
           GetFileAttributesW(marker) != INVALID_FILE_ATTRIBUTES) {
        Sleep(20);
    }
    CloseClipboard();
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

int Hold(const wchar_t* ready_file) {
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"lmj-desktop-keeper", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) return 1;
    if (ready_file != nullptr) {
        HANDLE file = CreateFileW(ready_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (verb == L"exit") return Exit(argc > 2 ? _wtoi(argv[2]) : 20000);
    if (verb == L"exit-probe") return ExitProbe(argc > 2 ? _wtoi(argv[2]) : 20000);
    if (verb == L"kill") return Kill();
    if (verb == L"running") return AssistantWindow() != nullptr ? 0 : 1;
    if (verb == L"passes" && argc > 3) return Passes(_wtoi(argv[2]), _wtoi(argv[3]));
    if (verb == L"status") return Status();
    if (verb == L"front" && argc > 2) return Front(argv[2]);
    if (verb == L"hold") return Hold(argc > 2 ? argv[2] : nullptr);
    if (verb == L"clipboard" && argc > 3) return HoldClipboard(_wtoi(argv[2]), argv[3]);
    if (verb == L"handles") return Handles();
    if (verb == L"windows") {
        EnumWindows(PrintWindow, argc > 2 ? 1 : 0);
        return 0;
    }
    return 64;
}
