/*
 * Sorts recognised text by simple rules: how garbled it looks, whether it belongs to the
 * workbench's own interface, whether it can serve as a preview, and whether it announces a
 * handover. Most of the classifiers trim or strip whitespace and then look for phrases from fixed
 * lists, while the garble score counts kinds of characters. The last three functions compare sets
 * of lines to tell whether two readings share content. No state is kept between calls apart from
 * the constant word lists, which are built on first use.
 */
#include "workbench/text_classify.h"

#include <algorithm>
#include <cwchar>

#include "core/text_util.h"
#include "workbench/ocr_text.h"

namespace lmj {

const wchar_t kMobileSiteWord[] = L"lmjmobile";

namespace {

// Components of characters; finding them standing alone suggests that a character was split in
// recognition.
const wchar_t kSplitRadicals[] = L"亻冫丨丿钅讠纟扌氵忄犭辶廴彳疒艹宀冖刂攵灬爫丬疋虍巛厶卩勹匚";
// Given as code units, so the closing 0 is needed: InSet searches the array as a C string.
const wchar_t kOddSymbols[] = {0x00A3, 0x0060, 0x007C, 0x00A7, 0x00B1, 0x007E, 0x005E,
                               0x005C, 0x203B, 0x25CF, 0x25C6, 0x00A4, 0};

// wcschr also matches the terminator, so without the first test a zero unit would count as a
// member of each set.
bool InSet(const wchar_t* set, wchar_t c) { return c != 0 && std::wcschr(set, c) != nullptr; }

const WordList& HandoverPhrases() {
    static const WordList words = {L"转接人工", L"转人工",   L"为您转接", L"正在转接",
                                   L"接入人工", L"人工接待", L"转接客服", L"转接中"};
    return words;
}

// Compared with text whose whitespace has been removed, so an entry containing a space could never
// match.
const WordList& WorkbenchPhrases() {
    static const WordList words = {L"个账号",
                                   L"条待回复",
                                   L"待回复消息",
                                   L"秒后超时",
                                   L"分钟后超时",
                                   L"小时后超时",
                                   L"已等待",
                                   L"后超时",
                                   L"查看商品规格",
                                   L"商品ID",
                                   L"订单编号",
                                   L"收款金额",
                                   L"小额收款",
                                   L"小额打款",
                                   L"发送商品",
                                   L"全部在售",
                                   L"条数据",
                                   L"服务用语",
                                   L"快捷回复",
                                   L"待办详情",
                                   L"工单提醒",
                                   L"消费者申请售后",
                                   L"查看物流详情",
                                   L"客服回复助手",
                                   L"购买力",
                                   L"今日浏览",
                                   L"收货信息",
                                   L"重要！您有",
                                   L"不符合资源",
                                   L"建议先与消",
                                   L"到货有问题可联系",
                                   L"购买哒",
                                   L"需要的亲",
                                   L"下单就发",
                                   L"立即购买",
                                   L"加入购物车",
                                   L"MsgRemindDlg",
                                   L"MsgStrengthenRemindDlg",
                                   L"MessageNoticeWnd",
                                   L"http",
                                   L"https",
                                   L"://",
                                   L"mobile.",
                                   kMobileSiteWord,
                                   L"lumingji",
                                   L"Dlg",
                                   L"Wnd",
                                   L"Widget",
                                   L"WindowClass"};
    return words;
}

// Compared with text that is only trimmed, so a phrase broken by an inner space is not found. Bare
// words such as 账号 and 超时 are listed, which makes a longer sentence containing one of them count
// as noise.
const WordList& InterfaceNoiseWords() {
    static const WordList words = {L"账号",
                                   L"待回复",
                                   L"秒后超时",
                                   L"后超时",
                                   L"已等待",
                                   L"超时",
                                   L"购买力",
                                   L"小额收款",
                                   L"小额打款",
                                   L"收款金额",
                                   L"发送商品",
                                   L"全部在售",
                                   L"条数据",
                                   L"服务用语",
                                   L"快捷回复",
                                   L"待办详情",
                                   L"查看商品规格",
                                   L"商品ID",
                                   L"查看物流详情",
                                   L"消费者申请售后",
                                   L"建议先与消",
                                   L"重要！您有",
                                   L"工单提醒",
                                   L"订单编号",
                                   L"收货信息",
                                   L"今日浏览",
                                   L"购物车",
                                   L"客服回复助手",
                                   L"http",
                                   L"https",
                                   L"://",
                                   L"mobile.",
                                   kMobileSiteWord,
                                   L"lumingji",
                                   L"MsgRemindDlg",
                                   L"MsgStrengthenRemindDlg",
                                   L"MessageNoticeWnd",
                                   L"Dlg",
                                   L"Wnd",
                                   L"Widget",
                                   L"WindowClass"};
    return words;
}

bool HasCjkUnit(const std::wstring& s) { return std::any_of(s.begin(), s.end(), IsCjkUnit); }

size_t CountAsciiLetters(const std::wstring& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), IsAsciiLetter));
}

enum class UnitClass { kNone, kCjk, kDigit, kLetter };

bool IsDigitOrLetter(UnitClass c) { return c == UnitClass::kDigit || c == UnitClass::kLetter; }

}  // namespace

