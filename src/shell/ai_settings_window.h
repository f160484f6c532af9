// The AI settings window "AI 设置 · DeepSeek 与耀林云兜底" (class "LmjCsAiWindow"): the
// chat-completions endpoint and the cloud platform's credentials, a connection test for each,
// and "保存并生效", which hands the engine one patch. Modal to its owner (disabled while it
// runs), with a message loop of its own on the UI thread; on a screen lower than its layout the
// client area scrolls. The connection tests run on detached worker threads that report back
// only by posting WM_APP+1 and WM_APP+2.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "shell/settings_rules.h"
#include "ui/window_seams.h"

namespace lmj {

class Engine;

// Control ids.
enum AiSettingsControl : int {
    kIdAiKey = 6001,
    kIdAiBaseUrl = 6002,
    kIdAiModel = 6003,
    kIdAiSave = 6004,
    kIdAiTestLlm = 6005,
    kIdAiClose = 6006,
    kIdAiStatus = 6007,
    kIdAiLlmEnabled = 6010,
    kIdAiCloudEnabled = 6011,
    kIdAiAppId = 6012,
    kIdAiAppSecret = 6013,
    kIdAiChannelId = 6014,
    kIdAiTestCloud = 6015,
    kIdAiCloudBaseUrl = 6016,
    kIdAiChannelToken = 6017,
};

// A connection test's result waits for the window: the message says it is there.
constexpr UINT kMsgLlmTestDone = WM_APP + 1;
constexpr UINT kMsgCloudTestDone = WM_APP + 2;

// Starts a detached worker; false when no thread could be started.
using WorkerStarter = std::function<bool(std::function<void()> work)>;

class AiSettingsDialog {
public:
    // Opens the window for the engine and returns when it is gone. Nothing happens without an
    // engine; a window already open is brought to the front instead.
    static void ShowModal(HWND owner, Engine* engine);

    // ShowModal in two steps, for tests that drive the window from their own thread. Open
    // returns the new window (null when one is open, without engine, or when creation failed);
    // the owner is disabled until the window is gone.
    static HWND Open(HWND owner, Engine* engine);
    // Runs the thread's messages while the window exists. A WM_QUIT that arrives meanwhile
    // closes the window and is posted again for the loop outside.
    static void RunLoop();

    static HWND Handle();
    static void Save();
    static void SetStatus(bool ok, const std::wstring& text);
    static std::wstring StatusText();
    static bool StatusOk();
    static void OnTestDeepSeek();
    static void OnTestYorin();

    // Tests: answers the window's question box (null restores the real one), and starts the
    // connection-test workers (null restores detached std::threads).
    static void SetMessageBoxForTesting(MessageBoxAnswerFn fn);
    static void SetWorkerStarterForTesting(WorkerStarter starter);
    // Tests: connection-test results waiting for their window.
    static size_t WaitingTestResults();

    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static void OnPaint(HDC dc, const RECT& layout);
};

}  // namespace lmj
