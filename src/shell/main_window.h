// The assistant's one main window (class "LmjCsAssistantWindow"): the header, the status card,
// the start, stop and pause buttons, four check boxes, the statistics line, the drafts waiting
// for the user, the run log and a hint line. It polls the engine's snapshot every 800 ms, closes
// to the tray, and ends the program on its exit command, the main-window probe's message and
// the setup's exit request. Everything runs on the UI thread; one window per process.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "shell/engine_waits.h"
#include "ui/ui_kit.h"
#include "ui/window_seams.h"

namespace lmj {

class Engine;

// Windows and notices built elsewhere that the main window opens. An empty hook (a test's
// window) leaves its command without effect.
struct MainWindowHooks {
    std::function<void(HWND owner, Engine* engine)> ai_settings;     // command 1011, tray 6005
    std::function<void(HWND owner, Engine* engine)> update_window;   // command 1019, tray 6010
    std::function<void(HWND owner, Engine* engine)> reply_settings;  // command 1021, tray 6012
    // Timer 3, six seconds after the window opened, when update.enabled is on.
    std::function<void(HWND window)> start_update_check;
    // WM_APP+0x140 with wparam 0 (its lparam marks a busy answer), and WM_APP+0x141 with
    // ok = (wparam == 1).
    std::function<void(HWND window, LPARAM lparam)> update_check_done;
    std::function<void(HWND window, bool ok)> update_prepared;
};

struct MainWindowOptions {
    // The delayed automatic start is left out (the main-window probe watches a window whose
    // engine must not start), whatever auto_start_on_launch says; the configuration is not
    // touched for it.
    bool suppress_auto_start = false;
    // Shown once in the bottom line instead of the close hint (after a completed update).
    std::wstring upgrade_note;
    // Run when the upgrade note has been shown (the update result file is deleted then).
    std::function<void()> upgrade_note_shown;
    MainWindowHooks hooks;
};

// Lets one message through the window's message filter (tests record the calls).
using MessageFilterFn = std::function<bool(HWND window, UINT message)>;

// Control ids.
enum MainControl : int {
    kIdStart = 1001,
    kIdStop = 1002,
    kIdPause = 1003,
    kIdTriggerMode = 1008,
    kIdProbeRegion = 1009,
    kIdAiSettings = 1011,
    kIdReload = 1012,
    kIdTopmost = 1016,
    kIdAutorun = 1017,
    kIdCloseToTray = 1018,
    kIdUpdateWindow = 1019,
    kIdRelogin = 1020,
    kIdReplySettings = 1021,
    kIdStatusLine = 2001,
    kIdModeLines = 2002,
    kIdStatsLine = 2003,
    kIdDraftHint = 2004,
    kIdDraftList = 3001,
    kIdRunLog = 3002,
    kIdSendDraft = 3003,
    kIdDismissDraft = 3004,
    kIdHintLine = 4001,
    kIdNoDraftNote = 4002,
};

// Messages of the main window.
constexpr UINT kMsgProbeExit = WM_APP + 0x4D;     // the main-window probe ends the program
constexpr UINT kMsgTrayCallback = WM_APP + 0x65;  // the tray icon's mouse messages
constexpr UINT kMsgUpdateCheckDone = WM_APP + 0x140;
constexpr UINT kMsgUpdatePrepared = WM_APP + 0x141;

class MainWindow {
public:
    // Creates the window, runs the thread's message loop until it is destroyed, frees the
    // window's fonts and brushes. False when the class or the window cannot be created.
    static bool Run(HINSTANCE instance, int show_command, Engine* engine,
                    const MainWindowOptions& options = MainWindowOptions());

    // Run in its three steps, for tests that drive the window from their own thread.
    static bool Create(HINSTANCE instance, int show_command, Engine* engine, const MainWindowOptions& options);
    static void RunMessageLoop();
    static void Finish();

    static HWND Handle();
    static Engine* CurrentEngine();

    // Brings every changing text and list up to date from one engine snapshot.
    static void Refresh();
    // Acts on BN_CLICKED only: a double-click on an owner-drawn button is one command.
    static void OnCommand(int id, HWND control, int code);
    static void OnTrayCommand(int id);
    static void StartEngineConfirmed();
    static void SendSelectedDraft();
    static void DismissSelectedDraft();
    static void ChooseTriggerMode();
    static void ProbeNotifyRegion();
    // Stops the engine and ends the program once every engine thread has ended; the window
    // keeps painting and answering meanwhile.
    static void Exit();
    // Stops the engine without waiting for it; `after` follows once its thread has ended.
    static void StopEngine(AfterStop after);
    static void ShowAndActivate();
    static void SetItemText(int id, const std::wstring& text);
    static bool CloseToTrayEnabled();
    static void PlaceBesideWorkbench(HWND window, int width, int height);

    // Tests: answers every message box of the main window (null restores the real one).
    static void SetMessageBoxForTesting(MessageBoxAnswerFn fn);
    // Tests: replaces ChangeWindowMessageFilterEx for the messages the window lets through
    // (null restores the real call).
    static void SetMessageFilterForTesting(MessageFilterFn fn);

    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

// The autorun value: the quoted executable path under HKCU's Run key, or no value.
void SetStartWithWindows(bool enable);
// Whether the value exists as a non-empty string (the check box's state at start).
bool StartWithWindowsEnabled();

}  // namespace lmj
