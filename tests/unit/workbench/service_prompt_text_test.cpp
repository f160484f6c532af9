/*
 * Checks how recognised text is judged to be the service prompt and how its edit button is
 * located. One function looks for the prompt's wording in the whole text, another judges a single
 * caption and tolerates misread characters, and FindEditButton adds size and position to pick one
 * line out of the OCR result and return its centre.
 */
#include "workbench/service_prompt_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

struct BoolRow {
    const wchar_t* text;
    bool expected;
};

// Spaces inside phrases are ignored, as OCR may split them. A buyer's message that merely mentions
// the action stays false because it gives no reason.
TEST(IsServicePromptText, NeedsAReasonAndAnAction) {
    static const BoolRow rows[] = {
        {L"服务态度提醒 您已向当前消费者发送过2次内容相同的消息，确认继续发送？ 继续发送 去修改", true},
        {L"服务 态度提醒 内容 相同的消息 确认 继续发送 去 修改", true},
        {L"重复发送 确认发送", true},
        {L"相同内容 去修改", true},
        {L"确认继续发送", true},  // reason and action in one phrase
        {L"去修改", false},
        {L"服务态度", false},
        {L"服务态度提醒", false},
        {L"去修改 继续发送", false},
        {L"买家申请修改为新地址，麻烦去修改一下", false},
        {L"", false},
        {L" \t ", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsServicePromptText(r.text), r.expected) << WideToUtf8(r.text);
}

// Length guards the loose matching: a lone misread character can pass in a short caption, while a
// 12-unit sentence fails even though it contains the exact caption.
TEST(IsEditButtonText, AcceptsTheButtonAndItsMisreadings) {
    static const BoolRow rows[] = {
        {L"去修改", true},
        {L"去 修 改", true},
        {L"去惨改", true},
        {L"去改", true},
        {L"未改", true},
        {L"修政", true},
        {L"改", true},
        {L"佟改一下", true},       // fix within 5 units
        {L"修改内容说明", false},  // 6 units: neither go nor short enough
        {L"请去修改一下收货地址谢谢", false},
        {L"去修改去修改去修改", false},  // 9 units: never a button
        {L"继续发送", false},
        {L"修改", true},
        {L"", false},
        {L"去", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsEditButtonText(r.text), r.expected) << WideToUtf8(r.text);
}

TEST(FindEditButton, TakesTheLowestButtonSizedCandidate) {
    const std::vector<OcrLine> lines = {
        {L"服务态度提醒", 10, 10, 120, 20}, {L"去修改", 100, 50, 50, 22},  {L"继续发送", 200, 90, 70, 22},
        {L"去修改", 290, 90, 50, 22},       {L"去修改", 10, 300, 300, 22},  // too wide for a button
        {L"去修改", 10, 400, 100, 90},                                      // too tall
    };
    int x = -1, y = -1;
    std::wstring text;
    ASSERT_TRUE(FindEditButton(lines, &x, &y, &text));
    // The candidate at y 90 beats the one at y 50, and its centre is 290 + 25 and 90 + 11. The
    // lower two are out by size.
    EXPECT_EQ(x, 315);
    EXPECT_EQ(y, 101);
    EXPECT_EQ(text, L"去修改");
}

// Both centres are at 250 (100 + 150 and 110 + 140), so a later line must be strictly lower to
// win. Zero width leaves x at the left edge.
TEST(FindEditButton, KeepsTheEarlierLineOnEqualCentresAndAcceptsZeroWidth) {
    const std::vector<OcrLine> lines = {
        {L"去改", 10, 100, 0, 300},  // width below 1: any height
        {L"去修改", 200, 110, 0, 280},
    };
    int x = 0, y = 0;
    std::wstring text;
    ASSERT_TRUE(FindEditButton(lines, &x, &y, &text));
    EXPECT_EQ(text, L"去改");
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 250);
}

// Unlike FindBlueButton, a miss writes nothing, so callers have to go by the return value. Each
// output may be null.
TEST(FindEditButton, LeavesOutputsAloneWhenNothingQualifies) {
    int x = 7, y = 8;
    std::wstring text = L"unchanged";
    EXPECT_FALSE(FindEditButton({}, &x, &y, &text));
    EXPECT_FALSE(FindEditButton({{L"继续发送", 0, 0, 70, 22}, {L"", 0, 50, 10, 10}}, &x, &y, &text));
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_TRUE(FindEditButton({{L"去修改", 0, 0, 51, 23}}, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace lmj
