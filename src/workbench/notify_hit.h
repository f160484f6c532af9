#pragma once
// The record of one detected notification and the screen regions the detectors watch.

#include <string>

#include "workbench/bitmap.h"
#include "workbench/trigger_look.h"

namespace lmj {

// One notification a detector source reported. The empty hit has found false, empty texts,
// zero numbers and click true.
struct NotifyHit {
    bool found = false;
    std::wstring source;   // "remind", "window", "image" or "unread"
    std::wstring label;    // a short description
    std::wstring text;     // recognised or window text, when the source has one
    std::wstring preview;  // the buyer's message preview taken from the text
    int click_x = 0;       // where the engine clicks to open the conversation
    int click_y = 0;
    int x = 0;  // the notification's rectangle on the screen
    int y = 0;
    int w = 0;
    int h = 0;
    std::wstring key;   // equal keys mean the same notification
    bool click = true;  // false: the engine must not click (image change, shop panel title)
    // What the notification showed where it was read (the popup): the engine clicks it only
    // while it still shows that. Not set for sources without a picture of their own.
    TriggerLook look;
};

// A rectangle as fractions of the primary screen.
struct RegionFraction {
    double fx = 0;
    double fy = 0;
    double fw = 0;
    double fh = 0;
};

// The region in screen pixels: x = int(W fx), y = int(H fy), w = max(120, int(W fw)),
// h = max(100, int(H fh)). Out-of-range fractions give regions off the screen, which capture
// refuses; a NaN counts as 0.
ScreenRect NotifyRegionPixels(const RegionFraction& region, int screen_w, int screen_h);

}  // namespace lmj
