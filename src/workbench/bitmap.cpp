/*
 * Does the pixel arithmetic on BGRA pictures: it cuts, stretches and enlarges them into new ones
 * and measures how far two of them differ. The difference measures average the pixels into grey
 * cells with CellGrey and then run one of two templates, which fetch cells through a callable.
 * Views compute their cells on demand, while PictureDigest::Take stores the same cells for the
 * digest overloads to read back, so both routes give equal results as long as they agree on the
 * cell counts.
 */
#include "workbench/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lmj {
namespace {

// The weights add up to 256, so white gives 256 * 255 >> 8 = 255 and the result always fits a
// byte.
inline uint8_t GreyOf(const uint8_t* bgra) {
    return static_cast<uint8_t>((77 * bgra[2] + 151 * bgra[1] + 28 * bgra[0]) >> 8);
}

// The mean grey of cell (r, c) when the picture is divided into w x h box cells (integer
// cell edges; a picture smaller than the cells repeats its pixels). 64-bit products: a row
// index times a picture size can pass 2^31.
uint8_t CellGrey(const PixelView& p, int64_t r, int64_t c, int64_t w, int64_t h) {
    const int64_t W = p.width, H = p.height;
    // The max keeps a cell at least one pixel high, so the divisor below is never 0. With H = 2
    // and h = 4, row 0 would end at 1 * 2 / 4 = 0 and is lifted to 1. The columns work the same
    // way.
    const int64_t y0 = r * H / h;
    const int64_t y1 = std::max(y0 + 1, (r + 1) * H / h);
    const int64_t x0 = c * W / w;
    const int64_t x1 = std::max(x0 + 1, (c + 1) * W / w);
    uint64_t sum = 0;
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* px = p.bgra + static_cast<size_t>((y * W + x0) * 4);
        for (int64_t x = x0; x < x1; ++x, px += 4) sum += GreyOf(px);
    }
    return static_cast<uint8_t>(sum / static_cast<uint64_t>((y1 - y0) * (x1 - x0)));
}

// Two invalid views do not count as the same size, so the callers may read pixels once this holds.
bool SameSize(const PixelView& a, const PixelView& b) {
    return a.IsValid() && b.IsValid() && a.width == b.width && a.height == b.height;
}

// The comparisons work on grey cells: DiffPercent on 96 x 96, DiffBounds on at most 240 x 180.
constexpr int kPercentCells = 96;
// Never more cells than pixels, so a cell covers at least one pixel and the scale back to pixels
// is at least 1.
int BoundsCellsWide(int width) { return std::min(width, 240); }
int BoundsCellsHigh(int height) { return std::min(height, 180); }

// The two comparisons over grey cells, wherever the cells come from: taken from the pixels as
// they are needed, or kept from an earlier picture (PictureDigest). cells(r, c) gives a cell.
template <typename CellsA, typename CellsB>
double MeanCellDifference(const CellsA& a, const CellsB& b) {
    double sum = 0;
    for (int r = 0; r < kPercentCells; ++r) {
        for (int c = 0; c < kPercentCells; ++c) sum += std::abs(static_cast<int>(a(r, c)) - static_cast<int>(b(r, c)));
    }
    // The mean as a share of the largest difference: cells that all differ by 51 give 51 / 255 *
    // 100 = 20.
    return sum / (kPercentCells * kPercentCells) / 255.0 * 100.0;
}

// Finds the smallest box of cells holding every changed one and scales it to picture pixels. At
// width 480 there are 240 cells, so sx = 2; changes in columns 10 to 12 give x = 20 and w = 13 * 2
// - 20 = 6.
template <typename CellsA, typename CellsB>
bool ChangedCellBox(const CellsA& a, const CellsB& b, int width, int height, ScreenRect* box) {
    const int dw = BoundsCellsWide(width), dh = BoundsCellsHigh(height);
    // Inverted limits: the first changed cell sets all four, and max_r still at -1 means there was
    // none.
    int min_r = dh, max_r = -1, min_c = dw, max_c = -1;
    for (int r = 0; r < dh; ++r) {
        for (int c = 0; c < dw; ++c) {
            // A difference of exactly 28 is still no change. Cells are means, so a small change
            // inside a large cell may stay below the limit.
            if (std::abs(static_cast<int>(a(r, c)) - static_cast<int>(b(r, c))) > 28) {
                min_r = std::min(min_r, r);
                max_r = std::max(max_r, r);
                min_c = std::min(min_c, c);
                max_c = std::max(max_c, c);
            }
        }
    }
    if (max_r < 0) return false;
    const double sx = static_cast<double>(width) / dw;
    const double sy = static_cast<double>(height) / dh;
    if (box) {
        box->x = static_cast<int>(min_c * sx);
        box->y = static_cast<int>(min_r * sy);
        box->w = static_cast<int>((max_c + 1) * sx) - box->x;
        box->h = static_cast<int>((max_r + 1) * sy) - box->y;
    }
    return true;
}

