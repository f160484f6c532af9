#include "workbench/window_helpers.h"

#include "workbench/input_helpers.h"

namespace lmj {
namespace {

std::wstring ClassNameOf(HWND hwnd) {
    wchar_t buf[256] = {};
    const int n = GetClassNameW(hwnd, buf, 256);
    return n > 0 ? std::wstring(buf, n) : std::wstring();
}

bool HasArea(const RECT& r) { return r.left < r.right && r.top < r.bottom; }

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
    auto* out = reinterpret_cast<std::vector<HWND>*>(param);
    out->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> TopLevelHandles() {
    std::vector<HWND> handles;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&handles));
    return handles;
}

int64_t AreaOf(const RECT& r) {
    return static_cast<int64_t>(r.right - r.left) * static_cast<int64_t>(r.bottom - r.top);
}

}  // namespace

std::vector<WindowInfo> ListTopWindows(bool titled_only) {
    std::vector<WindowInfo> out;
    const uint32_t own_pid = GetCurrentProcessId();
    for (HWND hwnd : TopLevelHandles()) {
        if (!IsWindowVisible(hwnd)) continue;
        RECT r;
        if (!GetWindowRect(hwnd, &r) || !HasArea(r)) continue;
        // Reading the title of one of our own windows sends it a message and waits for the
        // thread that owns it; from a worker that may be the UI thread waiting for this
        // worker. None of our own windows is ever the workbench or one of its notices.
        const uint32_t pid = GetWindowProcessId(hwnd);
        if (pid == own_pid) continue;
        WindowInfo info;
        info.hwnd = hwnd;
        info.title = GetWindowTextString(hwnd);
        if (titled_only && info.title.empty()) continue;
        info.class_name = ClassNameOf(hwnd);
        info.rect = r;
        info.pid = pid;
        out.push_back(std::move(info));
    }
    return out;
}

HWND FindWindowByClass(const std::wstring& class_name, RECT* rect) {
    if (class_name.empty()) return nullptr;
    // The system hands out only the windows of that class (compared without regard to case),
    // in z-order: a look for a dialog that is not there costs one call, not one per window.
    for (HWND hwnd = FindWindowExW(nullptr, nullptr, class_name.c_str(), nullptr); hwnd != nullptr;
         hwnd = FindWindowExW(nullptr, hwnd, class_name.c_str(), nullptr)) {
        if (!IsWindowVisible(hwnd) || ClassNameOf(hwnd) != class_name) continue;
        RECT r;
        if (!GetWindowRect(hwnd, &r) || !HasArea(r)) continue;
        if (rect) *rect = r;
        return hwnd;
    }
    return nullptr;
}

HWND FindWindowByTitle(const std::wstring& text) {
    return text.empty() ? nullptr : FindWindowByTitle(ListTopWindows(true), text);
}

HWND FindWindowByTitle(const std::vector<WindowInfo>& windows, const std::wstring& text) {
    if (text.empty()) return nullptr;
    HWND best = nullptr;
    int64_t best_area = -1;
    for (const WindowInfo& w : windows) {
        if (w.title.find(text) == std::wstring::npos) continue;
        const int64_t area = AreaOf(w.rect);
        if (area > best_area) {
            best = w.hwnd;
            best_area = area;
        }
    }
    return best;
}

bool WindowHasTitle(HWND hwnd, const std::wstring& text) {
    if (!hwnd || text.empty() || !IsWindow(hwnd) || !IsWindowVisible(hwnd)) return false;
    // The title as the system keeps it: no message goes to the window, so no thread is waited
    // for, whichever thread asks and whoever owns the window.
    wchar_t title[512] = {};
    const int n = InternalGetWindowText(hwnd, title, 512);
    return n > 0 && std::wstring(title, static_cast<size_t>(n)).find(text) != std::wstring::npos;
}

bool GetUsableWindowRect(HWND hwnd, RECT* rect) {
    if (!hwnd || !IsWindow(hwnd) || IsIconic(hwnd)) return false;
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return false;
    if (r.right - r.left <= 3 || r.bottom - r.top <= 3) return false;
    if (r.left < -20000 || r.top < -20000) return false;
    if (rect) *rect = r;
    return true;
}

void GetScreenSize(int* width, int* height) {
    if (width) *width = GetSystemMetrics(SM_CXSCREEN);
    if (height) *height = GetSystemMetrics(SM_CYSCREEN);
}

uint32_t GetWindowProcessId(HWND hwnd) {
    if (!hwnd) return 0;
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(hwnd, &pid)) return 0;
    return pid;
}

std::wstring GetWindowTextString(HWND hwnd) {
    const int len = GetWindowTextLengthW(hwnd);
    if (len <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, &text[0], len + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

bool IsForegroundSameApp(HWND hwnd) {
    if (!hwnd || !IsWindow(hwnd)) return false;
    HWND fg = GetForegroundWindow();
    if (!fg) return false;
    if (fg == hwnd) return true;
    // Same process only: another program that happens to use the same window class is not
    // the workbench, and typing into it would send the reply somewhere else.
    const uint32_t fg_pid = GetWindowProcessId(fg);
    return fg_pid != 0 && fg_pid == GetWindowProcessId(hwnd);
}

bool ForceForeground(HWND hwnd) {
    if (!hwnd || !IsWindow(hwnd)) return false;
    if (IsForegroundSameApp(hwnd) && !IsIconic(hwnd)) return true;
    if (IsIconic(hwnd)) {
        ShowWindowAsync(hwnd, SW_RESTORE);
        input_detail::Wait(300);
    }
    BringWindowToTop(hwnd);
    // A key event makes this process the last one with input, which lets SetForegroundWindow work.
    input_detail::Key(VK_MENU, false);
    SetForegroundWindow(hwnd);
    input_detail::Key(VK_MENU, true);
    input_detail::Wait(120);
    if (IsForegroundSameApp(hwnd) && !IsIconic(hwnd)) return true;

    HWND fg = GetForegroundWindow();
    const DWORD fg_thread = fg ? GetWindowThreadProcessId(fg, nullptr) : 0;
    const DWORD target_thread = GetWindowThreadProcessId(hwnd, nullptr);
    if (fg && fg_thread != 0 && target_thread != 0) {
        const DWORD self = GetCurrentThreadId();
        AttachThreadInput(self, fg_thread, TRUE);
        AttachThreadInput(self, target_thread, TRUE);
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        input_detail::Wait(120);
        const bool ok = IsForegroundSameApp(hwnd);
        AttachThreadInput(self, fg_thread, FALSE);
        AttachThreadInput(self, target_thread, FALSE);
        return ok;
    }
    SwitchToThisWindow(hwnd, TRUE);
    input_detail::Wait(150);
    return IsForegroundSameApp(hwnd);
}

void WaitHandlingSentMessages(const std::function<bool()>& done) {
    while (!done()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void WaitHandlingSentMessages(HANDLE event) {
    if (event == nullptr) return;
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (r != WAIT_OBJECT_0 + 1) return;  // the event, or a failure that no wait would mend
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void DropAssistantTopmost() {
    HWND own = FindWindowW(L"LmjCsAssistantWindow", nullptr);
    if (own == nullptr || (GetWindowLongW(own, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0) return;
    SetWindowPos(own, HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS);
}

}  // namespace lmj
