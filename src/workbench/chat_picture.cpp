#include "workbench/chat_picture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <vector>

namespace lmj {
namespace {

// A pixel is text when its grey differs this much from the chat's background: bubble fills and
// borders stay below it, glyph strokes are far above.
constexpr int kTextContrast = 24;
// The side of the square blocks compared.
constexpr int kBlock = 8;
// A block differs when its pixels differ by this much grey on average: another glyph there.
constexpr int kBlockDifference = 10;
// The scrolls tried besides none: those that most rows of text agree on.
constexpr size_t kScrollsTried = 3;
// A row of text found this often in the other picture names no scroll (a bubble's edge, a
// repeated line).
constexpr size_t kCommonRow = 4;

struct Grey {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> values;
    int At(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

Grey GreyPicture(const PixelView& p) {
    Grey g;
    g.width = p.width;
    g.height = p.height;
    g.values.resize(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < g.values.size(); ++i) {
        const uint8_t* px = p.bgra + i * 4;
        g.values[i] = static_cast<uint8_t>((77 * px[2] + 151 * px[1] + 28 * px[0]) >> 8);
    }
    return g;
}

int Background(const Grey& g) {
    std::array<int, 256> histogram{};
    for (uint8_t v : g.values) ++histogram[v];
    return static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

// Per row: whether it holds text, and a hash of its pixels (equal rows, equal hashes).
struct Rows {
    std::vector<bool> text;
    std::vector<uint64_t> hash;
};

Rows RowsOf(const Grey& g, int background) {
    Rows rows;
    rows.text.assign(static_cast<size_t>(g.height), false);
    rows.hash.assign(static_cast<size_t>(g.height), 0);
    for (int y = 0; y < g.height; ++y) {
        uint64_t h = 14695981039346656037ull;
        bool text = false;
        for (int x = 0; x < g.width; ++x) {
            const int v = g.At(x, y);
            text = text || std::abs(v - background) > kTextContrast;
            h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull;
        }
        rows.text[static_cast<size_t>(y)] = text;
        rows.hash[static_cast<size_t>(y)] = h;
    }
    return rows;
}

// The scrolls (rows the text moved up; negative: down) that rows of text of the first picture
// found again in the second agree on, most agreed first.
std::vector<int> LikelyScrolls(const Rows& a, const Rows& b) {
    std::unordered_map<uint64_t, std::vector<int>> where;
    for (size_t y = 0; y < b.hash.size(); ++y) {
        if (b.text[y]) where[b.hash[y]].push_back(static_cast<int>(y));
    }
    std::map<int, int> votes;
    for (size_t y = 0; y < a.hash.size(); ++y) {
        if (!a.text[y]) continue;
        auto it = where.find(a.hash[y]);
        if (it == where.end() || it->second.size() > kCommonRow) continue;
        for (int y2 : it->second) ++votes[static_cast<int>(y) - y2];
    }
    std::vector<std::pair<int, int>> ranked(votes.begin(), votes.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const std::pair<int, int>& x, const std::pair<int, int>& y) { return x.second > y.second; });
    std::vector<int> scrolls;
    for (size_t i = 0; i < ranked.size() && i < kScrollsTried; ++i) scrolls.push_back(ranked[i].first);
    return scrolls;
}

bool BlockHasText(const Grey& g, int x0, int y0, int background) {
    for (int y = y0; y < y0 + kBlock && y < g.height; ++y) {
        for (int x = x0; x < x0 + kBlock && x < g.width; ++x) {
            if (std::abs(g.At(x, y) - background) > kTextContrast) return true;
        }
    }
    return false;
}

// The percent of the first picture's text blocks that the second, moved back by `scroll` rows,
// does not show as they were; 100 when less than half of them stay in the part both show.
double ChangeAtScroll(const Grey& a, const Grey& b, const Rows& b_rows, int background, int scroll,
                      double min_kept_share) {
    // A chat drops a line that no longer fits whole: above the second picture's first text
    // there is nothing left of the lines that went out.
    int b_first = b.height;
    for (int y = 0; y < b.height; ++y) {
        if (b_rows.text[static_cast<size_t>(y)]) {
            b_first = y;
            break;
        }
    }
    int text_blocks = 0, kept = 0, differing = 0;
    for (int y0 = 0; y0 < a.height; y0 += kBlock) {
        const int rows = std::min(kBlock, a.height - y0);
        for (int x0 = 0; x0 < a.width; x0 += kBlock) {
            if (!BlockHasText(a, x0, y0, background)) continue;
            ++text_blocks;
            const int y1 = y0 - scroll;
            if (y1 + rows <= b_first || y1 + rows > b.height) continue;  // scrolled out at the top
            ++kept;
            const int cols = std::min(kBlock, a.width - x0);
            int sum = 0;
            for (int dy = 0; dy < rows; ++dy) {
                for (int dx = 0; dx < cols; ++dx) sum += std::abs(a.At(x0 + dx, y0 + dy) - b.At(x0 + dx, y1 + dy));
            }
            if (sum > kBlockDifference * rows * cols) ++differing;
        }
    }
    if (kept == 0 && text_blocks > 0) return 100.0;
    if (kept < min_kept_share * text_blocks) return 100.0;
    return kept == 0 ? 0.0 : 100.0 * differing / kept;
}

}  // namespace

double ChatChangePercent(const PixelView& earlier, const PixelView& now, double min_kept_share) {
    if (!earlier.IsValid() || !now.IsValid() || earlier.width != now.width || earlier.height != now.height) {
        return 100.0;
    }
    const Grey a = GreyPicture(earlier);
    const Grey b = GreyPicture(now);
    const int background = Background(a);
    const Rows b_rows = RowsOf(b, background);
    std::vector<int> scrolls = {0};
    for (int s : LikelyScrolls(RowsOf(a, background), b_rows)) {
        if (s != 0) scrolls.push_back(s);
    }
    double best = 100.0;
    for (int s : scrolls) best = std::min(best, ChangeAtScroll(a, b, b_rows, background, s, min_kept_share));
    return best;
}

bool ChatHasText(const PixelView& picture) {
    if (!picture.IsValid()) return false;
    const Grey g = GreyPicture(picture);
    const int background = Background(g);
    return std::any_of(g.values.begin(), g.values.end(),
                       [background](uint8_t v) { return std::abs(v - background) > kTextContrast; });
}

}  // namespace lmj