// 64-bit hash of the bytes, eight at a time: tells a picture from an earlier one at a fraction
// of the cost of its grey cells.
uint64_t PixelHash(const PixelView& p) {
    const size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4;
    uint64_t h = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // Copied because the pixel bytes need not be aligned for a 64-bit read.
        std::memcpy(&word, p.bgra + i, 8);
        h = (h ^ word) * 1099511628211ull;
        // Multiplication carries differences only towards the high bits; this brings them back
        // down.
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p.bgra[i]) * 1099511628211ull;
    return h;
}

Bitmap MakeBitmap(int w, int h) {
    Bitmap out;
    out.width = w;
    out.height = h;
    out.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    return out;
}

}  // namespace

PixelView::PixelView(const Bitmap& picture) {
    if (!picture.IsValid()) return;
    width = picture.width;
    height = picture.height;
    bgra = picture.pixels.data();
}

bool Bitmap::IsValid() const {
    if (width <= 0 || height <= 0) return false;
    // Even two sides of INT_MAX times 4 stay below 2^64.
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    return pixels.size() >= need;
}

uint8_t Bitmap::GreyAt(const Bitmap& p, int x, int y) {
    if (!p.IsValid() || x < 0 || y < 0 || x >= p.width || y >= p.height) return 0;
    return GreyOf(&p.pixels[(static_cast<size_t>(y) * p.width + x) * 4]);
}

Bitmap Bitmap::Crop(const Bitmap& src, int x, int y, int w, int h) {
    if (!src.IsValid() || w <= 0 || h <= 0) return Bitmap();
    const int width = src.width, height = src.height;
    // The corner is clamped before the size is cut. In a picture 100 wide, x = 90 and w = 30 give
    // 10 columns, but x = -10 and w = 50 give columns 0 to 49: the width is not shortened by what
    // lay outside on the left.
    x = std::min(std::max(x, 0), width - 1);
    y = std::min(std::max(y, 0), height - 1);
    const int cw = std::min(w, width - x);
    const int ch = std::min(h, height - y);
    Bitmap out = MakeBitmap(cw, ch);
    for (int row = 0; row < ch; ++row) {
        const uint8_t* from = &src.pixels[(static_cast<size_t>(y + row) * width + x) * 4];
        std::copy(from, from + static_cast<size_t>(cw) * 4, &out.pixels[static_cast<size_t>(row) * cw * 4]);
    }
    return out;
}

Bitmap Bitmap::KeepLeftPart(const Bitmap& src, double fraction) {
    if (!src.IsValid()) return Bitmap();
    // Written so that NaN also falls back to the default.
    if (!(fraction > 0.0 && fraction < 1.0)) fraction = 0.55;
    // A picture one pixel wide would otherwise keep int(0.55) = 0 columns.
    const int keep = std::max(1, static_cast<int>(src.width * fraction));
    return Crop(src, 0, 0, keep, src.height);
}

Bitmap Bitmap::StretchForOcr(const Bitmap& src) {
    if (!src.IsValid()) return Bitmap();
    Bitmap out = MakeBitmap(src.width, src.height);
    const size_t count = static_cast<size_t>(src.width) * src.height;
    for (size_t i = 0; i < count; ++i) {
        const int g = GreyOf(&src.pixels[i * 4]);
        int v;
        if (g <= 150) {
            v = 0;
        } else if (g >= 215) {
            v = 255;
        } else {
            // Spreads the 65 steps between the limits over 0 to 255: grey 182 becomes 32 * 255 /
            // 65 = 125.
            v = std::min(255, static_cast<int>((g - 150) * 255.0 / 65));
        }
        uint8_t* p = &out.pixels[i * 4];
        p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
        p[3] = 255;
    }
    return out;
}

