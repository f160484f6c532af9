// The modal window "检查更新 / 升级" (class "LmjCsUpdateWindow"): the running version, the
// update settings (source, interval, automatic check and install), a check or an install in
// the background, skipping an offered version, and the folder of the update log. The work is
// the self-update core's; this window starts it, shows what it reports and ends the program
// once an install has been prepared. UI thread only; one window per process.
#pragma once

#include <windows.h>

#include <string>

#include "ui/window_seams.h"

namespace lmj {

class Engine;

// Control ids.
enum UpdateWindowControl : int {
    kUpdIdSource = 7001,
    kUpdIdInterval = 7002,
    kUpdIdLog = 7003,
    kUpdIdVersion = 7004,
    kUpdIdStatus = 7005,
    kUpdIdAutoCheck = 7006,
    kUpdIdAutoInstall = 7007,
    kUpdIdCheck = 7010,
    kUpdIdInstall = 7011,
    kUpdIdSkip = 7012,
    kUpdIdSave = 7013,
    kUpdIdOpenLog = 7014,
    kUpdIdClose = 7015,
};

constexpr wchar_t kUpdateWindowClass[] = L"LmjCsUpdateWindow";

class UpdateWindow {
public:
    // Opens the window and returns when it is gone; without an engine nothing opens. When an
    // install was prepared the program then ends (MainWindow::Exit). A request while the
    // window is already open brings that window to the front instead.
    static void ShowModal(HWND owner, Engine* engine);

    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static void LoadSettings();
    static void OnCheckClicked();
    static void OnCheckDone();
    static void OnInstallClicked();
    static void OnInstallDone(bool ok);
    static void OnSaveClicked();
    static void OnSkipClicked();
    static void OnPaint(HDC dc, const RECT& layout);
    static void SetLog(const std::wstring& text);
    static void SetStatus(const std::wstring& text);
    static void SetBusy(bool busy);
    static std::wstring GetItemText(int id);

    // Tests: the last texts put into the log box and the status label, and the window.
    static std::wstring LogText();
    static std::wstring StatusText();
    static HWND Handle();
    // Tests: answers every message box of the window (null restores the real one).
    static void SetMessageBoxForTesting(MessageBoxAnswerFn fn);
};

}  // namespace lmj
