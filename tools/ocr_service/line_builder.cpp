/*
 * Turns groups of recognised words into ordered text lines and writes them out as a tab-separated
 * reply. BuildLines filters and orders each group, cuts it at wide gaps, then removes overlapping
 * lines and sorts the rest down the picture. TightenToInk works on one word at a time and belongs
 * before BuildLines, since gaps, heights and overlaps are all measured on the word boxes. AddLine
 * lets no line without words through, and the later steps that take a line's first word or divide
 * by its word count depend on that.
 */
#include "line_builder.h"

#include <algorithm>

namespace ocr_service {

namespace {

// A gap wider than this many line heights separates two lines on the same row (for example a
// buyer's bubble and a seller's).
constexpr double kSplitGapLineHeights = 1.5;
// Grey difference below which a word box is taken as having no ink to hug.
constexpr int kMinInkContrast = 48;

// Decodes one UTF-8 code point at s[i]; returns 0 for a broken sequence.
char32_t DecodeAt(const std::string& s, size_t i, size_t* len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 110 is two bytes, 1110 three, 11110 four. A
    // continuation byte matches none of them and counts as broken.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    *len = n ? n : 1;
    if (n == 0 || i + n > s.size()) return 0;
    if (n == 1) return c;
    // The mask strips the length marker from the lead byte, and each further byte adds six bits:
    // E5 A5 BD gives 5, then 0x165, then 0x597D.
    char32_t cp = c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

char32_t FirstCodePoint(const std::string& s) {
    size_t len;
    return s.empty() ? 0 : DecodeAt(s, 0, &len);
}

char32_t LastCodePoint(const std::string& s) {
    if (s.empty()) return 0;
    // Walks back over continuation bytes (10xxxxxx) to the lead byte of the last character,
    // stopping at the start of the string.
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    size_t len;
    return DecodeAt(s, i, &len);
}

// Han ideographs, CJK punctuation, kana and full-width forms: written without spaces.
bool IsCjk(char32_t c) {
    // The 0 that stands for an empty or broken sequence is outside these ranges, so it counts as
    // not CJK.
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

int MedianHeight(const std::vector<Word>& words) {
    std::vector<int> h;
    for (const Word& w : words) h.push_back(w.bottom - w.top);
    std::sort(h.begin(), h.end());
    // An even count takes the upper of the two middle heights: 10 and 20 give 20.
    return h.empty() ? 0 : h[h.size() / 2];
}

void AddLine(std::vector<Word> words, std::vector<Line>* out) {
    if (words.empty()) return;
    Line line;
    // The text has to be joined before the words are moved away.
    line.text = JoinWords(words);
    line.words = std::move(words);
    if (!line.text.empty()) out->push_back(std::move(line));
}

struct Extent {
    int left, top, right, bottom;
    long Area() const { return static_cast<long>(right - left) * (bottom - top); }
};

Extent ExtentOf(const Line& l) {
    Extent e{l.words.front().left, l.words.front().top, l.words.front().right, l.words.front().bottom};
    for (const Word& w : l.words) {
        e.left = std::min(e.left, w.left);
        e.top = std::min(e.top, w.top);
        e.right = std::max(e.right, w.right);
        e.bottom = std::max(e.bottom, w.bottom);
    }
    return e;
}

float MeanConfidence(const Line& l) {
    float sum = 0;
    for (const Word& w : l.words) sum += w.confidence;
    return sum / static_cast<float>(l.words.size());
}

// Tesseract sometimes reads one stroke band twice, as a second, garbled line lying over the
// real one. Lines on a screen never overlap: of two lines sharing at least half of the
// smaller one's area, keep the more confident.
std::vector<Line> DropOverlappingLines(std::vector<Line> lines) {
    std::vector<bool> dropped(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        for (size_t j = i + 1; j < lines.size(); ++j) {
            // A dropped line takes no further part, so it cannot remove another one.
            if (dropped[i] || dropped[j]) continue;
            Extent a = ExtentOf(lines[i]);
            Extent b = ExtentOf(lines[j]);
            Extent cut{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                       std::min(a.bottom, b.bottom)};
            // Has to come before the area test: with both sides negative, the product would look
            // like a real overlap.
            if (cut.left >= cut.right || cut.top >= cut.bottom) continue;
            // With areas 1000 and 400, a shared area of 200 is enough to count as a duplicate. On
            // equal confidence the earlier line stays.
            if (cut.Area() * 2 < std::min(a.Area(), b.Area())) continue;
            if (MeanConfidence(lines[i]) >= MeanConfidence(lines[j])) {
                dropped[j] = true;
            } else {
                dropped[i] = true;
            }
        }
    }
    std::vector<Line> kept;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!dropped[i]) kept.push_back(std::move(lines[i]));
    }
    return kept;
}

}  // namespace

void TightenToInk(const std::vector<unsigned char>& grey, int width, int height, Word* word) {
    // Clipping to the picture keeps the pixel indexes below in range; a box wholly outside is left
    // as it was.
    int left = std::max(0, word->left);
    int top = std::max(0, word->top);
    int right = std::min(width, word->right);
    int bottom = std::min(height, word->bottom);
    if (left >= right || top >= bottom) return;
    int lo = 255;
    int hi = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            int g = grey[static_cast<size_t>(y) * width + x];
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    }
    if (hi - lo < kMinInkContrast) return;
    int mid = (lo + hi) / 2;
    long dark = 0;
    long total = static_cast<long>(right - left) * (bottom - top);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) dark += grey[static_cast<size_t>(y) * width + x] < mid;
    }
    // Greys from 40 to 240 split at 140; if 30 of 100 pixels are darker, the dark ones are the
    // ink. A tie also counts as dark ink.
    bool ink_is_dark = dark * 2 <= total;
    // Starts inside out, so the first ink pixel sets all four edges.
    int ink_left = right, ink_top = bottom, ink_right = left, ink_bottom = top;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            bool is_dark = grey[static_cast<size_t>(y) * width + x] < mid;
            if (is_dark != ink_is_dark) continue;
            ink_left = std::min(ink_left, x);
            ink_top = std::min(ink_top, y);
            ink_right = std::max(ink_right, x + 1);
            ink_bottom = std::max(ink_bottom, y + 1);
        }
    }
    if (ink_left >= ink_right || ink_top >= ink_bottom) return;
    word->left = ink_left;
    word->top = ink_top;
    word->right = ink_right;
    word->bottom = ink_bottom;
}