Bitmap Bitmap::Upscale(const Bitmap& src, double factor) {
    // Written so that NaN is refused too.
    if (!src.IsValid() || !(factor > 1.001)) return Bitmap();
    const int width = src.width, height = src.height;
    const std::vector<uint8_t>& pixels = src.pixels;
    if (factor > 4.0) factor = 4.0;
    // Sizes in 64 bits: a large source times 4 does not fit an int.
    const int64_t nw = std::max<int64_t>(1, static_cast<int64_t>(width * factor));
    const int64_t nh = std::max<int64_t>(1, static_cast<int64_t>(height * factor));
    // Tested before anything is allocated. Both sides are at least 1, so passing also means that
    // each fits an int.
    if (nw * nh > kMaxUpscalePixels) return Bitmap();
    const int tw = static_cast<int>(nw);
    const int th = static_cast<int>(nh);
    Bitmap out = MakeBitmap(tw, th);
    const double step_x = static_cast<double>(width) / tw;
    const double step_y = static_cast<double>(height) / th;
    // The source columns and weights are the same for every row, so they are worked out once.
    // Enlarging 2 columns to 4 gives a step of 0.5: x = 1 lies halfway between columns 0 and 1,
    // and x = 3 would need column 2, so the last column is repeated.
    std::vector<int> x0s(tw), x1s(tw);
    std::vector<double> fxs(tw);
    for (int x = 0; x < tw; ++x) {
        const double sx = x * step_x;
        x0s[x] = std::min(width - 1, static_cast<int>(sx));
        x1s[x] = std::min(width - 1, x0s[x] + 1);
        fxs[x] = sx - x0s[x];
    }
    for (int y = 0; y < th; ++y) {
        const double sy = y * step_y;
        const int y0 = std::min(height - 1, static_cast<int>(sy));
        const int y1 = std::min(height - 1, y0 + 1);
        const double fy = sy - y0;
        const uint8_t* row0 = &pixels[static_cast<size_t>(y0) * width * 4];
        const uint8_t* row1 = &pixels[static_cast<size_t>(y1) * width * 4];
        uint8_t* dst = &out.pixels[static_cast<size_t>(y) * tw * 4];
        for (int x = 0; x < tw; ++x) {
            const double fx = fxs[x];
            const uint8_t* p00 = row0 + x0s[x] * 4;
            const uint8_t* p10 = row0 + x1s[x] * 4;
            const uint8_t* p01 = row1 + x0s[x] * 4;
            const uint8_t* p11 = row1 + x1s[x] * 4;
            for (int c = 0; c < 4; ++c) {
                // Blends along x in the upper and lower source row, then between the two along y.
                // Alpha is blended like the colours, and the result is truncated, not rounded.
                const double top = p00[c] * (1 - fx) + p10[c] * fx;
                const double bottom = p01[c] * (1 - fx) + p11[c] * fx;
                dst[x * 4 + c] = static_cast<uint8_t>(static_cast<int>(top * (1 - fy) + bottom * fy));
            }
        }
    }
    return out;
}

std::vector<uint8_t> Bitmap::DownsampleGrey(const Bitmap& src, int w, int h) {
    if (w <= 0 || h <= 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    const PixelView view(src);
    // An invalid picture still gives w * h bytes, all 0; only a bad cell count gives an empty
    // result.
    if (!view.IsValid()) return out;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) out[static_cast<size_t>(r) * w + c] = CellGrey(view, r, c, w, h);
    }
    return out;
}

double Bitmap::DiffPercent(const PixelView& a, const PixelView& b) {
    if (!SameSize(a, b)) return 100.0;
    auto cells_a = [&a](int r, int c) { return CellGrey(a, r, c, kPercentCells, kPercentCells); };
    auto cells_b = [&b](int r, int c) { return CellGrey(b, r, c, kPercentCells, kPercentCells); };
    return MeanCellDifference(cells_a, cells_b);
}

