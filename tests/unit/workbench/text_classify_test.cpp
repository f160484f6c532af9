#include "workbench/text_classify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_rows.h"
#include "core/text_util.h"

namespace lmj {
namespace {

// The start of a link to the marketplace's mobile pages, as popups show it.
const wchar_t kLinkPrefix[] = L"https://mobile.";

TEST(GarbleScore, ScoresEachTermAsDocumented) {
    static const struct {
        const wchar_t* input;
        int expected;
    } rows[] = {
        {L"什么时候发货", 0},
        {L"好的", 0},
        {L"OK", 0},
        {L"券后多少钱", 0},
        {L"2人团怎么拍", 0},
        {L"亻尔好", 0},         // repaired to 你好 first
        {L"亻冫丨", 60},        // radicals capped at 60
        {L"12好345", 60},       // one run of 5 across a CJK unit, and digits without words
        {L"12a345", 30},        // a letter ends the run: digits without words only
        {L"12345", 60},         // long number and digits without words
        {L"thanks a lot", 20},  // mostly non-Chinese, 10 letters
        {L"好", 0},
        {L"", 0},
        {L"£`|§", 45},               // odd symbols capped at 45
        {L"你a好b你c好d", 25 + 20},  // 7 switches, and half of it not Chinese
        {L"a1b2c3d4", 20 + 30},      // digit/letter changes are no switches
    };
    for (const auto& r : rows) EXPECT_EQ(GarbleScore(r.input), r.expected) << WideToUtf8(r.input);
}

TEST(GarbleScore, NeverExceeds100) { EXPECT_EQ(GarbleScore(L"亻冫丨£`|§123456a你b好c"), 100); }

TEST(IsGarbled, UsesThreshold30) {
    EXPECT_TRUE(IsGarbled(L"1234"));  // digits without words: exactly 30
    EXPECT_FALSE(IsGarbled(L"123"));
    EXPECT_FALSE(IsGarbled(L"thanks a lot"));
    EXPECT_TRUE(IsGarbled(L"亻冫丨"));
}

TEST(IsWorkbenchUiLine, TellsInterfaceTextFromBuyerMessages) {
    static const TextBoolCase rows[] = {
        {L"空文本", L"", true},
        {L"一个字母一个数字", L"A1", true},
        {L"价格", L"券后¥29", true},
        {L"全角价格", L"券后￥29", true},
        {L"计数标题", L"1个账号1条待回复消息", true},
        {L"什么时候发货", L"什么时候发货", false},
        {L"移动站域名", L"去lmjmobile看看", true},
    };
    ExpectRows(kSellerPhrases, IsWorkbenchUiLine);
    ExpectRows(kInterfaceLines, IsWorkbenchUiLine);
    ExpectRows(rows, IsWorkbenchUiLine);
}

TEST(IsWorkbenchUiNoise, FindsInterfaceWords) {
    static const TextBoolCase rows[] = {
        {L"空文本", L"", true},
        {L"全空白", L" \t\u3000", true},
        {L"待回复消息", L"待回复消息", true},
        {L"你好", L"你好", false},
        {L"窗口类名不是买家消息", L"MsgStrengthenRemindDlg", true},
        {L"链接不是买家消息", kLinkPrefix, true},
        {L"移动站域名", L"lmjmobile", true},
    };
    ExpectRows(kNoiseWords, IsWorkbenchUiNoise);
    ExpectRows(rows, IsWorkbenchUiNoise);
}

TEST(IsUsablePreviewText, AcceptsShortRealMessages) {
    static const TextBoolCase rows[] = {
        {L"转人工", L"转人工", true},
        {L"带星号", L"晴**娃", false},
        {L"前后空白不算长度", L"  好  ", false},
        {L"界面噪声", L"待回复", false},
    };
    ExpectRows(kShopWordQuestions, IsUsablePreviewText);
    ExpectRows(kUsablePreviews, IsUsablePreviewText);
    ExpectRows(rows, IsUsablePreviewText);
}

TEST(IsHandoverNotice, RecognisesTransferNotices) {
    static const TextBoolCase rows[] = {
        {L"正在为您转接人工客服", L"正在为您转接人工客服", true},
        {L"空格拆开的短语", L"转 人 工", true},
    };
    ExpectRows(kHandoverNotices, IsHandoverNotice);
    ExpectRows(rows, IsHandoverNotice);
}

TEST(AnyLongLineShared, MatchesOnlyLongEqualLines) {
    const std::vector<std::vector<std::wstring>> groups = {{L"在吗"}, {L"这个锅有涂层吗", L"好的"}};
    EXPECT_TRUE(AnyLongLineShared(groups, {L"你好", L"这个锅有涂层吗"}));
    EXPECT_FALSE(AnyLongLineShared(groups, {L"在吗", L"好的"}));  // shorter than 6
    EXPECT_TRUE(AnyLongLineShared(groups, {L"在吗"}, 2));
    EXPECT_FALSE(AnyLongLineShared(groups, {L"这个锅有涂层吗？"}));  // equal only, no containment
    EXPECT_FALSE(AnyLongLineShared({}, {L"这个锅有涂层吗"}));
}

TEST(AnyLineSharesPrefix, ComparesNormalisedPrefixes) {
    const std::vector<std::wstring> lines = {L"好", L"这 个 锅 有涂层吗"};
    EXPECT_TRUE(AnyLineSharesPrefix(lines, L"这个锅多少钱"));                // line holds the text's prefix
    EXPECT_TRUE(AnyLineSharesPrefix({L"锅有涂层"}, L"请问这个锅有涂层吗"));  // text holds the line's
    EXPECT_FALSE(AnyLineSharesPrefix(lines, L"在吗"));                       // text of 2 units
    EXPECT_FALSE(AnyLineSharesPrefix({L"在吗"}, L"在吗在吗"));               // line too short
    EXPECT_TRUE(AnyLineSharesPrefix({L"在吗"}, L"在吗在吗", 2));
    EXPECT_FALSE(AnyLineSharesPrefix(lines, L"什么时候发货"));
}

TEST(AnyCommonLine, IgnoresLinesOfTwoUnitsOrLess) {
    EXPECT_FALSE(AnyCommonLine({L"好的", L"在"}, {L"好的", L"在"}));
    EXPECT_TRUE(AnyCommonLine({L"好的", L"在吗？"}, {L"在吗？"}));
    EXPECT_FALSE(AnyCommonLine({L"在吗？"}, {L"在吗"}));
    EXPECT_FALSE(AnyCommonLine({}, {L"在吗？"}));
}

}  // namespace
}  // namespace lmj
