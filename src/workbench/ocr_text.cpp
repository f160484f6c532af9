/*
 * Cleans recognised text and repairs it against a hint. NormalizeLine is the main path: it trims,
 * joins split words, glues punctuation, collapses the remaining white space and converts to
 * simplified characters; NormalizeCompact then drops the white space altogether. Reconcile slides
 * windows over the normalised hint, measures each with EditDistance, and uses the two word lists
 * to decide which windows may replace the line.
 */
#include "workbench/ocr_text.h"

#include <algorithm>
#include <cwchar>

#include "core/text_util.h"

namespace lmj {
namespace {

// The countdowns the workbench writes after a message on the same line ("179秒后超时").
const wchar_t* const kTimeoutSuffixes[] = {L"秒后超时", L"分钟后超时", L"小时后超时"};

// True when a countdown starts at `pos`: ASCII digits followed by a timeout suffix.
bool CountdownStartsAt(const std::wstring& s, size_t pos) {
    // Without a digit at the start it is no countdown, even when a suffix stands there.
    size_t end = pos;
    while (end < s.size() && IsAsciiDigit(s[end])) ++end;
    if (end == pos) return false;
    for (const wchar_t* suffix : kTimeoutSuffixes) {
        if (s.compare(end, std::wcslen(suffix), suffix) == 0) return true;
    }
    return false;
}

// Joins runs of white space between two word units; true when a run was dropped. A run
// between a message's trailing digits and the countdown after them stays, or the two numbers
// would read as one ("1806 179秒后超时" is not "1806179秒后超时").
bool JoinSplitWords(std::wstring& s) {
    std::wstring out;
    out.reserve(s.size());
    bool dropped = false;
    size_t i = 0;
    while (i < s.size()) {
        if (!IsWhitespaceUnit(s[i])) {
            out.push_back(s[i++]);
            continue;
        }
        size_t end = i;
        while (end < s.size() && IsWhitespaceUnit(s[end])) ++end;
        const bool digits_then_countdown = !out.empty() && IsAsciiDigit(out.back()) && CountdownStartsAt(s, end);
        // A run at either end of the text has a word on one side only and is kept; the caller
        // trims those.
        const bool between_words =
            !out.empty() && IsWordUnit(out.back()) && end < s.size() && IsWordUnit(s[end]) && !digits_then_countdown;
        if (between_words) {
            dropped = true;
        } else {
            // The run is copied at full length here; CollapseWhitespace shortens it to one space
            // later.
            out.append(s, i, end - i);
        }
        i = end;
    }
    s.swap(out);
    return dropped;
}

// Removes white space on both sides of a punctuation mark: blanks before it are popped from the
// output, blanks after it are skipped in the input. "你好 ， 在吗" becomes "你好，在吗".
std::wstring GlueMarks(const std::wstring& s) {
    std::wstring out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const wchar_t c = s[i++];
        if (!IsOcrMark(c)) {
            out.push_back(c);
            continue;
        }
        while (!out.empty() && IsWhitespaceUnit(out.back())) out.pop_back();
        out.push_back(c);
        while (i < s.size() && IsWhitespaceUnit(s[i])) ++i;
    }
    return out;
}

std::wstring CollapseWhitespace(const std::wstring& s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (!IsWhitespaceUnit(s[i])) {
            out.push_back(s[i++]);
            continue;
        }
        out.push_back(L' ');
        while (i < s.size() && IsWhitespaceUnit(s[i])) ++i;
    }
    return out;
}

// Bounds the work in Reconcile, which tries up to seven window lengths at each start and runs a
// quadratic distance for each.
constexpr size_t kMaxHintUnits = 160;

}  // namespace

bool IsOcrMark(wchar_t c) {
    static const wchar_t kMarks[] = L"，。！？、；：,.!?;:";
    // wcschr also finds the terminating zero, so without the first test a zero unit would count as
    // a mark.
    return c != 0 && std::wcschr(kMarks, c) != nullptr;
}

std::wstring NormalizeLine(const std::wstring& text) {
    std::wstring s = TrimWhitespace(text);
    if (s.empty()) return s;
    // Each further pass sees the text already joined; the loop ends once a pass drops nothing, and
    // after four at the latest.
    for (int pass = 0; pass < 4; ++pass) {
        if (!JoinSplitWords(s)) break;
    }
    s = TrimWhitespace(CollapseWhitespace(GlueMarks(s)));
    return ToSimplified(s);
}

