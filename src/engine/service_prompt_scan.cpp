/*
 * Works out where on the screen to look for the prompt, then judges a picture of that area. The
 * region is in screen coordinates, whereas the button position is in picture pixels, so a caller
 * has to add the region's origin before using it on the screen. The text test comes first, and no
 * button is searched for unless it succeeds.
 */
#include "engine/service_prompt_scan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text_util.h"
#include "workbench/ocr_text.h"
#include "workbench/relogin_rules.h"
#include "workbench/service_prompt_text.h"

namespace lmj {
namespace {

constexpr int kMinWindowWidth = 400;
constexpr int kMinWindowHeight = 300;
constexpr int kMinScanWidth = 200;
constexpr int kMinScanHeight = 120;

// trunc(size * fraction) without undefined conversions: a configured fraction that is not a
// number counts as 0, and results beyond the int range are held at its ends.
long long Portion(long long size, double fraction) {
    const double v = static_cast<double>(size) * fraction;
    if (std::isnan(v)) return 0;
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined. A width of 1920 and a fraction of 0.28 give 537.6, hence 537.
    const double limit = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<long long>(std::max(-limit, std::min(limit, std::trunc(v))));
}

}  // namespace

ScreenRect ServicePromptRegion(const Config& config, const RECT& window, bool* ok) {
    if (ok != nullptr) *ok = false;
    // Widened first so that neither the subtractions nor the later sums can overflow int.
    const long long left = window.left, top = window.top, right = window.right, bottom = window.bottom;
    const long long width = right - left;
    const long long height = bottom - top;
    if (width < kMinWindowWidth || height < kMinWindowHeight) return ScreenRect{};

    long long x = left + Portion(width, config.GetDouble("service_prompt.region.fx", 0.28));
    long long y = top + Portion(height, config.GetDouble("service_prompt.region.fy", 0.66));
    long long w =
        std::max<long long>(kMinScanWidth, Portion(width, config.GetDouble("service_prompt.region.fw", 0.52)));
    long long h =
        std::max<long long>(kMinScanHeight, Portion(height, config.GetDouble("service_prompt.region.fh", 0.30)));
    // The size is settled before the origin is clamped, so a negative fraction moves the rectangle
    // to the window's edge without shrinking it. Cutting at the right and bottom comes last and
    // can go below the scan minimum: x = 1800 in a window ending at 1920 leaves a width of 120.
    x = std::max(x, left);
    y = std::max(y, top);
    if (x + w > right) w = right - x;
    if (y + h > bottom) h = bottom - y;
    // Reached when a fraction of 1 or more puts the origin on or past the far edge.
    if (w < 1 || h < 1) return ScreenRect{};

    if (ok != nullptr) *ok = true;
    return ScreenRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
}

ServicePromptScan FindServicePromptButton(const Bitmap& picture, const std::vector<OcrLine>& lines) {
    ServicePromptScan scan;
    if (!picture.IsValid()) return scan;

    std::wstring joined;
    for (const OcrLine& line : lines) joined += line.text + L" ";
    scan.text = NormalizeLine(joined);
    if (!IsServicePromptText(scan.text)) return scan;
    scan.shown = true;

    int bx = 0, by = 0;
    std::wstring button;
    if (FindEditButton(lines, &bx, &by, &button)) {
        scan.found = true;
        scan.x = bx;
        scan.y = by;
        scan.method = L"OCR 文字「" + button + L"」";
        return scan;
    }
    int cells = 0, bw = 0, bh = 0;
    if (FindBlueButton(picture, &bx, &by, &cells, &bw, &bh)) {
        scan.found = true;
        scan.x = bx;
        scan.y = by;
        scan.method = FormatW(L"蓝色主按钮 %dx%d(cells=%d)", bw, bh, cells);
        return scan;
    }
    scan.method = L"未定位到「去修改」按钮";
    // Here shown is true and found is false, which tells a visible prompt without a located button
    // from no prompt at all.
    return scan;
}

}  // namespace lmj
