/*
 * Opens the real reply settings window and lets a second thread take its picture, log its controls
 * and close it. The calling thread is held in ShowModal's message loop meanwhile, so the second
 * thread finds the window by class name and ends that loop by posting WM_CLOSE. The outcome is in
 * the log and the saved picture; the return value is 0 on every path.
 */
#include "shell/reply_ui_probe.h"

#include <windows.h>

#include <string>
#include <thread>

#include "core/log.h"
#include "core/text_util.h"
#include "engine/engine.h"
#include "shell/reply_settings_window.h"
#include "workbench/bitmap.h"

namespace lmj {

namespace {

// Must equal the class name set in reply_settings_window.cpp. Otherwise the thread finds no
// window, and ShowModal runs until someone closes it by hand.
const wchar_t kReplySettingsClass[] = L"LmjCsReplySettings";

struct ProbedControl {
    int id;
    const wchar_t* label;
};

const ProbedControl kProbedControls[] = {
    {kIdReplyDelay, L"输入框"},
    {kIdSkipIfOthersReplied, L"他人已回复勾选框"},
    {kIdAgentReplyRelay, L"坐席回复转发勾选框"},
    {kIdReplySave, L"保存"},
    {kIdReplyClose, L"关闭"},
};

// The control's text, asked with a bound: the window's thread answers it from its loop.
std::wstring ControlText(HWND control) {
    wchar_t text[128] = {};
    DWORD_PTR copied = 0;
    // Waits at most a second. The buffer starts zeroed, so a control that does not answer gives an
    // empty text.
    SendMessageTimeoutW(control, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000, &copied);
    text[127] = L'\0';
    return text;
}

void LogControls(HWND window) {
    for (const ProbedControl& c : kProbedControls) {
        HWND control = GetDlgItem(window, c.id);
        if (control == nullptr) {
            LogInfo(FormatW(L"  %s：不存在", c.label));
            continue;
        }
        RECT r = {};
        GetWindowRect(control, &r);
        LogInfo(FormatW(L"  %s：(%ld,%ld)-(%ld,%ld) 「%s」", c.label, r.left, r.top, r.right, r.bottom,
                        ControlText(control).c_str()));
    }
}

// Owns its copy of the done event.
void ReplyUiTestThread(HANDLE done) {
    // Thirty tries, 300 ms apart, give the window about nine seconds to appear.
    for (int attempt = 0; attempt < 30; ++attempt) {
        Sleep(300);
        HWND window = FindWindowW(kReplySettingsClass, nullptr);
        if (window == nullptr) continue;
        RECT r = {};
        // A window narrower than 100 pixels is taken as not ready and tried again.
        if (!GetWindowRect(window, &r) || r.right - r.left < 100) continue;
        const Bitmap picture = CaptureRegion(ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
        if (!picture.IsValid()) continue;
        const std::wstring logs = PathJoin(GetExeDir(), L"logs");
        EnsureDirectory(logs);
        Bitmap::SaveBmp(picture, PathJoin(logs, L"reply_ui_test.bmp"));
        LogInfo(FormatW(L"回复设置窗口 rect=(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom));
        LogControls(window);
        SetEvent(done);
        PostMessageW(window, WM_CLOSE, 0, 0);
        break;
    }
    // The event is manual-reset, so after a success this returns at once. If every try failed, the
    // window is closed here, since ShowModal would otherwise not return.
    if (WaitForSingleObject(done, 100) != WAIT_OBJECT_0) {
        if (HWND window = FindWindowW(kReplySettingsClass, nullptr)) PostMessageW(window, WM_CLOSE, 0, 0);
    }
    CloseHandle(done);
}

}  // namespace

int RunReplyUiTest() {
    Engine engine;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread is detached and may still be waiting on the event when ShowModal returns, so each
    // side closes a handle of its own.
    HANDLE probe_copy = nullptr;
    if (done == nullptr || !DuplicateHandle(GetCurrentProcess(), done, GetCurrentProcess(), &probe_copy, 0, FALSE,
                                            DUPLICATE_SAME_ACCESS)) {
        LogError(L"回复设置窗口自检：无法创建同步事件");
        if (done != nullptr) CloseHandle(done);
        return 0;
    }
    // Started first, because ShowModal blocks until the window is closed.
    std::thread(ReplyUiTestThread, probe_copy).detach();
    ReplySettingsDialog::ShowModal(nullptr, &engine);
    CloseHandle(done);
    return 0;
}

}  // namespace lmj
