#include "workbench/input_box.h"

#include <array>
#include <cstdlib>
#include <vector>

namespace lmj {
namespace {

// A pixel is ink when its grey differs this much from the background (or, compared, from the
// other picture): anti-aliased glyph edges stay below it, strokes and carets are far above.
constexpr int kInkContrast = 48;
// The widest mark that is taken for a caret rather than text.
constexpr int kCaretColumns = 3;

int GreyOf(const PixelView& p, int x, int y) {
    const uint8_t* px = p.bgra + (static_cast<size_t>(y) * p.width + x) * 4;
    return (77 * px[2] + 151 * px[1] + 28 * px[0]) >> 8;
}

// True when the marked columns form nothing wider than one caret: no column at all, or one run
// of at most kCaretColumns adjacent columns.
bool AtMostACaret(const std::vector<bool>& columns) {
    int runs = 0, widest = 0, run = 0;
    for (bool marked : columns) {
        if (marked) {
            if (run == 0) ++runs;
            ++run;
            if (run > widest) widest = run;
        } else {
            run = 0;
        }
    }
    return runs == 0 || (runs == 1 && widest <= kCaretColumns);
}

}  // namespace

bool LooksEmptyInputBox(const PixelView& box) {
    if (!box.IsValid()) return false;
    const int w = box.width, h = box.height;
    std::array<int, 256> histogram{};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) ++histogram[static_cast<size_t>(GreyOf(box, x, y))];
    }
    int background = 0;
    for (int g = 1; g < 256; ++g) {
        if (histogram[static_cast<size_t>(g)] > histogram[static_cast<size_t>(background)]) background = g;
    }
    std::vector<uint8_t> ink(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ink[static_cast<size_t>(y) * w + x] = std::abs(GreyOf(box, x, y) - background) > kInkContrast ? 1 : 0;
        }
    }
    // Border lines run along (nearly) the whole picture; text and a caret never do.
    std::vector<bool> border_row(static_cast<size_t>(h), false);
    for (int y = 0; y < h; ++y) {
        int n = 0;
        for (int x = 0; x < w; ++x) n += ink[static_cast<size_t>(y) * w + x];
        border_row[static_cast<size_t>(y)] = n * 10 >= w * 9;
    }
    std::vector<bool> columns(static_cast<size_t>(w), false);
    for (int x = 0; x < w; ++x) {
        int n = 0, rows = 0;
        for (int y = 0; y < h; ++y) {
            if (border_row[static_cast<size_t>(y)]) continue;
            ++rows;
            n += ink[static_cast<size_t>(y) * w + x];
        }
        const bool border_column = rows > 0 && n * 10 >= rows * 9;
        columns[static_cast<size_t>(x)] = n > 0 && !border_column;
    }
    return AtMostACaret(columns);
}

bool SameInputBoxText(const PixelView& a, const PixelView& b) {
    if (!a.IsValid() || !b.IsValid() || a.width != b.width || a.height != b.height) return false;
    std::vector<bool> columns(static_cast<size_t>(a.width), false);
    for (int x = 0; x < a.width; ++x) {
        for (int y = 0; y < a.height; ++y) {
            if (std::abs(GreyOf(a, x, y) - GreyOf(b, x, y)) > kInkContrast) {
                columns[static_cast<size_t>(x)] = true;
                break;
            }
        }
    }
    return AtMostACaret(columns);
}

}  // namespace lmj
