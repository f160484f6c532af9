/*
 * Fills the empty members of a DesktopSeam with real calls and implements two of them, the checked
 * click and bringing a dialog forward. The order of filling matters: a given list_windows also
 * serves the title lookup, and a given capture also serves capture_into, so both are derived
 * before list_windows and capture get their own defaults. ClickAt and BringDialogToFront do not
 * lock SyntheticInputMutex themselves; callers run them inside with_input.
 */
#include "workbench/desktop_seam.h"

#include "core/log.h"
#include "core/text_util.h"
#include "workbench/input_helpers.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

bool CursorAt(int x, int y) {
    POINT p;
    return GetCursorPos(&p) && p.x == x && p.y == y;
}

}  // namespace

DesktopSeam CompleteDesktopSeam(DesktopSeam seam) {
    if (!seam.screen_size) seam.screen_size = GetScreenSize;
    if (!seam.find_window_by_class) seam.find_window_by_class = FindWindowByClass;
    // A test that lists the windows itself is also asked when the workbench is looked up.
    if (!seam.find_window_by_title && seam.list_windows) {
        seam.find_window_by_title = [list = seam.list_windows](const std::wstring& title) {
            return FindWindowByTitle(list(true), title);
        };
    }
    if (!seam.list_windows) seam.list_windows = ListTopWindows;
    if (!seam.find_window_by_title) {
        // The cast names one overload, since std::function cannot choose between them by itself.
        seam.find_window_by_title = static_cast<HWND (*)(const std::wstring&)>(FindWindowByTitle);
    }
    if (!seam.window_has_title) seam.window_has_title = WindowHasTitle;
    if (!seam.window_pid) seam.window_pid = GetWindowProcessId;
    if (!seam.capture_into && seam.capture) {
        seam.capture_into = [capture = seam.capture](const ScreenRect& rect, ScreenFrame* frame, std::wstring* error) {
            return frame->Assign(capture(rect, error));
        };
    }
    if (!seam.capture_into) {
        seam.capture_into = [](const ScreenRect& rect, ScreenFrame* frame, std::wstring* error) {
            return frame->Capture(rect, error);
        };
    }
    if (!seam.capture) {
        seam.capture = [](const ScreenRect& rect, std::wstring* error) { return CaptureRegion(rect, error); };
    }
    if (!seam.check_input_privilege) seam.check_input_privilege = DescribeInputPrivilege;
    if (!seam.bring_to_front) seam.bring_to_front = BringDialogToFront;
    if (!seam.click_at) seam.click_at = ClickAt;
    if (!seam.with_input) {
        seam.with_input = [](const std::function<void()>& sequence) {
            // The mutex is recursive, so a sequence that locks it again on the same thread does
            // not deadlock.
            std::lock_guard<std::recursive_mutex> lock(SyntheticInputMutex());
            sequence();
        };
    }
    if (!seam.sleep) seam.sleep = SleepMs;
    if (!seam.now) seam.now = NowSeconds;
    if (!seam.log) seam.log = LogWrite;
    // Calling an empty std::function throws, so the default is a function that does nothing.
    if (!seam.clicked_window_gone) seam.clicked_window_gone = [] {};
    return seam;
}

bool ClickAt(int x, int y) {
    // Through the input helpers, so that the click counts as the assistant's own input and not
    // as the person's at the desktop.
    if (!input_detail::SetCursor(x, y)) return false;
    SleepMs(120);
    // The person may move the mouse during the wait, so the position is read back before the
    // button goes down.
    if (!CursorAt(x, y)) {
        if (!input_detail::SetCursor(x, y)) return false;
        SleepMs(120);
        if (!CursorAt(x, y)) return false;
    }
    input_detail::Mouse(MOUSEEVENTF_LEFTDOWN);
    SleepMs(60);
    input_detail::Mouse(MOUSEEVENTF_LEFTUP);
    return true;
}

void BringDialogToFront(HWND dialog) {
    DropAssistantTopmost();
    BringWindowToTop(dialog);
    SetForegroundWindow(dialog);
    SleepMs(350);
    // Windows can refuse SetForegroundWindow, so the outcome is read back after the wait and
    // forced only when needed.
    if (GetForegroundWindow() != dialog) {
        ForceForeground(dialog);
        SleepMs(150);
    }
}

}  // namespace lmj
