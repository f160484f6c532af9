/*
 * Cleans recognised text in three passes: single units through a map, whole phrases in table
 * order, then one stray leading character. The order matters, because many phrases are spelled in
 * the simplified forms that the first pass yields. 電石戶 becomes 电石户 and then 电磁炉.
 */
#include "core/simplified.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// Traditional forms and a few look-alikes, source unit then target unit. A repeated source
// keeps one entry; 合 maps to itself.
const wchar_t kCharPairs[] =
    L"電电爐炉壚垆嗎吗麼么這这來来個个為为請请"
    L"問问說说話话時时後后樣样應应該该還还裡里"
    L"點点現现買买賣卖價价錢钱發发貨货規规庫库"
    L"鋁铝鍋锅雞鸡捲卷質质優优聯联繫系訂订單单"
    L"號号塊块沒没無无幾几幫帮親亲謝谢歡欢轉转"
    L"覆复復复詢询議议標标準准錯错誤误輸输暫暂"
    L"機机續续費费響响鋪铺讀读經经帳账條条導导"
    L"購购選选顏颜測测檢检適适合合題题議议嗎吗"
    L"開开關关間间題题給给結结騰腾訊讯戶户盧卢";

// Phrase repairs, applied in this order; later pairs see the results of earlier ones.
const wchar_t* const kPhrasePairs[][2] = {
    {L"电石户", L"电磁炉"},
    {L"电史户", L"电磁炉"},
    {L"电石卢", L"电磁炉"},
    {L"电磁垆", L"电磁炉"},
    {L"电磁壚", L"电磁炉"},
    {L"电磁庐", L"电磁炉"},
    {L"电户", L"电磁炉"},
    {L"电磁沪", L"电磁炉"},
    {L"0电磁炉", L"电磁炉"},
    {L"0電磁爐", L"电磁炉"},
    {L"鸡蛋捲", L"鸡蛋卷"},
    {L"三文治", L"三明治"},
    {L"铝合鑫", L"铝合金"},
    {L"铝合全", L"铝合金"},
    {L"氵肖息", L"消息"},
    {L"耒读", L"未读"},
    {L"氵肖", L"消"},
    {L"廿", L""},
    {L"做出来的鸡旦卷", L"做出来的鸡蛋卷"},
    {L"亻十么", L"什么"},
    {L"亻十", L"什"},
    {L"亻尔", L"你"},
    {L"亻故", L"做"},
    {L"亻合", L"给"},
    {L"钅呙", L"锅"},
    {L"氵肖", L"消"},
    {L"氵台", L"治"},
    {L"谢澍", L"谢谢"},
    {L"涂层层", L"涂层"},
    {L"澍", L"谢"},
};

struct OcrRepairTables {
    std::unordered_map<wchar_t, wchar_t> char_map;
    std::vector<std::pair<std::wstring, std::wstring>> phrases;
};

// A function-local static, so C++ runs the build once even when threads race; afterwards the
// tables are only read.
const OcrRepairTables& RepairTables() {
    static const OcrRepairTables tables = [] {
        OcrRepairTables t;
        // The -1 drops the literal's terminator, which would otherwise count as a unit.
        const size_t units = sizeof(kCharPairs) / sizeof(kCharPairs[0]) - 1;
        for (size_t i = 0; i + 1 < units; i += 2) t.char_map[kCharPairs[i]] = kCharPairs[i + 1];
        for (const auto& p : kPhrasePairs) t.phrases.emplace_back(p[0], p[1]);
        return t;
    }();
    return tables;
}

}  // namespace

std::wstring ToSimplified(const std::wstring& text) {
    const OcrRepairTables& tables = RepairTables();
    std::wstring s = text;
    for (wchar_t& c : s) {
        auto it = tables.char_map.find(c);
        if (it != tables.char_map.end()) c = it->second;
    }
    // Each pair scans the whole text again; an empty target deletes its source.
    for (const auto& p : tables.phrases) s = ReplaceAll(s, p.first, p.second);
    // Needs more than three units and a CJK unit in second place: 0你好吗 loses its 0, while 0你好 and
    // 0123 keep it.
    if (s.size() > 3 && (s[0] == L'0' || s[0] == L'O') && IsCjkUnit(s[1])) s.erase(0, 1);
    return s;
}

}  // namespace lmj
