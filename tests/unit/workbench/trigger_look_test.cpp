/*
 * Checks how an OCR line is cut down to the part that names a message, and how two pictures are
 * compared on those parts alone. The first test feeds in lines with made-up boxes. The second
 * builds a look from a drawn picture and then alters copies of it inside and outside the band, so
 * no recogniser runs.
 */
#include "workbench/trigger_look.h"

#include <gtest/gtest.h>

#include <string>

#include "detector_fakes.h"

namespace lmj {
namespace {

Bitmap White(int w, int h) { return fakes::Solid(w, h, 0xFF); }

void Ink(Bitmap* b, int x, int y, int w, int h) { fakes::Fill(b, x, y, w, h, 0x22, 0x22, 0x22); }

bool SameRect(const ScreenRect& a, const ScreenRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

TEST(MessageBand, TheLineWithoutItsTickingPart) {
    static const struct {
        const char* name;
        OcrLine line;
        ScreenRect expected;
    } rows[] = {
        {"a row without a countdown: the whole box", {L"有白色的吗", 10, 20, 100, 18}, {10, 20, 100, 18}},
        // 2 CJK units of 2 + 0.55 * 4 + 4 units: 2 / 8.2 of 153 px, less 2.
        {"a row with a countdown ends before it", {L"配方 167秒后超时", 8, 40, 153, 18}, {8, 40, 35, 18}},
        {"a countdown alone names nothing", {L"179秒后超时", 0, 60, 90, 18}, {}},
        // As the recogniser returns a row: a blank between the number and its unit. 6 CJK units
        // of 6 + 0.55 * 5 + 4 units: 6 / 12.75 of 199 px, less 2.
        {"a countdown read with blanks ends it too",
         {L"包邮到甘肃吗 176 秒后超时", 232, 59, 199, 14},
         {232, 59, 91, 14}},
        {"and read alone with blanks names nothing", {L"178 秒后超时", 14, 58, 88, 14}, {}},
        {"a waiting time ends it too", {L"转人工已等待24分钟", 0, 0, 170, 18}, {0, 0, 54, 18}},
        {"blanks alone name nothing", {L"  ", 0, 0, 20, 18}, {}},
        {"an empty box names nothing", {L"在吗", 0, 0, 0, 18}, {}},
    };
    // The waiting-time row works out as 3 units of 3 + 3 + 0.55 * 2 + 2 = 9.1: 3 / 9.1 of 170 px
    // is 56, less 2 gives 54.
    for (const auto& r : rows) {
        const ScreenRect band = MessageBand(r.line);
        EXPECT_TRUE(SameRect(band, r.expected)) << r.name << ": " << band.x << "," << band.y << " " << band.w << "x"
                                                << band.h;
    }
    // The countdown line adds no band at all, not an empty one, so two lines give one band.
    EXPECT_EQ(MessageBands({{L"1个账号 · 1条待回复消息", 0, 0, 200, 18}, {L"179秒后超时", 0, 40, 90, 18}}).size(), 1u);
}

TEST(ShowsSameMessage, OnlyTheBandsCount) {
    // A popup: its preview line at y 20, its countdown line at y 50.
    Bitmap then = White(320, 80);
    Ink(&then, 10, 22, 60, 14);
    Ink(&then, 10, 52, 30, 14);
    const TriggerLook look = MakeTriggerLook({1580, 890, 320, 80}, then,
                                             {{L"有白色的吗", 10, 20, 100, 18}, {L"179秒后超时", 10, 50, 90, 18}});
    ASSERT_TRUE(look.IsSet());
    EXPECT_TRUE(ShowsSameMessage(look, then));

    Bitmap ticked = then;
    // Starts at y 52, below the preview's band (y 20 to 38), so it must not count.
    Ink(&ticked, 45, 52, 30, 14);
    EXPECT_TRUE(ShowsSameMessage(look, ticked)) << "the countdown ticks";

    Bitmap other = then;
    // Lies within the band's x 10 to 110 and changes 30 * 14 = 420 pixels, far beyond the
    // tolerated speck.
    Ink(&other, 75, 22, 30, 14);
    EXPECT_FALSE(ShowsSameMessage(look, other)) << "another preview";

    Bitmap speck = then;
    Ink(&speck, 90, 25, 2, 2);
    EXPECT_TRUE(ShowsSameMessage(look, speck)) << "four pixels are left to chance";

    EXPECT_FALSE(ShowsSameMessage(look, White(321, 80))) << "another size";
    EXPECT_FALSE(ShowsSameMessage(look, Bitmap())) << "no picture";
    // False even against the very picture the look was made from.
    EXPECT_FALSE(ShowsSameMessage(MakeTriggerLook({}, then, {{L"179秒后超时", 10, 50, 90, 18}}), then))
        << "a look without bands cannot be compared";
}

}  // namespace
}  // namespace lmj