bool Bitmap::DiffBounds(const PixelView& a, const PixelView& b, ScreenRect* box) {
    if (!SameSize(a, b)) return false;
    const int dw = BoundsCellsWide(a.width), dh = BoundsCellsHigh(a.height);
    auto cells_a = [&](int r, int c) { return CellGrey(a, r, c, dw, dh); };
    auto cells_b = [&](int r, int c) { return CellGrey(b, r, c, dw, dh); };
    return ChangedCellBox(cells_a, cells_b, a.width, a.height, box);
}

bool PictureDigest::Matches(const PixelView& picture) const {
    // The hash reads every pixel byte, so the cheap size tests come first. An empty digest matches
    // nothing, since a valid picture has a width above 0.
    return picture.IsValid() && picture.width == width && picture.height == height && PixelHash(picture) == hash;
}

void PictureDigest::Take(const PixelView& picture) {
    width = picture.IsValid() ? picture.width : 0;
    height = picture.IsValid() ? picture.height : 0;
    hash = picture.IsValid() ? PixelHash(picture) : 0;
    const int dw = width > 0 ? BoundsCellsWide(width) : 0, dh = height > 0 ? BoundsCellsHigh(height) : 0;
    // Shrinking to 0 for an invalid picture keeps the memory for the next one.
    percent_cells.resize(width > 0 ? static_cast<size_t>(kPercentCells) * kPercentCells : 0);
    bounds_cells.resize(static_cast<size_t>(dw) * dh);
    if (width <= 0) return;
    for (int r = 0; r < kPercentCells; ++r) {
        for (int c = 0; c < kPercentCells; ++c) {
            percent_cells[static_cast<size_t>(r) * kPercentCells + c] =
                CellGrey(picture, r, c, kPercentCells, kPercentCells);
        }
    }
    for (int r = 0; r < dh; ++r) {
        for (int c = 0; c < dw; ++c) bounds_cells[static_cast<size_t>(r) * dw + c] = CellGrey(picture, r, c, dw, dh);
    }
}

double DiffPercent(const PictureDigest& a, const PictureDigest& b) {
    // Two empty digests agree in size but hold no cells to index, so the width is tested as well.
    if (a.width <= 0 || a.width != b.width || a.height != b.height) return 100.0;
    auto cells = [](const PictureDigest& d) {
        return [&d](int r, int c) { return d.percent_cells[static_cast<size_t>(r) * kPercentCells + c]; };
    };
    return MeanCellDifference(cells(a), cells(b));
}

bool DiffBounds(const PictureDigest& a, const PictureDigest& b, ScreenRect* box) {
    if (a.width <= 0 || a.width != b.width || a.height != b.height) return false;
    // Must be the row length Take stored the cells with, or the index lands in another row.
    const int dw = BoundsCellsWide(a.width);
    auto cells = [dw](const PictureDigest& d) {
        return [&d, dw](int r, int c) { return d.bounds_cells[static_cast<size_t>(r) * dw + c]; };
    };
    return ChangedCellBox(cells(a), cells(b), a.width, a.height, box);
}

std::wstring VisualHash(const Bitmap& picture) {
    if (!picture.IsValid()) return std::wstring();
    int cols[9];
    for (int k = 0; k < 9; ++k) {
        // Samples the middle of each ninth: a width of 90 gives columns 5, 15 and so on to 85.
        cols[k] = std::min(picture.width - 1, static_cast<int>(picture.width * (k + 0.5) / 9));
    }
    uint64_t hash = 0;
    for (int i = 0; i < 8; ++i) {
        const int y = std::min(picture.height - 1, static_cast<int>((i + 0.5) * picture.height / 8));
        unsigned byte = 0;
        for (int k = 1; k < 9; ++k) {
            byte <<= 1;
            // A bit is set when a sample is darker than its left neighbour. Equal greys leave it
            // 0, so a picture of one colour hashes to sixteen zeros.
            if (Bitmap::GreyAt(picture, cols[k], y) < Bitmap::GreyAt(picture, cols[k - 1], y)) byte |= 1;
        }
        hash = (hash << 8) | byte;
    }
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring text(16, L'0');
    // Filled from the right, lowest four bits first, so the top row's byte comes first in the
    // text.
    for (int i = 15; i >= 0; --i, hash >>= 4) text[i] = kHex[hash & 0xF];
    return text;
}

}  // namespace lmj
