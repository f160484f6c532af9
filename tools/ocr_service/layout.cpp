#include "layout.h"

#include <algorithm>

namespace ocr_service {

namespace {

// A pixel is ink when it is darker than this share (of 255) of the light background around
// it. Screen text is dark grey to black on white, light grey or pale blue; borders and panels
// differ from their background by far less.
constexpr int kInkBelow = 190;
// Pixels lighter than that but below this share belong to ink they touch: the faint strokes
// of small grey text. A pale frame (a button's) has no dark core and stays out.
constexpr int kFaintInkBelow = 228;
// Straight ink runs at least this long are frames and rules, not text: removed before cutting,
// or a dialog's frame would hold everything inside it together as one band.
constexpr int kLongRun = 120;
// The background level is the lightest grey in a window of this many pixels around a pixel
// (in each direction), so text on a pale fill and text on white are both found.
constexpr int kBackgroundRadius = 24;
// Bands lower than this are specks, not text.
constexpr int kMinLineHeight = 8;
// An empty gap wider than this many band heights separates two lines on one row: text beside
// a bubble (a read mark) is read apart from the bubble's text.
constexpr double kSplitGapHeights = 1.0;
// How deep the cuts nest: a part of a band whose own rows split is cut again.
constexpr int kMaxDepth = 6;
// Grey spread below which a block holds no text (a grey cell, a bare button face).
constexpr int kMinTextSpread = 40;

struct Mask {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> ink;
    bool At(int x, int y) const { return ink[static_cast<size_t>(y) * width + x] != 0; }
};

// Running maximum over a window of radius r along one line of n values (stride apart).
void WindowMaximum(const unsigned char* src, unsigned char* dst, int n, size_t stride, int r, std::vector<int>* queue) {
    // A monotonic queue of indices whose values decrease from front to back.
    std::vector<int>& q = *queue;
    q.assign(static_cast<size_t>(n) + 1, 0);
    int head = 0, tail = 0;
    int next = 0;  // the next index to enter the window
    for (int i = 0; i < n; ++i) {
        const int last = std::min(n - 1, i + r);
        for (; next <= last; ++next) {
            while (tail > head && src[q[tail - 1] * stride] <= src[next * stride]) --tail;
            q[tail++] = next;
        }
        while (q[head] < i - r) ++head;
        dst[i * stride] = src[q[head] * stride];
    }
}

// Lightest grey within the window around each pixel.
std::vector<unsigned char> LocalMaximum(const std::vector<unsigned char>& grey, int w, int h, int r) {
    std::vector<unsigned char> rows(grey.size());
    std::vector<unsigned char> out(grey.size());
    std::vector<int> queue;
    for (int y = 0; y < h; ++y) {
        WindowMaximum(&grey[static_cast<size_t>(y) * w], &rows[static_cast<size_t>(y) * w], w, 1, r, &queue);
    }
    for (int x = 0; x < w; ++x) WindowMaximum(&rows[x], &out[x], h, static_cast<size_t>(w), r, &queue);
    return out;
}

Mask InkMask(const std::vector<unsigned char>& flat, int w, int h) {
    Mask mask;
    mask.width = w;
    mask.height = h;
    mask.ink.resize(flat.size());
    std::vector<int> todo;
    for (size_t i = 0; i < flat.size(); ++i) {
        mask.ink[i] = flat[i] < kInkBelow;
        if (mask.ink[i]) todo.push_back(static_cast<int>(i));
    }
    while (!todo.empty()) {
        const int i = todo.back();
        todo.pop_back();
        const int x = i % w;
        const int y = i / w;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                const int n = ny * w + nx;
                if (!mask.ink[n] && flat[n] < kFaintInkBelow) {
                    mask.ink[n] = 1;
                    todo.push_back(n);
                }
            }
        }
    }
    // Runs are found on the thresholded picture and cleared afterwards, so a rule crossing a
    // frame is removed as well as the frame.
    std::vector<unsigned char> rule(flat.size(), 0);
    for (int pass = 0; pass < 2; ++pass) {
        const bool across = pass == 0;
        const int lines = across ? h : w;
        const int length = across ? w : h;
        for (int a = 0; a < lines; ++a) {
            auto index = [&](int b) {
                return across ? static_cast<size_t>(a) * w + b : static_cast<size_t>(b) * w + a;
            };
            int start = -1;
            for (int b = 0; b <= length; ++b) {
                const bool ink = b < length && mask.ink[index(b)];
                if (ink && start < 0) start = b;
                if (!ink && start >= 0) {
                    if (b - start >= kLongRun) {
                        for (int k = start; k < b; ++k) rule[index(k)] = 1;
                    }
                    start = -1;
                }
            }
        }
    }
    for (size_t i = 0; i < rule.size(); ++i) {
        if (rule[i]) mask.ink[i] = 0;
    }
    return mask;
}

