/*
 * Checks the text rules that decide whether two notifications are the same and whether a text
 * comes from the shop's own panels instead of a buyer. CanonicalHintKey reduces a text to what
 * stays constant while its counters run, IsShopUiText looks for panel phrases, and ContainsAnyOf
 * searches a null-ended word list. The functions keep no state, so the tests are mostly tables of
 * input and expected result.
 */
#include "workbench/notify_text.h"

#include <gtest/gtest.h>

#include "common/text_rows.h"
#include "core/text_util.h"

namespace lmj {
namespace {

// Counters must go before the separators do: "9 分钟" keeps its unit because a blank follows the
// digit, but removing blanks first would join them and lose the word.
TEST(CanonicalHintKey, DropsCountersSeparatorsAndCase) {
    static const struct {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L"3分钟前 Hello, World", L"前helloworld"},
        {L"剩余 12小时 30分 回复", L"剩余回复"},
        {L"时间12:30", L"时间"},
        {L"5时", L""},
        {L"", L""},
        {L"第2条·待回复。", L"第待回复"},
        {L"10秒钟后", L"后"},  // the longer unit word wins over 秒
        {L"3天2个", L""},
        {L"分3", L"分"},       // a unit word only goes right after digits
        {L"9 分钟", L"分钟"},  // ... directly after them
        {L"ABC|d/e、f；g", L"abcdefg"},
        {L"全角　空格，逗号：冒号", L"全角空格逗号冒号"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, CanonicalHintKey(c.input)) << WideToUtf8(c.input);
}

// The pending-list rows and popups that must dedupe as one, and those that must not.
TEST(CanonicalHintKey, WaitingTimesAndCountdownsDoNotChangeTheKey) {
    for (const TextPairCase& c : kHintKeyPairs) {
        EXPECT_EQ(c.equal, CanonicalHintKey(c.a) == CanonicalHintKey(c.b)) << WideToUtf8(c.name);
        // Two empty keys would compare as equal, so a pair could pass merely by losing all its
        // text.
        EXPECT_FALSE(CanonicalHintKey(c.a).empty()) << WideToUtf8(c.name);
    }
    EXPECT_TRUE(CanonicalHintKey(L"").empty()) << "空预览返回空键";
}

TEST(IsShopUiText, PanelPhrasesButNotBuyerQuestions) {
    static const TextBoolCase rows[] = {
        {L"超时 anywhere", L"179秒后超时", true},
        {L"添加 anywhere", L"点这里添加", true},
        {L"待回复 title", L"3条待回复消息", true},
        {L"half-width exclamation is not the phrase", L"重要!您有", false},
    };
    ExpectRows(kShopPanelTexts, IsShopUiText);
    ExpectRows(rows, IsShopUiText);
}

// The search stops at the nullptr, so a list without it would be read past its end. An empty entry
// matches any text, even an empty one, while an empty list or a null list matches nothing.
TEST(ContainsAnyOf, NullEndedListWithEmptyEntryMatchingEverything) {
    const wchar_t* const words[] = {L"消息", L"提醒", nullptr};
    const wchar_t* const empty_first[] = {L"", L"x", nullptr};
    const wchar_t* const none[] = {nullptr};
    EXPECT_TRUE(ContainsAnyOf(L"新消息", words));
    EXPECT_TRUE(ContainsAnyOf(L"登录提醒", words));
    EXPECT_FALSE(ContainsAnyOf(L"在吗", words));
    EXPECT_TRUE(ContainsAnyOf(L"anything", empty_first));
    EXPECT_TRUE(ContainsAnyOf(L"", empty_first));
    EXPECT_FALSE(ContainsAnyOf(L"text", none));
    EXPECT_FALSE(ContainsAnyOf(L"text", nullptr));
}

}  // namespace
}  // namespace lmj
