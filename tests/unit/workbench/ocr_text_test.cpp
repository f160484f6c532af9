#include "workbench/ocr_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/simplified.h"
#include "core/text_util.h"

namespace lmj {
namespace {

struct TextRow {
    const wchar_t* input;
    const wchar_t* expected;
};

TEST(ToSimplified, RepairsCharactersPhrasesAndAvatarZero) {
    static const TextRow rows[] = {
        {L"电石户可以用吗", L"电磁炉可以用吗"},
        {L"电史户是什么", L"电磁炉是什么"},
        {L"0電磁壚可以用嗎?", L"电磁炉可以用吗?"},
        {L"0电磁炉可以用吗?", L"电磁炉可以用吗?"},
        {L"什么时候发货呢", L"什么时候发货呢"},
        {L"3条待回复氵肖息", L"3条待回复消息"},
        {L"廿人工", L"人工"},
        {L"廿这个史努比锅", L"这个史努比锅"},
        {L"亻尔好，会粘钅呙吗", L"你好，会粘锅吗"},
        {L"请问是亻十么涂层层", L"请问是什么涂层"},
        {L"那亻合我补五米吧谢澍", L"那给我补五米吧谢谢"},
        {L"可以补差价吗？澍", L"可以补差价吗？谢"},
        {L"網", L"網"},  // not in the table: left alone
        {L"發貨了嗎", L"发货了吗"},
        // The avatar zero goes only in front of a CJK unit and only from texts over 3 units.
        {L"0好的", L"0好的"},
        {L"O你好吗", L"你好吗"},
        {L"00你好", L"00你好"},
        {L"0abc", L"0abc"},
        {L"", L""},
    };
    for (const auto& r : rows) EXPECT_EQ(ToSimplified(r.input), r.expected) << WideToUtf8(r.input);
}

TEST(NormalizeLine, JoinsWordsGluesMarksAndCollapsesSpace) {
    static const TextRow rows[] = {
        {L"電 磁 爐 可 以 用 嗎 ？", L"电磁炉可以用吗？"},
        {L"ok thanks", L"okthanks"},
        {L"32 cm", L"32cm"},
        {L"你\u3000好\u00a0吗", L"你好吗"},
        {L"a - b", L"a - b"},
        {L"a \t -  \r\n b", L"a - b"},
        {L"好 ， 的", L"好，的"},
        {L"ok , fine . yes ! no ? a ; b : c", L"ok,fine.yes!no?a;b:c"},
        {L"在吗 ？ 亲", L"在吗？亲"},
        {L"  \t 你好  ", L"你好"},
        {L"", L""},
        {L" \t\r\n\u3000\u00a0 ", L""},
        {L"亻尔 好", L"你好"},
        {L"O 你好吗", L"你好吗"},
        // A message's trailing digits stay apart from the countdown after them on the line.
        {L"订单尾号1806 179秒后超时", L"订单尾号1806 179秒后超时"},
        {L"改地址 1806  5分钟后超时", L"改地址1806 5分钟后超时"},
        {L"在吗 179秒后超时", L"在吗179秒后超时"},
        {L"2024 0618", L"20240618"},
        {L"1806 179秒", L"1806179秒"},
    };
    for (const auto& r : rows) EXPECT_EQ(NormalizeLine(r.input), r.expected) << WideToUtf8(r.input);
}

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
    // piece: PieceDistance, the distance to the closest piece of b.
    static const struct {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
        int piece;
    } rows[] = {
        {L"", L"abc", 3, 0},
        {L"abc", L"", 3, 3},
        {L"", L"", 0, 0},
        {L"你好吗", L"你好吗", 0, 0},
        {L"kitten", L"sitting", 3, 2},
        {L"鸡旦卷", L"鸡蛋卷", 1, 1},
        {L"这个能用", L"这个还能用", 1, 1},
        {L"电磁炉吗", L"这个锅能用电磁炉吗可以的", 8, 0},
        {L"电磁护吗", L"这个锅能用电磁炉吗可以的", 9, 1},
        {L"我来这个锅", L"这个锅能用电磁炉吗", 8, 2},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(EditDistance(r.a, r.b), r.expected) << WideToUtf8(r.a) << " / " << WideToUtf8(r.b);
        EXPECT_EQ(PieceDistance(r.a, r.b), r.piece) << WideToUtf8(r.a) << " / " << WideToUtf8(r.b);
    }
}

TEST(Reconcile, RepairsFromThePopupOnlyWhenTheRulesAllowIt) {
    static const struct {
        const wchar_t* line;
        const wchar_t* hint;
        const wchar_t* expected;
    } rows[] = {
        // A misread product word is taken from the popup.
        {L"鸡旦卷脆吗", L"1个账号1条待回复消息鸡蛋卷脆吗已等待2小时", L"鸡蛋卷脆吗"},
        {L"电磁炉可以用吗", L"4个账号4条待回复消息胡电磁炉可以用吗180秒后超时", L"电磁炉可以用吗"},
        // A line one unit shorter than the popup's wording is completed.
        {L"这个能用", L"1个账号1条待回复消息这个还能用吗已等待3小时", L"这个还能用"},
        // Unrelated popup, or one with interface text only: the line stays.
        {L"什么时候发货", L"3个账号3条待回复消息做出来的鸡蛋卷脆吗已等待2小时", L"什么时候发货"},
        {L"这个多少钱", L"1个账号1条待回复消息已等待3小时", L"这个多少钱"},
        // Too short on either side: only ToSimplified.
        {L"電話", L"1个账号1条待回复消息電話多少", L"电话"},
        {L"發貨了嗎", L"好 的", L"发货了吗"},
        {L"發貨了嗎", L"", L"发货了吗"},
    };
    for (const auto& r : rows) EXPECT_EQ(Reconcile(r.line, r.hint), r.expected) << WideToUtf8(r.line);
}

TEST(Reconcile, LooksOnlyAtTheFirst160UnitsOfTheHint) {
    const std::wstring filler(160, L'x');
    EXPECT_EQ(Reconcile(L"鸡旦卷脆吗", filler + L"鸡蛋卷脆吗"), L"鸡旦卷脆吗");
    EXPECT_EQ(Reconcile(L"鸡旦卷脆吗", filler.substr(5) + L"鸡蛋卷脆吗"), L"鸡蛋卷脆吗");
}

}  // namespace
}  // namespace lmj
