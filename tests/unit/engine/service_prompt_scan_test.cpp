/*
 * Checks the two steps that locate the button of a service prompt: working out the screen
 * rectangle to look in from the window and the configured fractions, then finding the button from
 * a picture and its OCR lines. The region tests go through Region, which pairs the rectangle with
 * its ok flag for ExpectRect or ExpectRefused. The button tests start from one set of OCR lines
 * and take the caption away to reach the colour fallback and the not-found result.
 */
#include "engine/service_prompt_scan.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/text_util.h"
#include "workbench/detector_fakes.h"

namespace lmj {
namespace {

using fakes::Fill;
using fakes::Solid;

struct RegionResult {
    bool ok;
    ScreenRect r;
};

RegionResult Region(const Config& config, LONG left, LONG top, LONG right, LONG bottom) {
    // The flag starts as true, so a refusal is seen only if ServicePromptRegion itself clears it.
    RegionResult out{true, {}};
    out.r = ServicePromptRegion(config, RECT{left, top, right, bottom}, &out.ok);
    return out;
}

void ExpectRect(const RegionResult& got, int x, int y, int w, int h) {
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.r.x, x);
    EXPECT_EQ(got.r.y, y);
    EXPECT_EQ(got.r.w, w);
    EXPECT_EQ(got.r.h, h);
}

void ExpectRefused(const RegionResult& got) {
    EXPECT_FALSE(got.ok);
    // The OR is zero only when all four fields are zero; a sum could hide values that cancel out.
    EXPECT_EQ(got.r.x | got.r.y | got.r.w | got.r.h, 0);
}

TEST(ServicePromptRegion, DefaultFractionsOfTheWindow) {
    Config config;
    ExpectRect(Region(config, 0, 0, 1000, 800), 280, 528, 520, 240);
    // The same size moved by (100, 50) shifts only the origin: 280 + 100 and 528 + 50.
    ExpectRect(Region(config, 100, 50, 1100, 850), 380, 578, 520, 240);
    // Narrow or low windows raise the size to 200 x 120, then keep it inside the window.
    ExpectRect(Region(config, 0, 0, 500, 800), 140, 528, 260, 240);
    ExpectRect(Region(config, 0, 0, 1000, 600), 280, 396, 520, 180);
    // The share that gives 240 of 800 rows gives 90 of 300. That is raised to 120, then cut to the
    // 300 - 198 = 102 rows left below the top edge.
    ExpectRect(Region(config, 0, 0, 400, 300), 112, 198, 208, 102);
    // One pixel less than 400 wide or 300 high is refused, while 400 x 300 just above still
    // passes.
    ExpectRefused(Region(config, 0, 0, 399, 800));
    ExpectRefused(Region(config, 0, 0, 1000, 299));
    // Right and bottom lie before left and top, so the window size is negative.
    ExpectRefused(Region(config, 500, 500, 100, 100));
}

TEST(ServicePromptRegion, ConfiguredFractionsAreKeptInsideTheWindow) {
    Config config;
    config.Set("service_prompt.region.fx", JsonValue(0.9));
    ExpectRect(Region(config, 0, 0, 1000, 800), 900, 528, 100, 240);  // width shrinks to the edge
    config.Set("service_prompt.region.fx", JsonValue(1.2));
    ExpectRefused(Region(config, 0, 0, 1000, 800));  // nothing left inside
    config.Set("service_prompt.region.fx", JsonValue(-0.5));
    // Only the position is clamped; the width stays 520 and does not lose the part that lay
    // outside.
    ExpectRect(Region(config, 0, 0, 1000, 800), 0, 528, 520, 240);  // held at the left edge
    config.Set("service_prompt.region.fx", JsonValue(1e30));
    ExpectRefused(Region(config, 0, 0, 1000, 800));  // no overflow either
    // The config carries over between cases, so fx goes back to 0.28 before fh is tried alone.
    // Half of 800 asks for 400 rows, but 800 - 528 leaves 272.
    config.Set("service_prompt.region.fx", JsonValue(0.28));
    config.Set("service_prompt.region.fh", JsonValue(0.5));
    ExpectRect(Region(config, 0, 0, 1000, 800), 280, 528, 520, 272);  // height shrinks to the bottom
}

std::vector<OcrLine> PromptLines() {
    return {
        {L"服务态度提醒", 20, 10, 150, 22},
        {L"您已向当前消费者发送过2次内容相同的消息，确认继续发送？", 20, 50, 460, 22},
        {L"继续发送", 250, 120, 80, 30},
        {L"去修改", 360, 120, 64, 30},
    };
}

TEST(FindServicePromptButton, TheEditButtonByItsText) {
    const ServicePromptScan s = FindServicePromptButton(Solid(520, 240, 0xFF), PromptLines());
    EXPECT_TRUE(s.shown);
    EXPECT_TRUE(s.found);
    // The click point is the centre of the caption's box: 360 + 64 / 2 and 120 + 30 / 2.
    EXPECT_EQ(s.x, 392);
    EXPECT_EQ(s.y, 135);
    EXPECT_EQ(s.method, L"OCR 文字「去修改」");
    EXPECT_NE(s.text.find(L"服务态度提醒"), std::wstring::npos);
    EXPECT_NE(s.text.find(L"去修改"), std::wstring::npos);
}

TEST(FindServicePromptButton, TheBlueButtonWhenTheTextIsMissing) {
    std::vector<OcrLine> lines = PromptLines();
    lines.pop_back();  // the button's caption was not read
    Bitmap picture = Solid(520, 240, 0xFF);
    Fill(&picture, 300, 150, 200, 40, 0x3D, 0x63, 0xE9);
    const ServicePromptScan s = FindServicePromptButton(picture, lines);
    EXPECT_TRUE(s.shown);
    ASSERT_TRUE(s.found);
    // The filled area is centred on 300 + 200 / 2 and 150 + 40 / 2; the result may be up to 4
    // pixels off.
    EXPECT_NEAR(s.x, 400, 4);
    EXPECT_NEAR(s.y, 170, 4);
    // rfind from position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(s.method.rfind(L"蓝色主按钮 ", 0), 0u) << WideToUtf8(s.method);
    EXPECT_NE(s.method.find(L"(cells="), std::wstring::npos);

    const ServicePromptScan none = FindServicePromptButton(Solid(520, 240, 0xFF), lines);
    EXPECT_TRUE(none.shown);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.x + none.y, 0);
    EXPECT_EQ(none.method, L"未定位到「去修改」按钮");
}

TEST(FindServicePromptButton, NoPromptWithoutTheReasonAndNothingForAnInvalidPicture) {
    const std::vector<OcrLine> buttons_only = {{L"继续发送", 250, 120, 80, 30}, {L"去修改", 360, 120, 64, 30}};
    const ServicePromptScan s = FindServicePromptButton(Solid(520, 240, 0xFF), buttons_only);
    EXPECT_FALSE(s.shown);
    EXPECT_FALSE(s.found);
    EXPECT_TRUE(s.method.empty());
    EXPECT_EQ(s.text, L"继续发送去修改");  // the cleaner joins the words OCR split

    Bitmap short_pixels = Solid(10, 10, 0xFF);
    // 10 x 10 pixels at four bytes each take 400, so this buffer is one byte short of its stated
    // size.
    short_pixels.pixels.resize(399);
    for (const Bitmap& bad : {Bitmap(), short_pixels}) {
        const ServicePromptScan v = FindServicePromptButton(bad, PromptLines());
        EXPECT_FALSE(v.shown);
        EXPECT_TRUE(v.text.empty());
    }
}

}  // namespace
}  // namespace lmj
