/*
 * Checks how recognised text lines with pixel boxes become chat blocks, and how those blocks are
 * then read. One half feeds lines through SplitChatBlocks with fixed thresholds and looks at
 * grouping, side, box, joined text and what is dropped. The other half skips the geometry: it
 * tests the text predicates directly and builds blocks by hand to ask whether a buyer's message
 * was answered and which buyer blocks carry content. The tests share only constants and helpers
 * that keep no state, so they can run in any order.
 */
#include "workbench/chat_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// Chat-area defaults of the configuration.
constexpr double kBuyerXMax = 0.55;
// Equal to the buyer bound, so the two limits meet at 0.55 of the width; a block that crosses it
// may belong to neither side.
constexpr double kSellerXMin = 0.55;
constexpr int kRowGap = 32;

OcrLine Line(const wchar_t* text, int x, int y, int w, int h = 20) { return {text, x, y, w, h}; }

// Leaves the box and the line list alone, which is enough for functions that go by side, text and
// order.
ChatBlock Bubble(int side, const wchar_t* text) {
    ChatBlock b;
    b.side = side;
    b.text = text;
    return b;
}

std::vector<ChatBlock> Split(const std::vector<OcrLine>& lines, int width = 1000) {
    return SplitChatBlocks(lines, width, kBuyerXMax, kSellerXMin, kRowGap);
}

// At the default width of 1000, a pixel is a thousandth of the chat. Ending by 550 is not enough
// for the buyer: 350..550 is the buyer's, while 351..550 is undecided, so the left edge counts
// too. A block starting at 100 is still the seller's when it reaches 880.
TEST(SplitChatBlocks, DecidesTheSideFromTheHorizontalPosition) {
    static const struct {
        int left, right, side;
    } rows[] = {
        {40, 500, kSideBuyer},      {600, 950, kSideSeller}, {300, 700, kSideUndecided},
        {560, 800, kSideSeller},    {350, 550, kSideBuyer},   // both bounds inclusive
        {351, 550, kSideUndecided}, {100, 880, kSideSeller},  // reaches 0.88 of the width
    };
    for (const auto& r : rows) {
        const auto blocks = Split({Line(L"你好", r.left, 100, r.right - r.left)});
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].side, r.side) << r.left << ".." << r.right;
    }
}

// The gap runs from top to top, not from the bottom of one line to the top of the next: tops at
// 100 and 132 are exactly 32 apart and stay together, though only 12 pixels lie between the
// 20-pixel lines. One pixel more splits them.
TEST(SplitChatBlocks, StartsANewBlockOnlyBeyondTheRowGap) {
    auto same = Split({Line(L"第一行", 40, 100, 200), Line(L"第二行", 40, 100 + kRowGap, 200)});
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].text, L"第一行第二行");
    EXPECT_EQ(same[0].lines.size(), 2u);

    auto split = Split({Line(L"第一行", 40, 100, 200), Line(L"第二行", 40, 101 + kRowGap, 200)});
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].text, L"第一行");
    EXPECT_EQ(split[1].text, L"第二行");
}

// The last line is 150 below the first, far beyond the gap of 32, yet each is only 30 below its
// neighbour, so a tall bubble stays whole. The height is 250 + 20 - 100 = 170.
TEST(SplitChatBlocks, MeasuresTheGapToThePreviousLine) {
    std::vector<OcrLine> column;
    for (int i = 0; i < 6; ++i) column.push_back(Line(L"字", 40, 100 + i * 30, 100));
    const auto blocks = Split(column);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, L"字字字字字字");
    EXPECT_EQ(blocks[0].y, 100);
    EXPECT_EQ(blocks[0].h, 170);
}

TEST(SplitChatBlocks, BuildsTextAndBoxFromTheSortedLines) {
    // Input out of order; same row ordered by x; text normalised once joined.
    const auto blocks =
        Split({Line(L" 嗎 ", 120, 102, 30), Line(L"電磁爐可以用", 40, 100, 80), Line(L"亲，有的", 700, 300, 200, 24)});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, L"电磁炉可以用吗");
    EXPECT_EQ(blocks[0].side, kSideBuyer);
    // The box is the union of both lines: x from 40 to 120 + 30 = 150, y from 100 to 102 + 20 =
    // 122.
    EXPECT_EQ(blocks[0].x, 40);
    EXPECT_EQ(blocks[0].y, 100);
    EXPECT_EQ(blocks[0].w, 110);
    EXPECT_EQ(blocks[0].h, 22);
    ASSERT_EQ(blocks[0].lines.size(), 2u);
    EXPECT_EQ(blocks[0].lines[0].x, 40);
    EXPECT_EQ(blocks[1].text, L"亲，有的");
    EXPECT_EQ(blocks[1].side, kSideSeller);
}

