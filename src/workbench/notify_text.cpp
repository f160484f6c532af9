/*
 * Turns notification lines into comparison keys and tests them against phrase lists.
 * CanonicalHintKey makes one left-to-right pass, and what survives is the key, so lines that
 * differ only in ASCII digits or listed separators compare equal. The phrase tests share one
 * route: IsShopUiText hands its null-ended table to ContainsAnyOf, which counts the entries and
 * leaves the matching to ContainsAny.
 */
#include "workbench/notify_text.h"

#include "core/text_util.h"

namespace lmj {
namespace {

// Unit words of a counter, longest first where one is the start of another.
const wchar_t* const kCounterUnits[] = {L"分钟", L"小时", L"秒钟", L"秒", L"天", L"个", L"条", L"分", L"时"};

bool IsKeySeparator(wchar_t c) {
    switch (c) {
        case L'\t':
        case L' ':
        case L'*':
        case L',':
        case L'.':
        case L'/':
        case L':':
        case L'|':
        case 0x00B7:
        case 0x3000:
        case 0x3001:
        case 0x3002:
        case 0xFF0C:
        case 0xFF1A:
        case 0xFF1B:
            return true;
        default:
            return false;
    }
}

// The closing nullptr must stay last, since ContainsAnyOf finds the length by walking to it.
const wchar_t* const kShopUiPhrases[] = {
    L"小额收款",     L"小额打款",
    L"收款金额",     L"发送商品",
    L"邀请下单",     L"全部在售",
    L"库存",         L"销量",
    L"待成团",       L"条数据",
    L"今日浏览",     L"收货信息",
    L"添加",         L"派件员电话",
    L"查看商品规格", L"商品规格",
    L"服务用语",     L"重要！您有",
    L"不符合资源",   L"购物车",
    L"客服回复助手", L"一站式店铺管理工作台",
    L"已自动回复",   L"待回复",
    L"超时",         nullptr,
};

}  // namespace

std::wstring CanonicalHintKey(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    size_t digits = 0;
    size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            ++digits;
            ++i;
            continue;
        }
        // A counter's unit is tried only directly after the digits, and the count is cleared
        // whether or not one matches: "3分钟前" gives "前", but "3 分钟前" gives "分钟前", because the space
        // uses up the chance.
        if (digits > 0) {
            digits = 0;
            bool dropped = false;
            for (const wchar_t* unit : kCounterUnits) {
                const std::wstring word(unit);
                if (text.compare(i, word.size(), word) == 0) {
                    i += word.size();
                    dropped = true;
                    break;
                }
            }
            if (dropped) continue;
        }
        if (!IsKeySeparator(c)) out.push_back(c);
        ++i;
    }
    return AsciiLower(out);
}

bool ContainsAnyOf(const std::wstring& text, const wchar_t* const* list) {
    if (!list) return false;
    size_t count = 0;
    while (list[count]) ++count;
    return ContainsAny(text, list, count);
}

bool IsShopUiText(const std::wstring& text) { return !text.empty() && ContainsAnyOf(text, kShopUiPhrases); }

}  // namespace lmj
