#include "workbench/text_classify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// The start of a link to the marketplace's mobile pages, as popups show it.
const wchar_t kLinkPrefix[] = L"https://mobile.";

struct BoolRow {
    const wchar_t* name;
    const wchar_t* input;
    bool expected;
};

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
        {L"亻尔好", 0},        // repaired to 你好 first
        {L"亻冫丨", 60},       // radicals capped at 60
        {L"12好345", 60},      // one run of 5 across a CJK unit, and digits without words
        {L"12a345", 30},       // a letter ends the run: digits without words only
        {L"12345", 60},        // long number and digits without words
        {L"thanks a lot", 20}, // mostly non-Chinese, 10 letters
        {L"好", 0},
        {L"", 0},
        {L"£`|§", 45},                // odd symbols capped at 45
        {L"你a好b你c好d", 25 + 20},     // 7 switches, and half of it not Chinese
        {L"a1b2c3d4", 20 + 30},        // digit/letter changes are no switches
    };
    for (const auto& r : rows) EXPECT_EQ(GarbleScore(r.input), r.expected) << WideToUtf8(r.input);
}

TEST(GarbleScore, NeverExceeds100) {
    EXPECT_EQ(GarbleScore(L"亻冫丨£`|§123456a你b好c"), 100);
}

TEST(IsGarbled, UsesThreshold30) {
    EXPECT_TRUE(IsGarbled(L"1234"));   // digits without words: exactly 30
    EXPECT_FALSE(IsGarbled(L"123"));
    EXPECT_FALSE(IsGarbled(L"thanks a lot"));
    EXPECT_TRUE(IsGarbled(L"亻冫丨"));
}

TEST(IsWorkbenchUiLine, TellsInterfaceTextFromBuyerMessages) {
    static const BoolRow rows[] = {
        {L"空文本", L"", true},
        {L"一个字母一个数字", L"A1", true},
        {L"价格", L"券后¥29", true},
        {L"全角价格", L"券后￥29", true},
        {L"计数标题", L"1个账号1条待回复消息", true},
        {L"商品卖家话术不进云端", L"购买哒，到货有问题可联系我 ]理奥！囗", true},
        {L"买家正常问句不被商品话术词表误杀", L"这个锅有涂层吗", false},
        {L"拦住待回复弹窗标题", L"1个账号 ． 1条待回复消息", true},
        {L"拦住商品面板按钮", L"查看商品规格", true},
        {L"拦住商品卡片价格/拼团", L"一丶 ¥ 34 · 8 / 2人团", true},
        {L"拦住购买力/商品面板文字", L"50商品旧：101877匚。- 厂购买力", true},
        {L"拦住窗口类名", L"MsgStrengthenRemindDlg", true},
        {L"拦住头像角标碎片", L"00", true},
        {L"拦住倒计时行", L"179秒后超时", true},
        {L"正常问句「不粘锅吗」放行", L"不粘锅吗", false},
        {L"买家问「这个商品有货吗」不误杀", L"这个商品有货吗", false},
        {L"买家问「订单怎么还没发」不误杀", L"订单怎么还没发", false},
        {L"买家问「还有库存吗」不误杀", L"还有库存吗", false},
        {L"买家问「我的账号登不上」不误杀", L"我的账号登不上", false},
        {L"纯英文短回复 OK 放行", L"OK", false},
        {L"正常中文问句放行", L"一般压多久？", false},
        {L"买家问「券后多少钱」不误杀", L"券后多少钱", false},
        {L"买家问「2人团怎么拍」不误杀", L"2人团怎么拍", false},
        {L"买家问「商品规格发我一下」不误杀", L"商品规格发我一下", false},
        {L"买家说「购物车里加了」不误杀", L"购物车里加了", false},
        {L"什么时候发货", L"什么时候发货", false},
        {L"移动站域名", L"去lmjmobile看看", true},
    };
    for (const auto& r : rows) EXPECT_EQ(IsWorkbenchUiLine(r.input), r.expected) << WideToUtf8(r.name);
}

