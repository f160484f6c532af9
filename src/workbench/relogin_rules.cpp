/*
 * Holds the rules of the relogin guard as plain functions over pictures, rectangles, text and
 * counters. For the button, a search area is cut from the dialog's rectangle and the largest blue
 * block in its picture is measured, with a ratio point as the alternative. For the clicking,
 * DecideReloginClick gives the verdict, CountReloginClick records a click, and NoteNoReloginDialog
 * ends an old round. The caller owns the counters, supplies the time on one consistent clock, and
 * does any locking.
 */
#include "workbench/relogin_rules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// Converting an out-of-range or NaN double to int is undefined, so those cases are settled before
// the cast. The cast drops the fraction: 800 * 0.557 = 445.6 gives 445.
int TruncProduct(int size, double fraction) {
    const double v = size * fraction;
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

void SetOut(int* out, int value) {
    if (out) *out = value;
}

}  // namespace

bool IsBlueButtonPixel(uint8_t r, uint8_t g, uint8_t b) {
    // The bytes are promoted to int, so the differences may go negative without wrapping. (30,
    // 110, 240) passes with differences of 210 and 130; white fails on red.
    return b > 175 && r < 140 && g < 165 && b - r > 85 && b - g > 55;
}

bool FindBlueButton(const Bitmap& picture, int* centre_x, int* centre_y, int* cells, int* width, int* height) {
    // Cleared up front, so a rejected picture leaves the centre at (0, 0).
    SetOut(centre_x, 0);
    SetOut(centre_y, 0);
    SetOut(cells, 0);
    SetOut(width, 0);
    SetOut(height, 0);
    if (!picture.IsValid()) return false;

    // The extra cell covers a partial one at the edge: a width of 10 gives 3 columns, and the
    // sample at x = 8 falls in column 2.
    const int cols = picture.width / 4 + 1;
    const int rows = picture.height / 4 + 1;
    std::vector<uint8_t> marked(static_cast<size_t>(cols) * rows, 0);
    for (int y = 0; y < picture.height; y += 2) {
        const uint8_t* row = picture.pixels.data() + static_cast<size_t>(y) * picture.width * 4;
        for (int x = 0; x < picture.width; x += 2) {
            const uint8_t* p = row + static_cast<size_t>(x) * 4;
            // Pixels are stored as B, G, R plus a fourth byte, hence the reversed indexes. One
            // blue sample out of a cell's four is enough to mark it.
            if (IsBlueButtonPixel(p[2], p[1], p[0])) marked[static_cast<size_t>(y / 4) * cols + x / 4] = 1;
        }
    }

    // Flood fill over the four neighbours; a later group must be strictly larger to win.
    std::vector<uint8_t> visited(marked.size(), 0);
    int best_cells = 0, best_min_c = 0, best_max_c = 0, best_min_r = 0, best_max_r = 0;
    std::deque<int> queue;
    for (int start = 0; start < static_cast<int>(marked.size()); ++start) {
        if (!marked[start] || visited[start]) continue;
        int count = 0;
        int min_c = INT_MAX, max_c = -1, min_r = INT_MAX, max_r = -1;
        // Marked as visited when queued, not when taken out, so no cell enters the queue twice and
        // count stays exact.
        visited[start] = 1;
        queue.push_back(start);
        while (!queue.empty()) {
            const int cell = queue.front();
            queue.pop_front();
            const int c = cell % cols, r = cell / cols;
            ++count;
            min_c = std::min(min_c, c);
            max_c = std::max(max_c, c);
            min_r = std::min(min_r, r);
            max_r = std::max(max_r, r);
            const int next[4][2] = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
            for (const auto& n : next) {
                // The bounds are tested on column and row before the index is formed; otherwise
                // column cols would wrap to the start of the next row.
                if (n[0] < 0 || n[0] >= cols || n[1] < 0 || n[1] >= rows) continue;
                const int id = n[1] * cols + n[0];
                if (!marked[id] || visited[id]) continue;
                visited[id] = 1;
                queue.push_back(id);
            }
        }
        if (count > best_cells) {
            best_cells = count;
            best_min_c = min_c;
            best_max_c = max_c;
            best_min_r = min_r;
            best_max_r = max_r;
        }
    }
    if (best_cells == 0) return false;

    // Cells are 4 px and both ends are inclusive: columns 5 to 24 give 19 * 4 + 4 = 80 px, and the
    // centre below is (29 * 4 + 4) / 2 = 60.
    const int w = (best_max_c - best_min_c) * 4 + 4;
    const int h = (best_max_r - best_min_r) * 4 + 4;
    SetOut(cells, best_cells);
    SetOut(width, w);
    SetOut(height, h);
    // The smallest accepted box is 15 x 5 cells, or 75 in all, so the limit of 60 still allows
    // some gaps in the blue.
    const bool accepted = best_cells >= 60 && w >= 60 && h >= 20 && w >= h && w <= 400 && h <= 120;
    if (!accepted) return false;
    SetOut(centre_x, ((best_min_c + best_max_c) * 4 + 4) / 2);
    SetOut(centre_y, ((best_min_r + best_max_r) * 4 + 4) / 2);
    return true;
}