// Adds points for separate signs of bad recognition and caps the sum at 100. Text with fewer than
// two units after normalising scores 0, as there is too little to judge.
int GarbleScore(const std::wstring& text) {
    const std::wstring s = RemoveWhitespace(ToSimplified(NormalizeLine(text)));
    if (s.size() < 2) return 0;

    int cjk = 0, radicals = 0, digits = 0, odd = 0, switches = 0;
    int run = 0, longest_run = 0;
    UnitClass prev = UnitClass::kNone;
    for (const wchar_t c : s) {
        UnitClass cls;
        if (IsCjkUnit(c)) {
            cls = UnitClass::kCjk;
            ++cjk;
            if (InSet(kSplitRadicals, c)) ++radicals;
        } else if (IsAsciiDigit(c)) {
            cls = UnitClass::kDigit;
            ++digits;
            longest_run = std::max(longest_run, ++run);
        } else if (IsAsciiLetter(c)) {
            cls = UnitClass::kLetter;
            run = 0;
        } else {
            // Other units end a digit run but leave the previous class as it was.
            run = 0;
            if (InSet(kOddSymbols, c)) ++odd;
            // Skipping the update of prev means that punctuation between a CJK unit and a digit
            // does not hide the switch between them.
            continue;
        }
        // Only changes between CJK and digits or letters count; going from a digit to a letter
        // does not. A1中2 has two switches.
        if ((prev == UnitClass::kCjk && IsDigitOrLetter(cls)) || (IsDigitOrLetter(prev) && cls == UnitClass::kCjk))
            ++switches;
        prev = cls;
    }

    const int len = static_cast<int>(s.size());
    // Both parts are capped, so odd symbols alone reach 45 at three of them, and split radicals
    // alone reach 60 at two.
    int score = std::min(45, 15 * odd) + std::min(60, 30 * radicals);
    if (longest_run >= 5) score += 30;
    if (switches >= 4) score += 25;
    // The signs add up: text that normalises to eight digits gets 30 for the run, 30 here and 20
    // below, 80 in all.
    if (cjk <= 2 && digits >= 4) score += 30;
    // Non-CJK units must make up at least 45 % of the text, tested in integers: of 10 units, 5
    // non-CJK give 500 >= 450 and pass, while 4 give 400 and do not.
    if (len >= 8 && (len - cjk) * 100 >= len * 45) score += 20;
    return std::min(score, 100);
}

bool IsGarbled(const std::wstring& text) { return GarbleScore(text) >= kGarbleThreshold; }

// Empty text counts as interface, so callers can drop it with the same test. Beyond the phrases, a
// yen sign in either width marks a price, and text without CJK needs two ASCII letters to escape:
// 12:30 is interface, ok is not.
bool IsWorkbenchUiLine(const std::wstring& text) {
    const std::wstring t = RemoveWhitespace(TrimWhitespace(text));
    if (t.empty()) return true;
    if (ContainsAny(t, WorkbenchPhrases())) return true;
    if (t.find(0x00A5) != std::wstring::npos || t.find(0xFFE5) != std::wstring::npos) return true;
    return !HasCjkUnit(t) && CountAsciiLetters(t) < 2;
}

bool IsWorkbenchUiNoise(const std::wstring& text) {
    const std::wstring t = TrimWhitespace(text);
    return t.empty() || ContainsAny(t, InterfaceNoiseWords());
}

// Text is refused when it is shorter than two units, contains an asterisk or matches an interface
// word. What remains needs one CJK unit or two ASCII letters, so pure numbers are refused as well.
bool IsUsablePreviewText(const std::wstring& text) {
    const std::wstring t = TrimWhitespace(text);
    if (t.size() < 2 || t.find(L'*') != std::wstring::npos || IsWorkbenchUiNoise(t)) return false;
    return HasCjkUnit(t) || CountAsciiLetters(t) >= 2;
}

bool IsHandoverNotice(const std::wstring& text) {
    const std::wstring t = RemoveWhitespace(TrimWhitespace(text));
    return !t.empty() && ContainsAny(t, HandoverPhrases());
}

// Lines must be equal in full; n is only the least length that counts, with 0 standing for 6.
// Shorter lines are skipped because they could easily coincide by chance.
bool AnyLongLineShared(const std::vector<std::vector<std::wstring>>& groups, const std::vector<std::wstring>& strings,
                       size_t n) {
    if (n == 0) n = 6;
    for (const auto& group : groups) {
        for (const auto& g : group) {
            if (g.size() < n) continue;
            for (const auto& s : strings) {
                if (s == g) return true;
            }
        }
    }
    return false;
}

// The first n units of either side may appear anywhere in the other, so a match survives extra
// text in front of one of them. With n = 3, 你好在吗 matches 亲你好在 because the latter contains 你好在. An
// n of 0 stands for 3, and sides shorter than n after normalising cannot match.
bool AnyLineSharesPrefix(const std::vector<std::wstring>& lines, const std::wstring& text, size_t n) {
    if (n == 0) n = 3;
    const std::wstring t = NormalizeCompact(text);
    if (t.size() < n) return false;
    const std::wstring p = t.substr(0, n);
    for (const auto& line : lines) {
        const std::wstring l = NormalizeCompact(line);
        if (l.size() < n) continue;
        if (l.find(p) != std::wstring::npos || t.find(l.substr(0, n)) != std::wstring::npos) return true;
    }
    return false;
}

// Compares the lines as given, without normalising. Lines of one or two units are passed over, so
// a short reply found on both sides proves nothing.
bool AnyCommonLine(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b) {
    for (const auto& x : a) {
        if (x.size() <= 2) continue;
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    }
    return false;
}

}  // namespace lmj
