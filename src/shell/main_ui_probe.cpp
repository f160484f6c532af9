/*
 * Checks the real main window from a second thread during a test run. The probe finds the window,
 * counts the wanted and unwanted controls, stores a verdict and posts kMsgProbeExit, which makes
 * the window end the program; RunMainWindow then returns the verdict as its exit code. That
 * verdict is shared between the two threads and is therefore atomic.
 */
#include "shell/main_ui_probe.h"

#include <atomic>
#include <thread>

#include "core/log.h"
#include "core/text_util.h"
#include "shell/main_window.h"
#include "ui/exit_request.h"
#include "workbench/bitmap.h"

namespace lmj {

namespace {

// Starts as failed, so a run whose probe never gets to its check does not pass.
std::atomic<int> g_verdict{1};

// The main window when the class lookup finds this process's own.
HWND OwnMainWindow() {
    HWND window = FindWindowW(kMainWindowClass, nullptr);
    if (window == nullptr) return nullptr;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid == GetCurrentProcessId() ? window : nullptr;
}

void ProbeMainWindow() {
    HWND window = nullptr;
    // 40 tries 250 ms apart, about 10 seconds in all.
    for (int attempt = 0; attempt < 40 && window == nullptr; ++attempt) {
        Sleep(250);
        window = OwnMainWindow();
    }
    if (window == nullptr) {
        LogError(L"[main-ui-test] 超时：没找到主窗口");
        if (HWND late = OwnMainWindow()) PostMessageW(late, kMsgProbeExit, 0, 0);
        return;
    }
    Sleep(500);
    RECT r = {};
    GetWindowRect(window, &r);
    const std::wstring logs = PathJoin(GetExeDir(), L"logs");
    EnsureDirectory(logs);
    const Bitmap picture = CaptureRegion(ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
    bool captured = false;
    if (picture.IsValid()) {
        Bitmap::SaveBmp(picture, PathJoin(logs, L"main_ui_test.bmp"));
        captured = true;
    }
    const MainUiFindings findings = CountMainUiControls(window);
    LogInfo(FormatW(L"[main-ui-test] 主按钮 %d/3，残留设置按钮 %d，抓图 %s，窗口 %ldx%ld", findings.found,
                    findings.leftover, captured ? L"成功" : L"失败", r.right - r.left, r.bottom - r.top));
    const bool passed = findings.Passed();
    // Stored before the exit message is posted, because the main thread reads it once the window
    // has closed. The capture does not count towards it.
    g_verdict = passed ? 0 : 1;
    LogInfo(FormatW(L"[main-ui-test] 结论：%s", passed ? L"通过" : L"失败"));
    PostMessageW(window, kMsgProbeExit, 0, 0);
}

}  // namespace

MainUiFindings CountMainUiControls(HWND window) {
    MainUiFindings findings;
    for (int id : kMainUiButtons) findings.found += GetDlgItem(window, id) != nullptr ? 1 : 0;
    for (int id : kMainUiLeftoverIds) findings.leftover += GetDlgItem(window, id) != nullptr ? 1 : 0;
    return findings;
}

int MainUiVerdict() { return g_verdict.load(); }

void StartMainUiProbe() { std::thread(ProbeMainWindow).detach(); }

}  // namespace lmj