bool IsReloginDialogRect(int left, int top, int right, int bottom) {
    // Widened to 64 bits first, because the difference of two extreme int coordinates would
    // overflow.
    const int64_t w = static_cast<int64_t>(right) - left;
    const int64_t h = static_cast<int64_t>(bottom) - top;
    return w >= 600 && h >= 400 && left >= -999 && top >= -999 && right < 10000 && bottom < 10000;
}

ScreenRect ReloginScanArea(int left, int top, int right, int bottom) {
    const int w = right - left;
    const int h = bottom - top;
    // The result is origin plus size. A dialog from (100, 100) to (900, 700) gives the origin
    // (300, 352) and a size of 440 x 216.
    return {left + TruncProduct(w, 0.25), top + TruncProduct(h, 0.42), TruncProduct(w, 0.55), TruncProduct(h, 0.36)};
}

void ReloginRatioPoint(int left, int top, int right, int bottom, double fx, double fy, int* x, int* y) {
    SetOut(x, left + TruncProduct(right - left, fx));
    SetOut(y, top + TruncProduct(bottom - top, fy));
}

bool LooksLikeReloginText(const std::wstring& text) {
    return ContainsText(text, L"登录状态失效") || ContainsText(text, L"异地登录") || ContainsText(text, L"立即重连") ||
           (ContainsText(text, L"客服账号") && ContainsText(text, L"登录"));
}

ReloginDecision DecideReloginClick(const ReloginSettings& settings, ReloginCounters* counters, double now) {
    ReloginDecision d;
    // Runs ahead of the switch test, so a pause also ends while disabled. With the round back at
    // 0, the same tick may already return kClick.
    if (counters->paused_until > 0 && now >= counters->paused_until) {
        counters->paused_until = 0;
        counters->round_clicks = 0;
        d.pause_ended = true;
    }
    if (!settings.enabled) {
        d.verdict = ReloginVerdict::kDisabled;
    } else if (now < counters->paused_until) {
        d.verdict = ReloginVerdict::kPaused;
    } else if (counters->round_clicks < settings.max_attempts) {
        const bool recent =
            counters->last_click_time > 0 && now - counters->last_click_time < settings.min_interval_sec;
        d.verdict = recent ? ReloginVerdict::kThrottled : ReloginVerdict::kClick;
    } else {
        // With max_attempts 12, the twelfth click is still allowed; the next tick with the dialog
        // up finds 12 counted and starts the pause instead of clicking.
        counters->paused_until = now + settings.pause_sec;
        d.verdict = ReloginVerdict::kPaused;
        d.tripped = true;
    }
    return d;
}

void NoteNoReloginDialog(ReloginCounters* counters, double now) {
    // A dialog that returns within 90 seconds of the last click continues the old round. A running
    // pause is left untouched.
    if (counters->last_click_time > 0 && now - counters->last_click_time > 90) counters->round_clicks = 0;
}

void CountReloginClick(ReloginCounters* counters, double now) {
    counters->last_click_time = now;
    ++counters->round_clicks;
    ++counters->total_clicks;
}

}  // namespace lmj