// Runs of rows (vertical = true) or columns with ink inside the box, as [from, to) pairs.
std::vector<std::pair<int, int>> Runs(const Mask& m, const Box& b, bool rows) {
    std::vector<std::pair<int, int>> runs;
    const int n = rows ? b.Height() : b.Width();
    int start = -1;
    for (int i = 0; i <= n; ++i) {
        bool any = false;
        if (i < n) {
            if (rows) {
                for (int x = b.left; x < b.right && !any; ++x) any = m.At(x, b.top + i);
            } else {
                for (int y = b.top; y < b.bottom && !any; ++y) any = m.At(b.left + i, y);
            }
        }
        if (any && start < 0) start = i;
        if (!any && start >= 0) {
            runs.emplace_back(start, i);
            start = -1;
        }
    }
    return runs;
}

// The box shrunk to its ink; false when it has none.
bool ShrinkToInk(const Mask& m, Box* b) {
    const auto rows = Runs(m, *b, true);
    const auto cols = Runs(m, *b, false);
    if (rows.empty() || cols.empty()) return false;
    Box s{b->left + cols.front().first, b->top + rows.front().first, b->left + cols.back().second,
          b->top + rows.back().second};
    *b = s;
    return true;
}

bool HasText(const std::vector<unsigned char>& grey, int w, const Box& b) {
    int lo = 255, hi = 0;
    // The inner part only: a block's own edge is not text.
    const int mx = std::min(b.Width() / 4, 4);
    const int my = std::min(b.Height() / 4, 4);
    for (int y = b.top + my; y < b.bottom - my; ++y) {
        for (int x = b.left + mx; x < b.right - mx; ++x) {
            const int g = grey[static_cast<size_t>(y) * w + x];
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    }
    return hi - lo >= kMinTextSpread;
}

void Cut(const Mask& m, const std::vector<unsigned char>& grey, Box box, int depth, std::vector<Box>* out) {
    if (!ShrinkToInk(m, &box)) return;
    for (const auto& band_rows : Runs(m, box, true)) {
        Box band{box.left, box.top + band_rows.first, box.right, box.top + band_rows.second};
        if (!ShrinkToInk(m, &band)) continue;
        const double max_gap = kSplitGapHeights * band.Height();
        // Parts of the band: column runs joined across gaps up to max_gap.
        std::vector<Box> parts;
        for (const auto& c : Runs(m, band, false)) {
            const int l = band.left + c.first;
            const int r = band.left + c.second;
            if (!parts.empty() && l - parts.back().right <= max_gap) {
                parts.back().right = r;
            } else {
                parts.push_back(Box{l, band.top, r, band.bottom});
            }
        }
        for (Box part : parts) {
            if (!ShrinkToInk(m, &part)) continue;
            // A part that is lower than its band, or whose own rows split, is cut again.
            const bool changed = part.top != band.top || part.bottom != band.bottom || parts.size() > 1;
            if (changed && depth < kMaxDepth && Runs(m, part, true).size() > 1) {
                Cut(m, grey, part, depth + 1, out);
                continue;
            }
            if (part.Height() < kMinLineHeight || !HasText(grey, m.width, part)) continue;
            out->push_back(part);
        }
    }
}

}  // namespace

std::vector<unsigned char> FlattenBackground(const std::vector<unsigned char>& grey, int width, int height) {
    std::vector<unsigned char> flat(grey.size());
    if (width <= 0 || height <= 0) return flat;
    const std::vector<unsigned char> background = LocalMaximum(grey, width, height, kBackgroundRadius);
    for (size_t i = 0; i < grey.size(); ++i) {
        flat[i] = background[i] ? static_cast<unsigned char>(grey[i] * 255 / background[i]) : 0;
    }
    return flat;
}

std::vector<Box> FindTextLines(const std::vector<unsigned char>& flat, int width, int height) {
    std::vector<Box> lines;
    if (width <= 0 || height <= 0) return lines;
    const Mask mask = InkMask(flat, width, height);
    Cut(mask, flat, Box{0, 0, width, height}, 0, &lines);
    std::stable_sort(lines.begin(), lines.end(), [](const Box& a, const Box& b) {
        return a.top + a.bottom != b.top + b.bottom ? a.top + a.bottom < b.top + b.bottom : a.left < b.left;
    });
    return lines;
}

}  // namespace ocr_service