TEST(SplitChatBlocks, WidensTheChatToTheRightmostLine) {
    // Width 0: the widest line sets it, and a block reaching that edge is the seller's.
    auto blocks = Split({Line(L"在吗", 10, 100, 100), Line(L"在的亲", 300, 200, 200)}, 0);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].side, kSideBuyer);
    EXPECT_EQ(blocks[1].side, kSideSeller);
    // A negative width is handled like zero. The only line ends at 110, which becomes the width,
    // so it touches the right edge and counts as the seller's despite starting at 10.
    blocks = Split({Line(L"在吗", 10, 100, 100)}, -5);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].side, kSideSeller);
}

TEST(SplitChatBlocks, DropsNoiseAndEmptyLines) {
    EXPECT_TRUE(Split({}).empty());
    EXPECT_TRUE(Split({Line(L"", 40, 100, 100), Line(L"已读", 40, 140, 100), Line(L"12:30", 400, 180, 60)}).empty());
    // The clock is only 10 below the message and would join its block if noise were not removed
    // before the text is joined.
    const auto blocks = Split({Line(L"在吗", 40, 100, 100), Line(L"12:30", 400, 110, 60)});
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, L"在吗");
    EXPECT_EQ(blocks[0].side, kSideBuyer);
}

// An automatic note on the left would pass for a buyer message. It is dropped only when short and
// followed by a reply; as the last block, or at 30 units, it stays.
TEST(SplitChatBlocks, DropsOwnShortNoteInFrontOfAReply) {
    const OcrLine note = Line(L"我是机器人", 40, 100, 150);
    const OcrLine reply = Line(L"亲，在的", 700, 200, 250);
    auto blocks = Split({note, reply});
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, L"亲，在的");

    blocks = Split({reply, Line(L"我是机器人", 40, 300, 150)});  // last block: stays
    ASSERT_EQ(blocks.size(), 2u);

    const std::wstring long_note = L"自动回复" + std::wstring(26, L'好');  // 30 units
    blocks = Split({Line(long_note.c_str(), 40, 100, 300), reply});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, long_note);
}

