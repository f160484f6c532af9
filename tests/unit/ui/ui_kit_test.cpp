// The UI kit's painters, fonts and style registry on an off-screen bitmap (no window needed).
#include "ui/ui_kit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lmj {
namespace {

// A 32-bit top-down DIB section selected into a memory DC, cleared to one colour.
class Canvas {
public:
    Canvas(int width, int height, COLORREF clear = RGB(1, 2, 3)) : width_(width), height_(height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A negative height makes row 0 the top row, which At and FirstRowWith rely on. At 32 bits
        // a row needs no padding, so the row stride is exactly the width.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        // bits_ points into memory owned by the bitmap, so it is valid only until the bitmap is
        // deleted.
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        // The previous bitmap is kept because it has to go back into the DC before ours can be
        // deleted.
        old_ = SelectObject(dc_, bitmap_);
        FillSolid(dc_, RECT{0, 0, width, height}, clear);
    }
    // The order matters: a bitmap cannot be deleted while it is selected into a DC.
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    COLORREF At(int x, int y) const {
        // GDI may batch drawing calls; without the flush a direct read of the memory could miss
        // the latest ones.
        GdiFlush();
        const uint32_t p = bits_[y * width_ + x];
        // The DIB keeps red in bits 16 to 23 while a COLORREF keeps it in the low byte, so the
        // channels are taken apart and packed again.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // The first row from the top that holds a pixel of the colour; -1 when none does.
    int FirstRowWith(COLORREF colour) const {
        // Needs an exact match, so anti-aliased pixels between two colours are passed over.
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (At(x, y) == colour) return y;
        return -1;
    }

private:
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint32_t* bits_ = nullptr;
};

// The result is value * dpi / 96, rounded to nearest: 21 at 120 dpi is 26.25 and gives 26, while
// 15 at 144 dpi is 22.5 and gives 23.
TEST(UiKit, ScaleForDpiRoundsLikeMulDiv) {
    static const struct {
        int value, dpi, expected;
    } cases[] = {
        {16, 96, 16}, {16, 144, 24}, {21, 120, 26}, {15, 144, 23}, {560, 192, 1120}, {0, 144, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScaleForDpi(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi;
    }
}

TEST(UiKit, ButtonStylesSetReplaceFindAndClear) {
    ButtonStyles::Clear();
    // Marker colours that no registered style uses, so any write by a failed Find would show.
    ButtonStyle out = {RGB(9, 9, 9), RGB(9, 9, 9), RGB(9, 9, 9), false};
    EXPECT_FALSE(ButtonStyles::Find(1001, &out));
    EXPECT_EQ(out.normal, RGB(9, 9, 9)) << "out is left alone when the id has no style";

    ButtonStyles::Set(1001, {RGB(30, 158, 88), RGB(40, 176, 100), RGB(20, 128, 68), true});
    ButtonStyles::Set(1002, {RGB(222, 84, 74), RGB(236, 104, 94), RGB(190, 62, 54), false});
    ASSERT_TRUE(ButtonStyles::Find(1001, &out));
    EXPECT_EQ(out.normal, RGB(30, 158, 88));
    EXPECT_EQ(out.pressed, RGB(20, 128, 68));
    EXPECT_TRUE(out.large);

    // Setting an id again replaces its whole style, including the large flag.
    ButtonStyles::Set(1001, {RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3), false});
    ASSERT_TRUE(ButtonStyles::Find(1001, &out));
    EXPECT_EQ(out.hover, RGB(2, 2, 2));
    EXPECT_FALSE(out.large);

    ButtonStyles::Clear();
    EXPECT_FALSE(ButtonStyles::Find(1001, &out));
    EXPECT_FALSE(ButtonStyles::Find(1002, &out));
}

TEST(UiKit, GradientRowsAreTruncatedBetweenTopAndBottom) {
    Canvas canvas(4, 8);
    // The colour steps are spread over height minus one, so the last row is exactly the bottom
    // colour. Over four rows red goes from 52 to 34 in steps of 18 / 3 = 6, and green from 132 to
    // 100 in steps of 32 / 3.
    FillGradient(canvas.dc(), RECT{0, 0, 4, 4}, kUiHeaderTop, kUiHeaderBottom);
    EXPECT_EQ(canvas.At(0, 0), RGB(52, 132, 232));
    EXPECT_EQ(canvas.At(3, 1), RGB(46, 121, 220));  // 132 - 10.67 truncates to 121
    EXPECT_EQ(canvas.At(3, 2), RGB(40, 110, 208));
    EXPECT_EQ(canvas.At(0, 3), RGB(34, 100, 196));

    // One row: the top colour only. Height 0 (or less): nothing is drawn.
    FillGradient(canvas.dc(), RECT{0, 4, 4, 5}, kUiHeaderTop, kUiHeaderBottom);
    EXPECT_EQ(canvas.At(2, 4), RGB(52, 132, 232));
    FillGradient(canvas.dc(), RECT{0, 5, 4, 5}, kUiHeaderTop, kUiHeaderBottom);
    // Bottom above top, a height of -2. Rows 5 and 6 must still hold the canvas's clear colour.
    FillGradient(canvas.dc(), RECT{0, 7, 4, 5}, kUiHeaderTop, kUiHeaderBottom);
    EXPECT_EQ(canvas.At(2, 5), RGB(1, 2, 3));
    EXPECT_EQ(canvas.At(2, 6), RGB(1, 2, 3));
}

TEST(UiKit, RoundRectFillAndCardKeepTheirCornersClear) {
    Canvas canvas(60, 40);
    // Fill, pen and canvas colours all differ, so each sampled pixel shows which of the three
    // reached it.
    RoundRectFill(canvas.dc(), RECT{0, 0, 60, 40}, 10, RGB(200, 10, 10), RGB(10, 10, 200), 1);
    EXPECT_EQ(canvas.At(30, 20), RGB(200, 10, 10)) << "inside";
    EXPECT_EQ(canvas.At(30, 0), RGB(10, 10, 200)) << "edge drawn with the pen";
    EXPECT_EQ(canvas.At(0, 0), RGB(1, 2, 3)) << "the rounded corner leaves the corner pixel";

    DrawCard(canvas.dc(), RECT{0, 0, 60, 40}, 10);
    EXPECT_EQ(canvas.At(30, 20), kUiWhite);
    // A RECT's bottom is exclusive, so the lower border of a 40 high card lies on row 39.
    EXPECT_EQ(canvas.At(30, 39), kUiCardBorder);
}

TEST(UiKit, DrawTextInPutsTheFontBack) {
    // On black, a white pixel can come only from the text.
    Canvas canvas(200, 40, RGB(0, 0, 0));
    UiFonts fonts;
    UiFonts::Create(fonts, 96);
    HGDIOBJ before = GetCurrentObject(canvas.dc(), OBJ_FONT);
    DrawTextIn(canvas.dc(), RECT{0, 0, 200, 40}, L"鹿鸣集客服助手", kUiWhite, fonts.title,
               DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    // A font left selected in the DC would still be in use when Destroy deletes it. The
    // transparent background mode, by contrast, does remain set after the call.
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_FONT), before);
    EXPECT_EQ(GetBkMode(canvas.dc()), TRANSPARENT);
    EXPECT_NE(canvas.FirstRowWith(kUiWhite), -1) << "some of the text was drawn in its colour";
    UiFonts::Destroy(fonts);
}

// Every font of the set: its size at 144 dpi, its weight and its face, and that the text face
// has the glyphs of the program's Chinese texts (a missing CJK mapping would draw boxes).
TEST(UiKit, FontsAreScaledAndDrawChineseText) {
    UiFonts fonts;
    UiFonts::Destroy(fonts);  // never created: nothing to delete
    UiFonts::Create(fonts, 144);
    static const struct {
        // A pointer to member lets one loop visit the fonts by field.
        HFONT UiFonts::*field;
        // Negative, which in a LOGFONT means character height in pixels and not cell height.
        int height;
        int weight;
        const wchar_t* face;
    } cases[] = {
        {&UiFonts::title, -32, FW_BOLD, L"微软雅黑"},    {&UiFonts::small, -18, FW_NORMAL, L"微软雅黑"},
        {&UiFonts::body, -20, FW_NORMAL, L"微软雅黑"},   {&UiFonts::body_bold, -20, FW_BOLD, L"微软雅黑"},
        {&UiFonts::note, -17, FW_NORMAL, L"微软雅黑"},   {&UiFonts::mono, -18, FW_NORMAL, L"Consolas"},
        {&UiFonts::button, -20, FW_NORMAL, L"微软雅黑"}, {&UiFonts::button_large, -23, FW_BOLD, L"微软雅黑"},
    };
    Canvas canvas(8, 8);
    for (const auto& c : cases) {
        HFONT font = fonts.*c.field;
        ASSERT_NE(font, nullptr);
        LOGFONTW lf = {};
        // GetObjectW returns the number of bytes it copied, so a full count means the whole
        // LOGFONTW was filled.
        ASSERT_EQ(GetObjectW(font, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
        EXPECT_EQ(lf.lfHeight, c.height);
        EXPECT_EQ(lf.lfWeight, c.weight);
        EXPECT_STREQ(lf.lfFaceName, c.face);
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(lf.lfQuality, CLEARTYPE_QUALITY);
        // The fixed-pitch face is checked for its pitch instead, and is left out of the Chinese
        // glyph check.
        if (c.field == &UiFonts::mono) {
            EXPECT_EQ(lf.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
            continue;
        }
        // Glyph lookup works on the font selected in the DC, so each font has to be selected in
        // turn.
        HGDIOBJ old = SelectObject(canvas.dc(), font);
        const wchar_t text[] = L"鹿鸣集客服助手启动全自动";
        // One less than the array size leaves out the terminating null.
        WORD glyphs[ARRAYSIZE(text) - 1] = {};
        // With this flag a character missing from the font comes back as 0xFFFF; otherwise it
        // would yield a default glyph and go unnoticed.
        ASSERT_EQ(GetGlyphIndicesW(canvas.dc(), text, ARRAYSIZE(text) - 1, glyphs, GGI_MARK_NONEXISTING_GLYPHS),
                  ARRAYSIZE(text) - 1);
        for (WORD g : glyphs) EXPECT_NE(g, 0xFFFF) << "a Chinese character has no glyph";
        // Deselected again so that Destroy does not meet a font still in use.
        SelectObject(canvas.dc(), old);
    }
    UiFonts::Destroy(fonts);
    // Destroy sets the handles back to null, which is what makes the second call do nothing.
    EXPECT_EQ(fonts.title, nullptr);
    EXPECT_EQ(fonts.button_large, nullptr);
    UiFonts::Destroy(fonts);  // twice: nothing happens
}

TEST(UiKit, PressedButtonFaceMovesTheCaptionOnePixelDown) {
    UiFonts fonts;
    UiFonts::Create(fonts, 96);
    // Two canvases painted with the same arguments except the pressed flag, so a difference in
    // caption row comes from that flag alone.
    Canvas up(120, 40), down(120, 40);
    const RECT rect = {0, 0, 120, 40};
    const COLORREF fill = RGB(30, 158, 88);
    PaintRoundedButtonFace(up.dc(), rect, kUiBackground, fill, false, L"启动", fonts.button);
    PaintRoundedButtonFace(down.dc(), rect, kUiBackground, fill, true, L"启动", fonts.button);
    EXPECT_EQ(up.At(0, 0), kUiBackground) << "the background shows around the rounded face";
    EXPECT_EQ(up.At(1, 20), fill) << "the face starts one pixel in";
    EXPECT_EQ(up.At(0, 20), kUiBackground);
    const int caption_up = up.FirstRowWith(kUiWhite);
    // FirstRowWith gives -1 when no caption was drawn, which would make the comparison below
    // meaningless.
    ASSERT_GT(caption_up, 0);
    EXPECT_EQ(down.FirstRowWith(kUiWhite), caption_up + 1);
    UiFonts::Destroy(fonts);
}

}  // namespace
}  // namespace lmj