std::wstring NormalizeCompact(const std::wstring& text) { return RemoveWhitespace(NormalizeLine(text)); }

namespace {

// Levenshtein distance of a to b, or (piece) to the closest piece of b: then a may begin and
// end anywhere in b at no cost.
int Distance(const std::wstring& a, const std::wstring& b, bool piece) {
    if (a.empty()) return piece ? 0 : static_cast<int>(b.size());
    if (b.empty()) return static_cast<int>(a.size());
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    // Row zero is the cost of reaching each place in b before any of a is used. Zeros let a piece
    // start anywhere for free: "发货" against "今天发货吗" is 0 as a piece, but 3 as a whole.
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = piece ? 0 : static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            const int diag = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, diag});
        }
        prev.swap(cur);
    }
    // After the last swap the finished row is in prev. Its minimum lets the piece end anywhere,
    // while its last cell demands all of b.
    return piece ? *std::min_element(prev.begin(), prev.end()) : prev[b.size()];
}

}  // namespace

int EditDistance(const std::wstring& a, const std::wstring& b) { return Distance(a, b, false); }

int PieceDistance(const std::wstring& a, const std::wstring& b) { return Distance(a, b, true); }

// Gives the simplified line, or a stretch of the hint that is close enough to be its correct
// reading. The line itself only goes through ToSimplified, so its spacing still counts in the
// distance.
std::wstring Reconcile(const std::wstring& line, const std::wstring& hint) {
    const std::wstring text = ToSimplified(line);
    std::wstring h = NormalizeLine(hint);
    if (text.size() < 3 || h.size() < 3) return text;
    if (h.size() > kMaxHintUnits) h.resize(kMaxHintUnits);

    const size_t n = text.size();
    const size_t lo = n > 3 ? n - 3 : 2;
    const size_t hi = n + 3;
    // Larger than any distance that can occur: windows have at most 160 units and the text is at
    // most three longer.
    int best_distance = 999;
    bool have_best = false;
    std::wstring best;
    for (size_t i = 0; i < h.size(); ++i) {
        for (size_t len = lo; len <= hi && i + len <= h.size(); ++len) {
            const std::wstring candidate = h.substr(i, len);
            // Panel wording and starred text in the hint must not end up in the result, so such
            // windows are passed over.
            if (ContainsAny(candidate, WorkbenchWords()) || candidate.find(L'*') != std::wstring::npos) continue;
            const int d = EditDistance(text, candidate);
            // The strict test keeps the earliest start on a tie, and the shortest window at that
            // start.
            if (d < best_distance) {
                best_distance = d;
                best = candidate;
                have_best = true;
            }
        }
    }
    if (!have_best) return text;
    // A product word missing from the line earns the looser limit of 2: "电滋炉" becomes "电磁炉" at
    // distance 1.
    if (best_distance <= 2 && ContainsAny(best, ProductWords()) && !ContainsAny(text, ProductWords())) return best;
    // Otherwise the window must be longer than the line, which restores a dropped unit: "什么时发货"
    // with the hint "什么时候发货" becomes the hint. An equally long window is not taken, as it would
    // only swap one character for another.
    if (best_distance <= 1 && (best.size() == n + 1 || best.size() == n + 2)) return best;
    return text;
}

const WordList& ProductWords() {
    static const WordList words = {L"电磁炉", L"鸡蛋卷", L"三明治", L"烤盘",   L"铝合金", L"材质",
                                   L"库存",   L"发货",   L"快递",   L"平底锅", L"煎蛋",   L"不粘"};
    return words;
}

const WordList& WorkbenchWords() {
    static const WordList words = {L"账号",     L"待回复",   L"超时", L"已等待",   L"秒后",     L"小时",
                                   L"购买力",   L"机器人",   L"接待", L"发送商品", L"全部在售", L"条数据",
                                   L"小额收款", L"服务用语", L"库存", L"商品推荐", L"快捷回复", L"待办详情"};
    return words;
}

}  // namespace lmj