TEST(IsWorkbenchUiNoise, FindsInterfaceWords) {
    static const BoolRow rows[] = {
        {L"空文本", L"", true},
        {L"全空白", L" \t\u3000", true},
        {L"待回复消息", L"待回复消息", true},
        {L"你好", L"你好", false},
        {L"窗口类名不是买家消息", L"MsgStrengthenRemindDlg", true},
        {L"链接不是买家消息", kLinkPrefix, true},
        {L"平台售后提示不是买家消息", L"消费者申请售后，建议先与消", true},
        {L"物流入口不是买家消息", L"查看物流详情", true},
        {L"正常买家问句不是噪声", L"这个商品能放电陶炉上用吗", false},
        {L"库存问句不是噪声", L"还有库存吗", false},
        {L"OK 不是噪声", L"OK", false},
        {L"移动站域名", L"lmjmobile", true},
    };
    for (const auto& r : rows) EXPECT_EQ(IsWorkbenchUiNoise(r.input), r.expected) << WideToUtf8(r.name);
}

TEST(IsUsablePreviewText, AcceptsShortRealMessages) {
    static const BoolRow rows[] = {
        {L"买家问「商品」不能被判噪声", L"这个商品有货吗", true},
        {L"买家问「订单」不能被判噪声", L"订单怎么还没发", true},
        {L"OK 是有效消息预览", L"OK", true},
        {L"ok 是有效消息预览", L"ok", true},
        {L"thanks 是有效消息预览", L"thanks", true},
        {L"32cm 是有效消息预览", L"32cm", true},
        {L"中文短句仍是有效预览", L"在吗", true},
        {L"单个字母不是有效预览", L"O", false},
        {L"纯数字倒计时不是有效预览", L"180", false},
        {L"空串不是有效预览", L"", false},
        {L"转人工", L"转人工", true},
        {L"带星号", L"晴**娃", false},
        {L"前后空白不算长度", L"  好  ", false},
        {L"界面噪声", L"待回复", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsUsablePreviewText(r.input), r.expected) << WideToUtf8(r.name);
}

TEST(IsHandoverNotice, RecognisesTransferNotices) {
    static const BoolRow rows[] = {
        {L"固定转人工文案识别为转人工通知", L"已为您转接人工客服，请稍候。", true},
        {L"转人工变体也能识别", L"正在为您转接人工，请稍等", true},
        {L"普通客服答复不误判成转人工", L"亲请稍候我帮您查一下库存", false},
        {L"空文本不判转人工", L"", false},
        {L"正在为您转接人工客服", L"正在为您转接人工客服", true},
        {L"空格拆开的短语", L"转 人 工", true},
    };
    for (const auto& r : rows) EXPECT_EQ(IsHandoverNotice(r.input), r.expected) << WideToUtf8(r.name);
}

TEST(AnyLongLineShared, MatchesOnlyLongEqualLines) {
    const std::vector<std::vector<std::wstring>> groups = {{L"在吗"}, {L"这个锅有涂层吗", L"好的"}};
    EXPECT_TRUE(AnyLongLineShared(groups, {L"你好", L"这个锅有涂层吗"}));
    EXPECT_FALSE(AnyLongLineShared(groups, {L"在吗", L"好的"}));       // shorter than 6
    EXPECT_TRUE(AnyLongLineShared(groups, {L"在吗"}, 2));
    EXPECT_FALSE(AnyLongLineShared(groups, {L"这个锅有涂层吗？"}));    // equal only, no containment
    EXPECT_FALSE(AnyLongLineShared({}, {L"这个锅有涂层吗"}));
}

TEST(AnyLineSharesPrefix, ComparesNormalisedPrefixes) {
    const std::vector<std::wstring> lines = {L"好", L"这 个 锅 有涂层吗"};
    EXPECT_TRUE(AnyLineSharesPrefix(lines, L"这个锅多少钱"));       // line holds the text's prefix
    EXPECT_TRUE(AnyLineSharesPrefix({L"锅有涂层"}, L"请问这个锅有涂层吗")); // text holds the line's
    EXPECT_FALSE(AnyLineSharesPrefix(lines, L"在吗"));              // text of 2 units
    EXPECT_FALSE(AnyLineSharesPrefix({L"在吗"}, L"在吗在吗"));       // line too short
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
