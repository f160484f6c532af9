// The reply settings window "回复设置" (class "LmjCsReplySettings"): the reply delay, whether to
// stay quiet when someone else has answered, and whether human agents' cloud replies are relayed.
// It writes the three keys straight into the running configuration and saves it. It runs its
// own message loop on the UI thread until it is closed; its owner stays usable, so a second
// request while it is open brings the open window to the front instead of opening another.
#pragma once

#include <windows.h>

namespace lmj {

class Config;
class Engine;

// Control ids.
enum ReplySettingsControl : int {
    kIdReplyDelay = 7101,
    kIdSkipIfOthersReplied = 7103,
    kIdAgentReplyRelay = 7104,
    kIdReplySave = 7110,
    kIdReplyClose = 7111,
};

class ReplySettingsDialog {
public:
    // Shows the window for the engine's configuration and returns when it has been closed (at
    // once when it cannot be created, or when it is already open: it is brought to the front).
    static void ShowModal(HWND owner, Engine* engine);

    // ShowModal in two steps, for tests that drive the window from their own thread. Open
    // returns the new window, centred in the work area, or null when one is already open or
    // creation failed.
    static HWND Open(HWND owner, Config* config);
    // Runs the thread's messages until the window is gone. A WM_QUIT that arrives meanwhile
    // closes the window and is posted again for the loop outside.
    static void RunLoop();

    // The open window, or null.
    static HWND Handle();
    // Reads the controls, writes and saves the keys, closes the window.
    static void Save(HWND window);

    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static void OnPaint(HDC dc, const RECT& layout);
};

}  // namespace lmj