// Near misses matter as much as hits, because a wrong hit loses a customer's words. A clock needs
// one or two hour digits and exactly two minute digits, a reception timer must start with its
// number, and labels such as 查看 must be the whole line.
TEST(IsChatNoiseLine, RecognisesReceiptsClocksAndSystemLines) {
    static const struct {
        const wchar_t* text;
        bool noise;
    } rows[] = {
        {L"", true},
        {L"  ", true},
        {L"已读", true},
        {L"未 读", true},
        {L"未读 表示对方尚未阅读", true},
        {L"以下为新消息", true},
        {L"12:30", true},
        {L"9：05", true},
        {L"昨天 12:30", true},
        {L"昨天", true},
        {L"123:45", false},
        {L"12:3", false},
        {L"昨天见", false},
        {L"2024-05-06 12:30", true},
        {L"2024/5/6", true},
        {L"2024年5月6日", false},
        {L"1234-5", false},
        {L"对方撤回了一条消息", true},
        {L"消息已撤回", true},
        {L"———", true},
        {L"~~~", true},
        {L"-_~", true},
        {L"-1", false},
        {L"当前用户来自商品详情页", true},
        {L"人工接待中", true},
        {L"30秒接待", true},
        {L"12接待", true},
        {L"等待30秒接待", false},
        {L"接待", false},
        {L"查看", true},
        {L"查看>", true},
        {L"主账号", true},
        {L"接收中", true},
        {L"查看一下", false},
        {L"在吗", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsChatNoiseLine(r.text), r.noise) << WideToUtf8(r.text);
}

TEST(HasSellerReplyAfter, LooksBehindTheLastMatchingBuyerBlock) {
    const std::vector<ChatBlock> answered = {Bubble(0, L"在吗"), Bubble(1, L"亲，在的哦")};
    const std::vector<ChatBlock> three = {Bubble(0, L"在吗"), Bubble(1, L"亲，在的哦"), Bubble(0, L"这个怎么用")};
    // A reply counts if it comes anywhere after the matching buyer block, even when a newer
    // question follows: in list 1, 在吗 is answered and 这个怎么用 is not. An undecided block is no
    // reply, and equal text on the seller's side is no match.
    static const struct {
        const wchar_t* name;
        int list;  // 0 answered, 1 three, 2 lone buyer, 3 system line, 4 undecided after, 5 seller only
        const wchar_t* text;
        bool expected;
    } rows[] = {
        {L"他人已回复 → 判定为已回复", 0, L"在吗", true},
        {L"无人回复 → 判定为未回复", 2, L"在吗", false},
        {L"最后一条买家消息之后无回复 → 未回复", 1, L"这个怎么用", false},
        {L"最后一条买家消息之后有回复 → 已回复", 1, L"在吗", true},
        {L"空买家消息不判定", 2, L"", false},
        {L"找不到对应买家消息 → 未回复", 3, L"在吗", false},
        {L"之后只有未定侧", 4, L"在吗", false},
        {L"文字只在卖家侧", 5, L"在吗", false},
    };
    // The order is fixed by the list numbers in the rows above.
    const std::vector<ChatBlock> lists[] = {
        answered,
        three,
        {Bubble(0, L"在吗")},
        {Bubble(2, L"系统提示")},
        {Bubble(0, L"在吗"), Bubble(2, L"好的")},
        {Bubble(1, L"在吗"), Bubble(1, L"好的")},
    };
    for (const auto& r : rows) EXPECT_EQ(HasSellerReplyAfter(lists[r.list], r.text), r.expected) << WideToUtf8(r.name);
}

TEST(HasSellerReplyAfter, ComparesInComparisonForm) {
    const std::vector<ChatBlock> blocks = {Bubble(0, L"你好，在吗？"), Bubble(1, L"在的")};
    EXPECT_TRUE(HasSellerReplyAfter(blocks, L"你好，在吗"));
    // Only the block's text is normalised, not the argument, so callers must pass text already in
    // comparison form; the trailing question mark alone prevents the match.
    EXPECT_FALSE(HasSellerReplyAfter(blocks, L"你好，在吗？"));
    // A seller block of bare punctuation normalises to nothing and does not count as an answer.
    EXPECT_FALSE(HasSellerReplyAfter({Bubble(0, L"在吗"), Bubble(1, L"？！")}, L"在吗"));
}

TEST(NormalizeForCompare, DropsPunctuationButKeepsTheFullWidthComma) {
    EXPECT_EQ(NormalizeForCompare(L"你好，在吗？"), L"你好，在吗");
    // Ordinary spaces, quotes, brackets, tildes and the full-width colon go, but the no-break
    // space stays.
    EXPECT_EQ(NormalizeForCompare(L" \"好\"（的）【吗】[a]~～：\u00a0"), L"好的吗a\u00a0");
    EXPECT_EQ(NormalizeBlockText(Bubble(0, L"OK!")), L"OK");
}

// The block of question marks is dropped although it is the buyer's, since no text is left after
// normalising. The others keep their order.
TEST(FilterBuyer, KeepsBuyerBlocksThatSaySomething) {
    const auto buyers = FilterBuyer(
        {Bubble(0, L"在吗"), Bubble(1, L"在的"), Bubble(0, L"？？"), Bubble(2, L"好"), Bubble(0, L"多少钱")});
    ASSERT_EQ(buyers.size(), 2u);
    EXPECT_EQ(buyers[0].text, L"在吗");
    EXPECT_EQ(buyers[1].text, L"多少钱");
}

TEST(ChatTextTests, ClockTimerAndDigits) {
    EXPECT_TRUE(IsClockText(L"1:05"));
    EXPECT_FALSE(IsClockText(L":05"));
    EXPECT_FALSE(IsClockText(L"1205"));
    EXPECT_FALSE(IsClockText(L"ab:cd"));
    EXPECT_TRUE(IsReceptionTimerText(L"5秒接待"));
    EXPECT_FALSE(IsReceptionTimerText(L"秒接待"));
    EXPECT_TRUE(IsOwnAutoReplyText(L"客服回复助手为您服务"));
    EXPECT_FALSE(IsOwnAutoReplyText(L"人工客服"));
    // Empty text needs its own case: a bare loop looking for a non-digit would find none and
    // accept it.
    EXPECT_FALSE(IsAllDigits(L""));
    EXPECT_FALSE(IsAllDigits(L"１２"));  // full-width digits are not ASCII digits
    EXPECT_TRUE(IsAllDigits(L"007"));
}

}  // namespace
}  // namespace lmj
