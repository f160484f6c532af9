#pragma once
// The relogin guard's rules, free of any system call: the blue "立即重连" button in a picture,
// which window counts as the logged-out dialog, where the button is by ratio, whether OCR text
// reads like that dialog, and the click decision with its throttle and circuit breaker.

#include <cstdint>
#include <string>

#include "workbench/bitmap.h"

namespace lmj {

// The dialog's button blue: B > 175, R < 140, G < 165, B - R > 85, B - G > 55.
bool IsBlueButtonPixel(uint8_t r, uint8_t g, uint8_t b);

// The largest connected block of blue 4 x 4 cells (sampled on every second row and column).
// True when it is button-shaped: at least 60 cells, 60..400 px wide, 20..120 px high and not
// taller than wide; then the centre is given. Cells, width and height are given either way.
// Each output may be null.
bool FindBlueButton(const Bitmap& picture, int* centre_x, int* centre_y, int* cells, int* width, int* height);

// A window rectangle that can be the dialog: at least 600 x 400, left and top not below -999,
// right and bottom below 10000 (a minimised window lies at -32000).
bool IsReloginDialogRect(int left, int top, int right, int bottom);

// The part of the dialog searched for the button: from 25 % to 80 % of its width and from 42 %
// to 78 % of its height.
ScreenRect ReloginScanArea(int left, int top, int right, int bottom);

// The fallback button point: left + trunc(W fx), top + trunc(H fy).
void ReloginRatioPoint(int left, int top, int right, int bottom, double fx, double fy, int* x, int* y);

// True when the text reads like the logged-out dialog.
bool LooksLikeReloginText(const std::wstring& text);

// ---- the click decision ---------------------------------------------------------------

struct ReloginSettings {
    bool enabled = true;
    std::wstring window_class = L"ChatLoginInOtherPlaceWnd";
    double min_interval_sec = 5.0;  // least time between two automatic clicks
    int max_attempts = 12;          // automatic clicks per round before the breaker trips
    double pause_sec = 300.0;       // length of the breaker's pause
    int verify_ms = 800;            // wait after a click before looking for the dialog again
    double button_fx = 0.557;
    double button_fy = 0.595;
};

struct ReloginCounters {
    double last_click_time = 0;  // 0 = never
    int round_clicks = 0;
    double paused_until = 0;  // 0 = not paused
    int total_clicks = 0;
};

enum class ReloginVerdict { kClick, kThrottled, kPaused, kDisabled };

struct ReloginDecision {
    ReloginVerdict verdict = ReloginVerdict::kClick;
    bool pause_ended = false;  // a pause ran out at this tick: the round starts anew
    bool tripped = false;      // the breaker tripped at this tick: paused_until was set
};

// One tick while the dialog is visible: ends a pause that has run out, then decides: disabled,
// paused, throttled (a click less than min_interval_sec ago), click, or trip the breaker when the
// round's clicks reached max_attempts. Only the pause fields and the round count change here.
ReloginDecision DecideReloginClick(const ReloginSettings& settings, ReloginCounters* counters, double now);

// A tick without the dialog: the round ends once 90 s passed since the last click.
void NoteNoReloginDialog(ReloginCounters* counters, double now);

// Counts a click made now.
void CountReloginClick(ReloginCounters* counters, double now);

}  // namespace lmj
