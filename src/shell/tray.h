// The main window's icon in the notification area: adding and removing it, the tip that follows
// the engine's state, balloon notices, and the right-click menu. UI thread only; one icon per
// process.
#pragma once

#include <windows.h>

#include <string>

namespace lmj {

struct EngineSnapshot;

// Balloon icon kinds.
constexpr int kBalloonInfo = 1;
constexpr int kBalloonWarning = 2;

class Tray {
public:
    // True when the icon is present afterwards.
    static bool Add();
    static void Remove();
    // Brings a missing icon back first. Title and text are cut to 63 and 255 units.
    static void Balloon(const std::wstring& title, const std::wstring& text, int kind);
    // The tip from the engine's state (cut to 127 units); the icon is touched only when the
    // tip changed. The second form takes a snapshot the caller already has.
    static void UpdateTip();
    static void UpdateTip(const EngineSnapshot& snap);
    // Shows the menu at the cursor and runs the chosen command.
    static void ShowMenu();
    // The shell restarted: the icon is gone without a removal.
    static void MarkAbsent();
    static bool IconAdded();
    // True the first time in the process only: the close notice and the hidden-icon hint.
    static bool TakeCloseNotice();
    static bool TakeHiddenIconHint();
    // Frees the cached icon and forgets the one-time notices (a new main window in tests).
    static void ResetForTesting();

    // What the icon last showed, for tests: the tip, and the last balloon with a count.
    struct Shown {
        std::wstring tip;
        std::wstring balloon_title;
        std::wstring balloon_text;
        int balloon_kind = 0;
        int balloons = 0;
        int tip_changes = 0;  // tips set on the icon after it was added
    };
    static Shown LastShown();
};

}  // namespace lmj
