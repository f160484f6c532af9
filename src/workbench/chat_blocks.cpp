/*
 * Turns the recognised text lines of a chat picture into message blocks and answers questions
 * about them. SplitChatBlocks drops noise lines, orders the rest by vertical centre, cuts them at
 * wide gaps and hands each group to FlushChatBlock, which joins the text and picks a side from the
 * bounding box. FilterBuyer and HasSellerReplyAfter work on such a list and judge texts by their
 * NormalizeBlockText form; the latter takes list order as time order.
 */
#include "workbench/chat_blocks.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "core/text_util.h"
#include "workbench/ocr_text.h"

namespace lmj {
namespace {

const wchar_t kCompareDropped[] = {0x0020, 0x0009, 0x000D, 0x000A, 0x3000, 0x002C, 0x3002, 0x002E, 0x0021,
                                   0xFF01, 0x003F, 0xFF1F, 0x3001, 0x003B, 0xFF1B, 0x003A, 0xFF1A, 0x007E,
                                   0xFF5E, 0x0022, 0x0027, 0x201C, 0x201D, 0x2018, 0x2019, 0x0028, 0x0029,
                                   0xFF08, 0xFF09, 0x005B, 0x005D, 0x3010, 0x3011, 0};

// Blocks of the assistant's own short texts are shorter than this.
constexpr size_t kOwnAutoReplyMaxUnits = 30;

double CentreY(const OcrLine& l) { return l.y + 0.5 * l.h; }

// Looks at the first ten units only, so a time behind the date does no harm: 2024-01-0512:30
// passes with 8 digits, and 2024-1-5 just passes with 8 units and 6 digits.
bool IsDateStamp(const std::wstring& t) {
    if (t.size() < 8) return false;
    const size_t head = std::min<size_t>(10, t.size());
    int digits = 0;
    for (size_t i = 0; i < head; ++i) {
        const wchar_t c = t[i];
        if (IsAsciiDigit(c)) {
            ++digits;
        } else if (c != L'-' && c != L'/') {
            return false;
        }
    }
    return digits >= 6;
}

bool IsDashRule(const std::wstring& t) {
    return std::all_of(t.begin(), t.end(),
                       [](wchar_t c) { return c == L'~' || c == L'_' || c == 0x2014 || c == L'-'; });
}

// The buyer test comes first and needs both edges. With width 1000 and limits 0.7 and 0.5, a block
// from 100 to 600 is the buyer's, 100 to 900 the seller's by its right edge, 550 to 800 the
// seller's by its left edge, and 400 to 800 undecided.
int SideOf(int left, int right, int width, double buyer_x_max, double seller_x_min) {
    if (left <= static_cast<int>(width * 0.35) && right <= static_cast<int>(width * buyer_x_max)) return kSideBuyer;
    if (right >= static_cast<int>(width * 0.88)) return kSideSeller;
    if (left >= static_cast<int>(width * seller_x_min)) return kSideSeller;
    return kSideUndecided;
}

// Closes one group of lines into a block (appended when its text is not empty).
void FlushChatBlock(std::vector<OcrLine>& group, int width, double buyer_x_max, double seller_x_min,
                    std::vector<ChatBlock>& out) {
    if (group.empty()) return;
    std::stable_sort(group.begin(), group.end(),
                     [](const OcrLine& a, const OcrLine& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::wstring joined;
    int left = group.front().x, top = group.front().y, right = 0, bottom = 0;
    for (const OcrLine& l : group) {
        joined += TrimWhitespace(l.text);
        left = std::min(left, l.x);
        top = std::min(top, l.y);
        right = std::max(right, l.x + l.w);
        bottom = std::max(bottom, l.y + l.h);
    }
    ChatBlock block;
    block.text = NormalizeLine(joined);
    if (!block.text.empty()) {
        block.side = SideOf(left, right, width, buyer_x_max, seller_x_min);
        block.x = left;
        block.y = top;
        block.w = right - left;
        block.h = bottom - top;
        block.lines = group;
        out.push_back(std::move(block));
    }
    group.clear();
}

}  // namespace

std::vector<ChatBlock> SplitChatBlocks(const std::vector<OcrLine>& lines, int chat_width, double buyer_x_max,
                                       double seller_x_min, int row_gap) {
    std::vector<OcrLine> kept;
    for (const OcrLine& l : lines) {
        if (!l.text.empty() && !IsChatNoiseLine(l.text)) kept.push_back(l);
    }
    if (kept.empty()) return {};

    // Lines reaching past chat_width widen it: 800 with a line ending at 820 gives 820, and the
    // side limits are shares of that.
    int width = std::max(chat_width, 0);
    for (const OcrLine& l : kept) width = std::max(width, l.x + l.w);
    width = std::max(width, 1);

    std::stable_sort(kept.begin(), kept.end(), [](const OcrLine& a, const OcrLine& b) {
        const double ca = CentreY(a), cb = CentreY(b);
        return ca != cb ? ca < cb : a.x < b.x;
    });

    // The gap is measured to the previous line, so a column of lines in small steps stays
    // one block however tall it grows.
    std::vector<ChatBlock> blocks;
    std::vector<OcrLine> group;
    for (size_t i = 0; i < kept.size(); ++i) {
        // With row_gap 30, centres 100, 125, 150 and 190 give a block of three lines and one of a
        // single line; a gap of exactly 30 does not cut.
        if (i > 0 && std::abs(CentreY(kept[i]) - CentreY(kept[i - 1])) > row_gap)
            FlushChatBlock(group, width, buyer_x_max, seller_x_min, blocks);
        group.push_back(kept[i]);
    }
    // No later line closes the last group, so without this call the bottom message would be lost.
    FlushChatBlock(group, width, buyer_x_max, seller_x_min, blocks);

    // The assistant's own short texts that stand in front of a reply are not messages.
    std::vector<ChatBlock> result;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const ChatBlock& b = blocks[i];
        // A note is dropped only when the very next block is the seller's; as the last block, or
        // at 30 units or more, it stays.
        const bool own_note = b.side != kSideSeller && IsOwnAutoReplyText(b.text) &&
                              b.text.size() < kOwnAutoReplyMaxUnits && i + 1 < blocks.size() &&
                              blocks[i + 1].side == kSideSeller;
        if (!own_note) result.push_back(b);
    }
    return result;
}

std::vector<ChatBlock> FilterBuyer(const std::vector<ChatBlock>& blocks) {
    std::vector<ChatBlock> out;
    for (const ChatBlock& b : blocks) {
        if (b.side == kSideBuyer && !NormalizeBlockText(b).empty()) out.push_back(b);
    }
    return out;
}

// The text must already be in NormalizeForCompare form, or punctuation in it prevents a match. The
// search runs from the end, so for a repeated question only replies after its newest copy count:
// buyer, seller, buyer with the same text gives false.
bool HasSellerReplyAfter(const std::vector<ChatBlock>& blocks, const std::wstring& text) {
    if (text.empty()) return false;
    size_t found = blocks.size();
    for (size_t i = blocks.size(); i-- > 0;) {
        if (blocks[i].side == kSideBuyer && NormalizeBlockText(blocks[i]) == text) {
            found = i;
            break;
        }
    }
    if (found == blocks.size()) return false;
    for (size_t i = found + 1; i < blocks.size(); ++i) {
        if (blocks[i].side == kSideSeller && !NormalizeBlockText(blocks[i]).empty()) return true;
    }
    return false;
}

std::wstring NormalizeForCompare(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        // wcschr also finds the terminator, so without the test for 0 a null character in the text
        // would be dropped.
        if (c == 0 || std::wcschr(kCompareDropped, c) == nullptr) out.push_back(c);
    }
    return out;
}

std::wstring NormalizeBlockText(const ChatBlock& block) { return NormalizeForCompare(block.text); }

// Splits at the first colon of either width and checks shape, not range: 9:05 passes, 9:5 and
// 10:30:15 do not.
bool IsClockText(const std::wstring& text) {
    const size_t colon = text.find_first_of(L":：");
    if (colon == std::wstring::npos) return false;
    const std::wstring before = text.substr(0, colon);
    const std::wstring after = text.substr(colon + 1);
    return before.size() >= 1 && before.size() <= 2 && IsAllDigits(before) && after.size() == 2 && IsAllDigits(after);
}

bool IsReceptionTimerText(const std::wstring& text) {
    const size_t pos = text.find(L"秒接待");
    // Whatever follows the marker is ignored, but digits must fill all before it; a miss here does
    // not go on to the suffix test.
    if (pos != std::wstring::npos) return IsAllDigits(text.substr(0, pos));
    const std::wstring suffix = L"接待";
    if (EndsWith(text, suffix)) return IsAllDigits(text.substr(0, text.size() - suffix.size()));
    return false;
}

bool IsOwnAutoReplyText(const std::wstring& text) {
    return ContainsText(text, L"机器人") || ContainsText(text, L"自动回复") || ContainsText(text, L"客服回复助手");
}

bool IsAllDigits(const std::wstring& text) {
    // Empty text is false here, though all_of alone would say true; IsReceptionTimerText relies on
    // this for a bare suffix.
    return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

bool IsChatNoiseLine(const std::wstring& text) {
    const std::wstring t0 = TrimWhitespace(text);
    if (t0.empty()) return true;
    // Recognition may put gaps inside a label, so the tests below compare without white space.
    const std::wstring t = RemoveWhitespace(t0);
    if (t == L"已读" || t == L"未读" || (ContainsText(t, L"未读") && ContainsText(t, L"表示对方尚未阅读"))) return true;
    if (t == L"以下为新消息" || IsClockText(t)) return true;
    if (StartsWith(t, L"昨天")) {
        // Skips the two characters of the prefix; a message that merely begins with that word goes
        // on to the later tests.
        const std::wstring rest = t.substr(2);
        if (rest.empty() || IsClockText(rest)) return true;
    }
    if (IsDateStamp(t)) return true;
    if (t == L"对方撤回了一条消息" || t == L"消息已撤回") return true;
    if (IsDashRule(t)) return true;
    if (StartsWith(t, L"当前用户来自") || ContainsText(t, L"接待中") || IsReceptionTimerText(t)) return true;
    return t == L"查看" || t == L"查看>" || t == L"主账号" || t == L"接收中";
}

}  // namespace lmj
