// The main window's side of the self-update: the automatic check its timer starts, what it
// shows when that check ends, what it does when an install it started has been prepared (the
// program ends and the updater takes over) or has failed, and the update window it opens.
// UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "shell/main_window.h"
#include "ui/window_seams.h"

namespace lmj {

// Fills the update hooks of the main window: the automatic check (timer 3), its result
// (WM_APP+0x140 with wparam 0), the prepared install (WM_APP+0x141) and the update window.
void AddUpdateHooks(MainWindowHooks* hooks);

// Starts the automatic check for the window; the result comes back as WM_APP+0x140.
void StartAutomaticUpdateCheck(HWND window);
// The automatic check ended (lparam: the done message's, which marks a busy answer).
void OnAutomaticUpdateCheckDone(HWND window, LPARAM lparam);
// An install the main window started was prepared (ok) or failed.
void OnMainWindowUpdatePrepared(HWND window, bool ok);

// Tests: answers the failure box of a prepared install (null restores the real one).
void SetUpdateNoticeBoxForTesting(MessageBoxAnswerFn fn);

}  // namespace lmj
