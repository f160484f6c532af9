/*
 * Runs tables of sample lines through the OCR text functions and compares the results with fixed
 * expectations. One run covers character fixes, line cleaning and repair from the popup; the other
 * covers split-radical repairs, the garbled verdict and its score. The functions arrive as
 * pointers in a struct, so a caller can replace one and see whether the tables notice.
 */
#include "selftest/ocr_selftests.h"

#include "core/text_util.h"
#include "selftest/selftest_report.h"

namespace lmj {
namespace {

// Selects which function, or chain of functions, RunFixCase applies to a case.
enum class FixCall { kToSimplified, kNormalizeLine, kReconcile };

// The hint must be set for kReconcile, because it is converted to a std::wstring there and a null
// pointer is not allowed. The other calls ignore it.
struct FixCase {
    const wchar_t* name;
    FixCall call;
    const wchar_t* input;
    const wchar_t* hint;  // Reconcile only: the popup text
    const wchar_t* expected;
};

// Includes cases that must stay unchanged, such as an ordinary sentence, a popup about another
// question and a popup with no message in it. They catch a repair that reaches too far.
const FixCase kFixCases[] = {
    {L"形近字「电石户」→电磁炉", FixCall::kToSimplified, L"电石户可以用吗", nullptr, L"电磁炉可以用吗"},
    {L"形近字「电史户」→电磁炉", FixCall::kToSimplified, L"电史户是什么", nullptr, L"电磁炉是什么"},
    {L"繁体+形近「0電磁壚可以用嗎?」", FixCall::kToSimplified, L"0電磁壚可以用嗎?", nullptr, L"电磁炉可以用吗?"},
    {L"繁体问句「電磁爐可以用嗎?」", FixCall::kNormalizeLine, L"電 磁 爐 可 以 用 嗎 ？", nullptr, L"电磁炉可以用吗？"},
    {L"UI 噪声「氵肖息」→消息", FixCall::kToSimplified, L"3条待回复氵肖息", nullptr, L"3条待回复消息"},
    {L"前导头像噪声 0 被去掉", FixCall::kToSimplified, L"0电磁炉可以用吗?", nullptr, L"电磁炉可以用吗?"},
    {L"正常句子不被误改", FixCall::kToSimplified, L"什么时候发货呢", nullptr, L"什么时候发货呢"},
    {L"提醒原文校正聊天区错字", FixCall::kReconcile, L"电石户可以用吗",
     L"4个账号4条待回复消息胡电磁炉可以用吗180秒后超时", L"电磁炉可以用吗"},
    {L"提醒原文不会套到无关消息", FixCall::kReconcile, L"什么时候发货",
     L"3个账号3条待回复消息做出来的鸡蛋卷脆吗已等待2小时", L"什么时候发货"},
    {L"提醒只有 UI 噪声时不改原句", FixCall::kReconcile, L"这个多少钱", L"1个账号1条待回复消息已等待3小时",
     L"这个多少钱"},
};

// An input and the exact line the cleaner must produce from it.
struct TextCase {
    const wchar_t* name;
    const wchar_t* input;
    const wchar_t* expected;
};

// Split radicals joined, look-alikes replaced, a doubled and a stray unit removed.
const TextCase kRepairCases[] = {
    {L"亻尔→你", L"亻尔好，在吗", L"你好，在吗"},
    {L"亻故→做", L"亻故一个需要几分钟", L"做一个需要几分钟"},
    {L"亻十么→什么", L"发亻十么快递？", L"发什么快递？"},
    {L"为亻十么→为什么", L"多久了为亻十么还是不能回答", L"多久了为什么还是不能回答"},
    {L"钅呙→锅", L"亻尔好，会粘钅呙吗", L"你好，会粘锅吗"},
    {L"亻合→给", L"那亻合我补五米吧谢澍", L"那给我补五米吧谢谢"},
    {L"澍→谢", L"可以补差价吗？澍", L"可以补差价吗？谢"},
    {L"涂层层去重", L"请问是亻十么涂层层", L"请问是什么涂层"},
    {L"亻故不成", L"亻故不成是怎么回事", L"做不成是怎么回事"},
    {L"氵肖→消", L"3条待回复氵肖息", L"3条待回复消息"},
    {L"廿→删除", L"廿人工", L"人工"},
    {L"廿→删除(句中)", L"廿这个史努比锅", L"这个史努比锅"},
    {L"氵台→治（三明治，现场高频）", L"网红日式三明氵台烤盘", L"网红日式三明治烤盘"},
};

// An input and the verdict expected for it, true meaning garbled.
struct GarbleCase {
    const wchar_t* name;
    const wchar_t* input;
    bool garbled;
};

// Both verdicts are covered, so neither a test that flags everything nor one that flags nothing
// can pass. The false cases include very short replies, questions with digits, and split
// characters that count as readable once they can be rejoined.
const GarbleCase kGarbleCases[] = {
    {L"含氵台的商品名还原后不判乱码", L"网红日式三明氵台烤盘", false},
    {L"商品卡片+订单号整行乱码", L"分0品0联0家中蚨窿0 · 50，晚锛丨订鞏号105一151 | 冫92M更多次拼单0盂物庶", true},
    {L"怪符号+数字碎片", L"照 - 过：-00飞过0 £ 0 ` 辱能能飞以还生", true},
    {L"纯数字碎片", L"50，3一41 ． 7", true},
    {L"订单号长数字串", L"商品旧：969878798486复制", true},
    {L"残留孤立偏旁", L"请问是亻子涂层", true},
    {L"正常问句：这款锅商用碳火能用吗", L"这款锅商用碳火能用吗", false},
    {L"正常问句：什么时候能到达", L"什么时候能到达", false},
    {L"正常问句：能压几片吐司", L"能压几片吐司", false},
    {L"正常问句：可以补差价吗", L"可以补差价吗？", false},
    {L"正常问句：2人团怎么拍", L"2人团怎么拍", false},
    {L"正常问句：券后多少钱", L"券后多少钱", false},
    {L"正常短回复：好的", L"好的", false},
    {L"正常短回复：OK", L"OK", false},
    {L"还原后的拆字句不再判乱码", L"亻尔好，白色的可以吗", false},
};

const wchar_t kPlainSentence[] = L"什么时候发货";
const wchar_t kGarbledSentence[] = L"分0品0联0家中蚨窿0 · 50 | 冫92M";

const wchar_t kSummary[] = L"---- 合计 %d/%d ----\n";

// For kReconcile the line is normalized first and then compared with the popup, so such a case
// tests both steps together. A failure there can come from either function.
std::wstring RunFixCase(const FixCase& c, const OcrTextFunctions& fns) {
    switch (c.call) {
        case FixCall::kToSimplified:
            return fns.to_simplified(c.input);
        case FixCall::kNormalizeLine:
            return fns.normalize_line(c.input);
        case FixCall::kReconcile:
            return fns.reconcile(fns.normalize_line(c.input), c.hint);
    }
    // Reached only by a value outside the enum. The switch has no default, which lets the compiler
    // warn when a new FixCall is not handled.
    return std::wstring();
}

}  // namespace

int RunOcrFixSelfTest() { return RunOcrFixSelfTest(GetExeDir()); }

// A case fails on any difference between the two strings, punctuation included: a full-width
// question mark is not equal to an ASCII one.
int RunOcrFixSelfTest(const std::wstring& base_dir, const OcrTextFunctions& fns) {
    SelfTestReport report;
    for (const FixCase& c : kFixCases) report.CheckEqual(c.name, RunFixCase(c, fns), c.expected);
    report.AppendSummary(kSummary);
    return FinishSelfTest(report, base_dir, L"ocr_fix_test.txt",
                          L"OCR 错字纠正自检结束 %d/%d，详见 logs\\ocr_fix_test.txt");
}

int RunOcrGarbleSelfTest() { return RunOcrGarbleSelfTest(GetExeDir()); }

// The repair table runs before the verdict table, and both count towards the same total, so one
// failure in either makes the totals differ.
int RunOcrGarbleSelfTest(const std::wstring& base_dir, const OcrTextFunctions& fns) {
    SelfTestReport report;
    for (const TextCase& c : kRepairCases) report.CheckEqual(c.name, fns.normalize_line(c.input), c.expected);
    for (const GarbleCase& c : kGarbleCases) report.CheckBool(c.name, fns.is_garbled(c.input), c.garbled);

    // The score must order a plain question below the threshold and a garbled line above it.
    const int plain = fns.garble_score(kPlainSentence);
    const int garbled = fns.garble_score(kGarbledSentence);
    // The threshold itself counts as garbled. If it were 10, scores of 9 and 10 would pass, while
    // 10 and 10 would fail because the plain sentence had reached it.
    report.Check(L"评分单调性", plain <= kGarbleThreshold - 1 && garbled >= kGarbleThreshold);
    // The scores are written whether or not the check passed, so the report shows how much margin
    // is left on each side.
    report.text += FormatW(L"     正常句=%d  乱码句=%d\n", plain, garbled);

    report.AppendSummary(kSummary);
    return FinishSelfTest(report, base_dir, L"ocr_garble_test.txt",
                          L"OCR 乱码自检结束 %d/%d，详见 logs\\ocr_garble_test.txt");
}

}  // namespace lmj