std::string JoinWords(const std::vector<Word>& words) {
    std::string text;
    for (const Word& w : words) {
        if (w.text.empty()) continue;
        if (!text.empty() && !(IsCjk(LastCodePoint(text)) && IsCjk(FirstCodePoint(w.text)))) text += ' ';
        text += w.text;
    }
    return text;
}

void OrderWords(std::vector<Word>* words) {
    std::vector<Word> ordered;
    ordered.reserve(words->size());
    for (Word& w : *words) {
        // Starts at the end and steps left only past words that begin at or after this one's right
        // edge. With 50-80 in place, 10-40 goes before it, but 45-60 overlaps and stays after.
        size_t at = ordered.size();
        while (at > 0 && w.right <= ordered[at - 1].left) --at;
        ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(at), std::move(w));
    }
    *words = std::move(ordered);
}

std::vector<Line> BuildLines(const std::vector<std::vector<Word>>& tesseract_lines) {
    std::vector<Line> lines;
    for (const auto& group : tesseract_lines) {
        std::vector<Word> words;
        for (const Word& w : group) {
            // Words without text or area would distort the median height and the gaps.
            if (!w.text.empty() && w.right > w.left && w.bottom > w.top) words.push_back(w);
        }
        OrderWords(&words);
        // Words 20 pixels high allow a gap of 30; 31 starts a new line.
        double max_gap = kSplitGapLineHeights * MedianHeight(words);
        std::vector<Word> current;
        int right = 0;
        for (const Word& w : words) {
            if (!current.empty() && w.left - right > max_gap) {
                AddLine(std::move(current), &lines);
                current.clear();
            }
            // Keeps the furthest right edge so far, because a word may end before an overlapping
            // one that precedes it.
            right = current.empty() ? w.right : std::max(right, w.right);
            current.push_back(w);
        }
        AddLine(std::move(current), &lines);
    }
    // Runs over the lines of all groups together, as a duplicate may come from another group.
    lines = DropOverlappingLines(std::move(lines));
    auto centre = [](const Line& l) {
        int top = l.words.front().top;
        int bottom = l.words.front().bottom;
        for (const Word& w : l.words) {
            top = std::min(top, w.top);
            bottom = std::max(bottom, w.bottom);
        }
        return top + bottom;  // twice the centre; only compared
    };
    // The left edge decides only between lines with exactly equal centres.
    std::stable_sort(lines.begin(), lines.end(), [&](const Line& a, const Line& b) {
        int ca = centre(a);
        int cb = centre(b);
        if (ca != cb) return ca < cb;
        return a.words.front().left < b.words.front().left;
    });
    return lines;
}

std::string FormatReply(const std::vector<Line>& lines) {
    // Tabs and line breaks delimit the reply's fields and records, so inside text they become
    // spaces. Bytes of multi-byte UTF-8 characters are all 0x80 or above and stay untouched.
    auto clean = [](std::string s) {
        for (char& c : s) {
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        }
        return s;
    };
    std::string out;
    for (const Line& line : lines) {
        out += "L\t" + clean(line.text) + "\n";
        for (const Word& w : line.words) {
            // Sends width and height instead of the exclusive edges: left 10 and right 50 go out
            // as 10 and 40.
            out += "W\t" + std::to_string(w.left) + "\t" + std::to_string(w.top) + "\t" +
                   std::to_string(w.right - w.left) + "\t" + std::to_string(w.bottom - w.top) + "\t" + clean(w.text) +
                   "\n";
        }
    }
    return out;
}

}  // namespace ocr_service
