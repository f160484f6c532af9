/*
 * Draws small input boxes in memory and checks two judgements on them: whether a box holds no
 * text, and whether two pictures hold the same text. Both tests are tables whose lambdas draw on
 * fresh 200 by 40 boxes, so no mark carries over from one row to the next. The drawing methods
 * return the box, so calls chain and a later mark covers an earlier one. Cases that need another
 * background, another size or no picture at all follow the loops.
 */
#include "workbench/input_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lmj {
namespace {

// A picture of the input box: a light background with dark marks drawn on it.
struct Box {
    Bitmap picture;
    Box(int w, int h, uint8_t background) {
        picture.width = w;
        picture.height = h;
        picture.pixels.assign(static_cast<size_t>(w) * h * 4, background);
        // The fill above also wrote the background into the alpha bytes; every fourth byte from
        // index 3 is set back to opaque.
        for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    }
    // Does not clip: the mark must lie wholly inside the picture, or the write leaves the pixel
    // buffer. Alpha stays as it was.
    Box& Fill(int x, int y, int w, int h, uint8_t grey) {
        for (int yy = y; yy < y + h; ++yy) {
            for (int xx = x; xx < x + w; ++xx) {
                uint8_t* p = &picture.pixels[(static_cast<size_t>(yy) * picture.width + xx) * 4];
                p[0] = p[1] = p[2] = grey;
            }
        }
        return *this;
    }
    // A few strokes the size of a 17 px CJK glyph at x.
    Box& Glyph(int x, uint8_t grey = 0x22) { return Fill(x, 10, 15, 2, grey).Fill(x + 7, 4, 2, 16, grey).Fill(x + 2, 16, 11, 2, grey); }
    // One black column over rows 3 to 22, so the box must be at least 23 high.
    Box& Caret(int x) { return Fill(x, 3, 1, 20, 0); }
    Box& Borders() { return Fill(0, 0, picture.width, 1, 0x80).Fill(0, picture.height - 1, picture.width, 1, 0x80).Fill(0, 0, 1, picture.height, 0x80).Fill(picture.width - 1, 0, 1, picture.height, 0x80); }
};

TEST(LooksEmptyInputBox, OnlyBackgroundBordersAndACaretAreEmpty) {
    // The rows pin down what passes for a caret: columns 12 and 13 together still do, a bar over
    // columns 12 to 15 does not, nor do two separate bars at 12 and 60.
    static const struct {
        const char* name;
        std::function<void(Box&)> draw;
        bool empty;
    } rows[] = {
        {"nothing", [](Box&) {}, true},
        {"a caret", [](Box& b) { b.Caret(12); }, true},
        {"a caret two pixels wide", [](Box& b) { b.Caret(12).Caret(13); }, true},
        {"the box's borders", [](Box& b) { b.Borders(); }, true},
        {"borders and a caret", [](Box& b) { b.Borders().Caret(40); }, true},
        {"one glyph", [](Box& b) { b.Glyph(6); }, false},
        {"one glyph and a caret after it", [](Box& b) { b.Glyph(6).Caret(24); }, false},
        {"text inside the borders", [](Box& b) { b.Borders().Glyph(6).Glyph(24); }, false},
        {"grey text of a light colour still counts", [](Box& b) { b.Glyph(6, 0x90); }, false},
        {"two carets are no caret", [](Box& b) { b.Caret(12).Caret(60); }, false},
        {"a mark four pixels wide", [](Box& b) { b.Fill(12, 3, 4, 20, 0); }, false},
        {"faint anti-aliasing only", [](Box& b) { b.Fill(6, 6, 30, 10, 0xE0); }, true},
    };
    for (const auto& r : rows) {
        Box box(200, 40, 0xFF);
        r.draw(box);
        EXPECT_EQ(LooksEmptyInputBox(box.picture), r.empty) << r.name;
    }
    // A dark box with light text, as a dark theme would draw it.
    EXPECT_TRUE(LooksEmptyInputBox(Box(200, 40, 0x20).Caret(5).picture));
    // Here the text is lighter than its background, so a check that looked only for dark marks
    // would fail.
    EXPECT_FALSE(LooksEmptyInputBox(Box(200, 40, 0x20).Glyph(6, 0xF0).picture));
    EXPECT_FALSE(LooksEmptyInputBox(Bitmap())) << "no picture is no proof of an empty box";
}

// A caret seen in just one picture is tolerated, as in the row with one at column 42 against none.
// Carets at 42 and 4 count as a difference, although the glyph is the same.
TEST(SameInputBoxText, TheSameTextWhereverTheCaretBlinks) {
    static const struct {
        const char* name;
        std::function<void(Box&)> a, b;
        bool same;
    } rows[] = {
        {"both empty", [](Box&) {}, [](Box&) {}, true},
        {"the same text", [](Box& x) { x.Glyph(6).Glyph(24); }, [](Box& x) { x.Glyph(6).Glyph(24); }, true},
        {"the caret on and off", [](Box& x) { x.Glyph(6).Caret(42); }, [](Box& x) { x.Glyph(6); }, true},
        {"a unit more", [](Box& x) { x.Glyph(6); }, [](Box& x) { x.Glyph(6).Glyph(24); }, false},
        {"other text", [](Box& x) { x.Glyph(6); }, [](Box& x) { x.Glyph(30); }, false},
        {"the caret moved", [](Box& x) { x.Glyph(6).Caret(42); }, [](Box& x) { x.Glyph(6).Caret(4); }, false},
    };
    for (const auto& r : rows) {
        Box a(200, 40, 0xFF), b(200, 40, 0xFF);
        r.a(a);
        r.b(b);
        EXPECT_EQ(SameInputBoxText(a.picture, b.picture), r.same) << r.name;
    }
    // One column more is enough to make the pictures differ, even though both are blank.
    EXPECT_FALSE(SameInputBoxText(Box(200, 40, 0xFF).picture, Box(201, 40, 0xFF).picture)) << "other sizes";
    EXPECT_FALSE(SameInputBoxText(Bitmap(), Box(200, 40, 0xFF).picture)) << "nothing kept";
}

}  // namespace
}  // namespace lmj
