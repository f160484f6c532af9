/*
 * Checks the relogin rules as plain functions on made-up bitmaps, rectangles, texts and clock
 * values, with no window or real time involved. The picture half goes from a single pixel's colour
 * to the button block, and from the dialog's rectangle to the area to scan and a fallback-style
 * ratio point. The click half keeps its state in a ReloginCounters that the caller owns:
 * DecideReloginClick gives the verdict and may change the pause and round, CountReloginClick
 * records a click that was made, and NoteNoReloginDialog closes a round once the dialog has stayed
 * away.
 */
#include "workbench/relogin_rules.h"

#include <gtest/gtest.h>

#include "core/text_util.h"
#include "detector_fakes.h"

namespace lmj {
namespace {

using fakes::Fill;
using fakes::Solid;

// With red and green at zero, 0xAF (175) fails and 0xB0 (176) passes. High blue alone is not
// enough: the light 0x8A,0xB4,0xF8 is refused although its blue is 248.
TEST(IsBlueButtonPixel, ButtonBluesOnly) {
    static const struct {
        uint8_t r, g, b;
        bool blue;
    } cases[] = {
        {0x3D, 0x63, 0xE9, true},  {0x4A, 0x6C, 0xF7, true},  {0xFF, 0xFF, 0xFF, false}, {0xE6, 0xE8, 0xEB, false},
        {0x8A, 0xB4, 0xF8, false}, {0xF5, 0x22, 0x2D, false}, {0x00, 0x00, 0xAF, false},  // B must be above 175
        {0x00, 0x00, 0xB0, true},  {0x8C, 0x10, 0xFF, false},                             // R 140
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.blue, IsBlueButtonPixel(c.r, c.g, c.b)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST(FindBlueButton, LargestButtonShapedBlock) {
    static const struct {
        const char* name;
        int x, y, w, h;
        bool found;
    } cases[] = {
        {"200 x 40 button", 300, 100, 200, 40, true},
        {"500 px wide", 100, 100, 500, 40, false},
        {"taller than wide", 300, 50, 80, 120, false},
        {"small square", 300, 100, 30, 30, false},
    };
    for (const auto& c : cases) {
        // The size of the scan area that ReloginScanArea gives for the measured dialog below.
        Bitmap b = Solid(1012, 383, 0xFF);
        Fill(&b, c.x, c.y, c.w, c.h, 0x3D, 0x63, 0xE9);
        int cx = 0, cy = 0, cells = 0, w = 0, h = 0;
        EXPECT_EQ(c.found, FindBlueButton(b, &cx, &cy, &cells, &w, &h)) << c.name;
        EXPECT_GT(cells, 0) << c.name << ": cells are reported also when rejected";
        if (c.found) {
            EXPECT_NEAR(c.x + c.w / 2, cx, 4) << c.name;
            EXPECT_NEAR(c.y + c.h / 2, cy, 4) << c.name;
        }
    }
}

TEST(FindBlueButton, IgnoresASmallDotAndRefusesEmptyPictures) {
    Bitmap b = Solid(1012, 383, 0xFF);
    Fill(&b, 20, 20, 10, 10, 0x46, 0x6E, 0xF0);
    Fill(&b, 501, 165, 129, 45, 0x3D, 0x63, 0xE9);
    int cx = 0, cy = 0, cells = 0, w = 0, h = 0;
    // The expected numbers are those of 4 px cells. The block spans x 501 to 629 and y 165 to 209,
    // which touches 33 x 12 = 396 cells from 500,164 to 632,212. That makes it 132 x 48 with its
    // centre at 566,188, one pixel off the true one. The separate dot adds nothing to the count.
    ASSERT_TRUE(FindBlueButton(b, &cx, &cy, &cells, &w, &h));
    EXPECT_EQ(566, cx);
    EXPECT_EQ(188, cy);
    EXPECT_EQ(396, cells);
    EXPECT_EQ(132, w);
    EXPECT_EQ(48, h);

    // A miss overwrites the outputs with zeros, so values from the previous hit can't be mistaken
    // for a new one.
    EXPECT_FALSE(FindBlueButton(Solid(1012, 383, 0xFF), &cx, &cy, &cells, &w, &h));
    EXPECT_EQ(0, cells);
    EXPECT_EQ(0, cx);
    EXPECT_FALSE(FindBlueButton(Bitmap(), nullptr, nullptr, nullptr, nullptr, nullptr));
    // The header still says 10 x 10 while only 100 entries are left, so the buffer's length has to
    // be checked before pixels are read. The outputs may be null.
    Bitmap short_pixels = Solid(10, 10, 0xFF);
    short_pixels.pixels.resize(100);
    EXPECT_FALSE(FindBlueButton(short_pixels, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The refused rows include a width of 599 (560 to 1159) and a height of 399 (290 to 689). Negative
// positions are allowed down to -999, as on a monitor to the left, while -32000 is where Windows
// parks minimised windows.
TEST(IsReloginDialogRect, SizeAndPlace) {
    static const struct {
        int l, t, r, b;
        bool ok;
    } cases[] = {
        {77, 60, 1917, 1125, true},
        {560, 290, 1360, 790, true},
        {560, 290, 1159, 790, false},
        {560, 290, 1360, 689, false},
        {-999, -999, 0, 0, true},
        {-1000, 0, 0, 400, false},
        {-32000, -32000, -31200, -31500, false},
        {9000, 0, 10000, 400, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ok, IsReloginDialogRect(c.l, c.t, c.r, c.b)) << c.l << "," << c.t;
}

TEST(ReloginGeometry, ScanAreaAndRatioPointOfTheMeasuredDialog) {
    const ScreenRect area = ReloginScanArea(77, 60, 1917, 1125);
    // These match 25% and 42% of the dialog's 1840 x 1065 as the offset and 55% and 36% as the
    // size, fractions dropped: 77 + 460 = 537 and 60 + 447 = 507.
    EXPECT_EQ(537, area.x);
    EXPECT_EQ(507, area.y);
    EXPECT_EQ(1012, area.w);
    EXPECT_EQ(383, area.h);
    int x = 0, y = 0;
    // The result is cut, not rounded: 77 + 1840 * 0.557 = 1101.88 gives 1101, and 60 + 1065 *
    // 0.595 = 693.675 gives 693.
    ReloginRatioPoint(77, 60, 1917, 1125, 0.557, 0.595, &x, &y);
    EXPECT_EQ(1101, x);
    EXPECT_EQ(693, y);
    ReloginRatioPoint(560, 290, 1360, 790, 0.557, 0.595, &x, &y);
    EXPECT_EQ(1005, x);
    EXPECT_EQ(587, y);
}

// The button's caption is enough by itself, but the account wording needs a login phrase beside
// it, since it can appear in ordinary text.
TEST(LooksLikeReloginText, DialogWordings) {
    static const struct {
        const wchar_t* text;
        bool relogin;
    } cases[] = {
        {L"客服账号登录状态失效提醒 立即重连 退出账号", true},
        {L"账号异地登录已下线", true},
        {L"立即重连", true},
        {L"请用客服账号重新登录", true},
        {L"客服账号", false},
        {L"亲，在的，请问有什么可以帮您", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.relogin, LooksLikeReloginText(c.text)) << WideToUtf8(c.text);
}

ReloginSettings BuiltIn() {
    ReloginSettings s;
    s.min_interval_sec = 20;
    s.max_attempts = 8;
    s.pause_sec = 600;
    return s;
}

TEST(DecideReloginClick, ThrottleBreakerAndPause) {
    const ReloginSettings s = BuiltIn();
    ReloginCounters c;
    // Clicks every 25 s until the round is full.
    double now = 1000;
    for (int i = 0; i < 8; ++i, now += 25) {
        const ReloginDecision d = DecideReloginClick(s, &c, now);
        ASSERT_EQ(ReloginVerdict::kClick, d.verdict) << i;
        CountReloginClick(&c, now);
        // The eighth click is left out because the round is then full and the throttle is no
        // longer the only thing that could stop a click.
        if (i < 7) {
            EXPECT_EQ(ReloginVerdict::kThrottled, DecideReloginClick(s, &c, now + 19.9).verdict);
        }
    }
    EXPECT_EQ(8, c.round_clicks);
    // now is 1200 here, 25 s after the last click at 1175, so the full round is what refuses it
    // and the pause runs to 1800.
    const ReloginDecision trip = DecideReloginClick(s, &c, now);
    EXPECT_EQ(ReloginVerdict::kPaused, trip.verdict);
    EXPECT_TRUE(trip.tripped);
    EXPECT_DOUBLE_EQ(now + 600, c.paused_until);
    const ReloginDecision during = DecideReloginClick(s, &c, now + 599);
    EXPECT_EQ(ReloginVerdict::kPaused, during.verdict);
    EXPECT_FALSE(during.tripped) << "one trip, one warning";
    // The pause ends exactly at paused_until, and the same call already allows a click. Only the
    // round starts over; the total keeps its 8.
    const ReloginDecision after = DecideReloginClick(s, &c, now + 600);
    EXPECT_TRUE(after.pause_ended);
    EXPECT_EQ(ReloginVerdict::kClick, after.verdict);
    EXPECT_EQ(0, c.round_clicks);
    EXPECT_EQ(8, c.total_clicks);
}

TEST(DecideReloginClick, DisabledAndLowerLimit) {
    ReloginSettings s = BuiltIn();
    s.enabled = false;
    ReloginCounters c;
    // Far over the limit of 8, so this would trip if the limit were looked at before the enabled
    // flag.
    c.round_clicks = 20;
    EXPECT_EQ(ReloginVerdict::kDisabled, DecideReloginClick(s, &c, 1000).verdict);
    EXPECT_DOUBLE_EQ(0, c.paused_until) << "a disabled guard never trips";
    s.enabled = true;
    s.max_attempts = 1;
    ReloginCounters one;
    CountReloginClick(&one, 1000);
    // 30 s after the click the throttle has passed, which leaves the limit of 1 as the reason.
    EXPECT_TRUE(DecideReloginClick(s, &one, 1030).tripped) << "a lower limit applies at the next tick";
}

// The 90 s run from the last click at 1025, not the first: 1115 is exactly 90 and keeps the round,
// 1116 ends it. A dialog that vanishes briefly therefore can't reset the breaker's count.
TEST(NoteNoReloginDialog, RoundEndsAfter90Seconds) {
    ReloginCounters c;
    CountReloginClick(&c, 1000);
    CountReloginClick(&c, 1025);
    NoteNoReloginDialog(&c, 1115);
    EXPECT_EQ(2, c.round_clicks);
    NoteNoReloginDialog(&c, 1116);
    EXPECT_EQ(0, c.round_clicks);
    EXPECT_EQ(2, c.total_clicks);
}

}  // namespace
}  // namespace lmj
