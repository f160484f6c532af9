// What the main window waits for from the engine, finished from a timer so the UI thread never
// blocks on an engine thread or a lock one of them holds: a stop (followed by nothing, a start
// or the end of the program), the tray's immediate reconnect and the manual send of a draft.
// Those two run on workers of the engine: the click waits for the input lock and for the
// dialog, the send for the input lock and, after the paste, for the configured send delay.
#pragma once

#include <windows.h>

#include <string>

#include "workbench/relogin_guard.h"

namespace lmj {

class Engine;

// What follows a stop once the engine thread (or, for an exit, every thread) has ended.
enum class AfterStop { kNothing, kStart, kExit };

// Shown in the status line while a stop is under way.
extern const wchar_t kStoppingText[];

// What one tick of the timer finished.
struct EngineWaitTick {
    bool stopped = false;
    AfterStop after = AfterStop::kNothing;
    bool reconnected = false;
    ReloginResult reconnect;
    bool draft_send_done = false;
    bool draft_sent = false;  // whether that send typed the draft
};

class EngineWaits {
public:
    // The window's timer that drives the waits.
    static constexpr UINT_PTR kTimerId = 7;
    // An exit waits at most this long for the threads (they end within about one request's
    // time-out); the window then closes and the engine's destructor joins them.
    static constexpr ULONGLONG kExitWaitMs = 10000;

    // Asks the engine to stop (for an exit: every thread) and returns at once. A request while
    // one is under way only changes what follows it; an exit stays an exit.
    static void BeginStop(HWND window, Engine* engine, AfterStop after);
    static bool Stopping();
    // The program is on its way out: nothing new is shown to the user.
    static bool Exiting();
    // False when a reconnect is still running (or the program is ending).
    static bool BeginReconnect(HWND window, Engine* engine);
    // Sends the draft as it stands, past the guard (the user confirmed it). False when a send
    // is still running (or the program is ending).
    static bool BeginDraftSend(HWND window, Engine* engine, const std::wstring& draft_id);
    static bool SendingDraft();
    // One tick of the timer: what has finished since the last one. The timer stops when
    // nothing is left to wait for.
    static EngineWaitTick OnTimer(HWND window, Engine* engine);
    // Forgets every wait (the window was created again, in tests).
    static void Reset();
};

}  // namespace lmj
