/*
 * Reduces each recognised line to the rectangle that names its message, then compares a later
 * picture with the stored one inside those rectangles alone. MakeTriggerLook keeps the picture
 * together with the bands that MessageBands builds, and ShowsSameMessage later reads both. The
 * bands are in picture pixels, so the lines must have been read from the very picture that is
 * stored.
 */
#include "workbench/trigger_look.h"

#include <algorithm>
#include <cstdlib>

#include "core/text_util.h"
#include "workbench/preview_text.h"

namespace lmj {
namespace {

// A pixel changed when its grey moved this much; more than kChangedPixels of them in a band
// mean another text (a glyph has dozens), fewer are left to chance.
constexpr int kPixelContrast = 48;
constexpr int kChangedPixels = 4;

double UnitWidth(wchar_t unit) { return unit < 0x2E80 ? 0.55 : 1.0; }

// The weights add up to 256, so the shift keeps the result within 0 to 255; pixels are in BGRA
// order, which makes px[2] the red one.
int GreyOf(const PixelView& p, int x, int y) {
    const uint8_t* px = p.bgra + (static_cast<size_t>(y) * p.width + x) * 4;
    return (77 * px[2] + 151 * px[1] + 28 * px[0]) >> 8;
}

}  // namespace

ScreenRect MessageBand(const OcrLine& line) {
    const std::wstring& text = line.text;
    const size_t ticking = TickingPartStart(text);
    double before = 0, all = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const double w = UnitWidth(text[i]);
        all += w;
        if (i < ticking) before += w;
    }
    if (line.w <= 0 || line.h <= 0 || TrimWhitespace(text.substr(0, ticking)).empty() || all <= 0) return ScreenRect();
    ScreenRect band{line.x, line.y, line.w, line.h};
    // With w 200, six CJK units and four ticking digits, before is 6 and all is 8.2, so the band
    // is 146 - 2 = 144 pixels wide.
    if (ticking < text.size()) {
        // Two pixels short of the estimate, so the first digit never falls inside.
        band.w = std::max(0, static_cast<int>(line.w * before / all) - 2);
    }
    return band.w > 0 ? band : ScreenRect();
}

std::vector<ScreenRect> MessageBands(const std::vector<OcrLine>& lines) {
    std::vector<ScreenRect> bands;
    for (const OcrLine& line : lines) {
        const ScreenRect band = MessageBand(line);
        if (band.w > 0 && band.h > 0) bands.push_back(band);
    }
    return bands;
}

TriggerLook MakeTriggerLook(const ScreenRect& rect, const Bitmap& picture, const std::vector<OcrLine>& lines) {
    TriggerLook look;
    look.rect = rect;
    look.picture = picture;
    look.bands = MessageBands(lines);
    return look;
}

bool ShowsSameMessage(const TriggerLook& look, const PixelView& now) {
    const PixelView then(look.picture);
    if (!look.IsSet() || !now.IsValid() || now.width != then.width || now.height != then.height) return false;
    for (const ScreenRect& band : look.bands) {
        const int x0 = std::max(0, band.x), y0 = std::max(0, band.y);
        const int x1 = std::min(then.width, band.x + band.w), y1 = std::min(then.height, band.y + band.h);
        // The count restarts for each band: four changed pixels in each of two bands still pass, a
        // fifth in one band does not.
        int changed = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (std::abs(GreyOf(then, x, y) - GreyOf(now, x, y)) > kPixelContrast && ++changed > kChangedPixels) {
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace lmj
