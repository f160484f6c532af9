/*
 * Pins the engine's decision rules as plain function calls: values or hand-built chat blocks go
 * in, and the returned verdict is compared, with no window, cloud or Engine object. Most tests are
 * a table of cases run by one loop, which prints the case name or its inputs on failure. Clock
 * readings are passed in as plain numbers, so time limits are tested without waiting. The rules
 * follow a message: reading the chat, picking and cleaning its text, drafting or sending the
 * answer, telling conversations apart, then working through the pending list. Small builders such
 * as Block, Chat and Deferral make the inputs, and the tests share no changing state.
 */
#include "engine/engine_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// The result is the larger of the delay in milliseconds and the floor, then held within 0 to
// 30000. Fractions are cut, not rounded: 1.2345 s gives 1234 and 29.9999 s gives 29999. The cap
// binds the floor too, so 40000 becomes 30000, and two negative inputs give 0.
TEST(ClampSettleMs, LargerOfDelayAndFloorWithin0To30000) {
    // Converting infinity, NaN or 1e300 to int is undefined in C++, so the limits have to be
    // applied before the cast. Infinity ends at the cap, while minus infinity and NaN leave the
    // floor standing (700 and 1200, or 0 when the floor is 0).
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    static const struct {
        double seconds;
        int floor_ms;
        int expected;
    } cases[] = {
        {3, 1200, 3000},   {0, 1200, 1200}, {-1, -5, 0},       {45, 0, 30000},    {0.0005, 0, 0}, {-5, 1200, 1200},
        {1.5, 5000, 5000}, {999, 0, 30000}, {0, 40000, 30000}, {1.2345, 0, 1234}, {30, 0, 30000}, {29.9999, 0, 29999},
        {1e300, 0, 30000}, {inf, 0, 30000}, {-inf, 700, 700},  {nan, 1200, 1200}, {nan, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClampSettleMs(c.seconds, c.floor_ms), c.expected) << c.seconds << " / " << c.floor_ms;
}

// The count is compared with "at least", after a limit of zero or less has been replaced by 3. The
// row {0, 0} guards the order of those two steps: compared with the raw limit, 0 attempts would
// already have reached 0.
TEST(ReachedMaxAttempts, ALimitOfZeroOrLessMeansThree) {
    static const struct {
        int count, limit;
        bool expected;
    } cases[] = {
        {3, 0, true},   {2, 0, false}, {1, 1, true}, {0, 1, false}, {3, -4, true},
        {2, -4, false}, {4, 5, false}, {5, 5, true}, {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReachedMaxAttempts(c.count, c.limit), c.expected) << c.count << " / " << c.limit;
}

// Due means enabled, an interval above 0, and at least the interval passed: 101 - 98 = 3 is due,
// 100 - 98 = 2 is not. Rows come in pairs that differ only in the running flag, to show that it
// has no influence. A last time of 0 is the first call, and an interval of 0 or less switches the
// check off.
TEST(IsCheckDue, DueAtFirstCallAndAfterTheIntervalWhateverTheEngineDoes) {
    static const struct {
        bool enabled, running;
        double now, last, interval;
        bool expected;
    } cases[] = {
        {true, false, 100, 0, 3, true},  {true, true, 100, 0, 3, true},   {true, false, 100, 98, 3, false},
        {true, true, 100, 98, 3, false}, {true, false, 101, 98, 3, true}, {true, true, 101, 98, 3, true},
        {false, true, 200, 0, 3, false}, {true, false, 200, 0, 0, false}, {true, false, 200, 100, -1, false},
        {true, false, 5, -7, 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCheckDue(c.enabled, c.running, c.now, c.last, c.interval), c.expected)
            << c.enabled << c.running << " " << c.now << " " << c.last << " " << c.interval;
}

// A plain comparison would let -1 pass a minimum of -5, so a negative value is refused first and a
// negative minimum counts as 0. The row with -0.0 matters because a test of the sign bit would
// refuse it, though it equals zero.
TEST(IsNonNegativeAtLeast, NegativeValuesNeverAndNegativeMinimumsCountAsZero) {
    static const struct {
        double value, minimum;
        bool expected;
    } cases[] = {
        {8, 8, true}, {7.9, 8, false}, {0, -5, true}, {-1, -5, false},
        {9, 8, true}, {0, 0, true},    {1, -5, true}, {-0.0, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNonNegativeAtLeast(c.value, c.minimum), c.expected) << c.value << " / " << c.minimum;
}

// Fills only the text and the side, with the buyer as the default. The position is left alone, so
// this suits rules that go by the order of the blocks; Chat below also sets heights.
ChatBlock Block(const std::wstring& text, int side = kSideBuyer) {
    ChatBlock b;
    b.text = text;
    b.side = side;
    return b;
}

// The scale is first held within 2 to 4, then raised by one, then capped at 4: 1.0 counts as 2 and
// gives 3, 3.5 would give 4.5 and stays at 4. NaN has to be caught on its own, since it passes
// through ordinary comparisons, and counts as 2.
TEST(GarbleRetryScale, TheConfiguredScaleWithin2To4PlusOneAtMost4) {
    static const struct {
        double scale, expected;
    } cases[] = {{2.0, 3.0}, {1.0, 3.0}, {-3, 3.0},  {std::numeric_limits<double>::quiet_NaN(), 3.0},
                 {2.5, 3.5}, {3.0, 4.0}, {3.5, 4.0}, {9.0, 4.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(GarbleRetryScale(c.scale), c.expected) << c.scale;
}

// Both conditions must hold: at least as many blocks as before and strictly less garble. A retry
// with no garble but 2 blocks instead of 3 loses, because the block that vanished may be a buyer's
// message. Equal garble keeps the first reading.
TEST(RetryReadsBetter, NoFewerBlocksAndLessGarble) {
    static const struct {
        const char* name;
        size_t retry_blocks;
        int retry_garble;
        size_t blocks;
        int garble;
        bool expected;
    } cases[] = {
        {"less garble, as many blocks", 3, 10, 3, 40, true},
        {"less garble, more blocks", 4, 0, 3, 40, true},
        {"less garble but a block lost", 2, 0, 3, 40, false},
        {"as much garble", 3, 40, 3, 40, false},
        {"more garble", 5, 50, 3, 40, false},
        {"nothing before, nothing after", 0, 0, 0, 35, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RetryReadsBetter(c.retry_blocks, c.retry_garble, c.blocks, c.garble), c.expected) << c.name;
}

// The counter is digits at the front followed by a blank, the ideographic one included; digits
// within the words stay, as in 要2个. What remains must be more than one unit and not just digits or
// the read receipt 已读, otherwise the block is dropped.
TEST(RecoverBuyerBlocks, KeepsWordsWithoutTheirLeadingCounter) {
    static const struct {
        const char* name;
        std::wstring text;
        std::wstring expected;  // empty: the block goes
    } cases[] = {
        {"a plain message", L"有赠品吗", L"有赠品吗"},
        {"a counter in front", L"12 有赠品吗", L"有赠品吗"},
        {"an ideographic blank after the counter", L"3\u3000能用电磁炉吗", L"能用电磁炉吗"},
        {"blanks around", L"  好的呀  ", L"好的呀"},
        {"digits inside stay", L"要2个", L"要2个"},
        {"only a counter", L"12 34", L""},
        {"one unit", L"好", L""},
        {"a read receipt", L"已读", L""},
    };
    for (const auto& c : cases) {
        const std::vector<ChatBlock> kept = RecoverBuyerBlocks({Block(c.text)});
        if (c.expected.empty()) {
            EXPECT_TRUE(kept.empty()) << c.name;
        } else {
            // Stops this test before kept[0] is read, since indexing an empty vector is undefined
            // behaviour.
            ASSERT_EQ(kept.size(), 1u) << c.name;
            EXPECT_EQ(kept[0].text, c.expected) << c.name;
        }
    }
    // Three blocks in one call: the one-unit block goes and the second loses its counter. The
    // survivors move up, so result index 0 is input index 1, and positions in the result cannot be
    // used as positions in the input.
    const std::vector<ChatBlock> kept = RecoverBuyerBlocks({Block(L"好"), Block(L"1 你好呀"), Block(L"有白色的吗")});
    ASSERT_EQ(kept.size(), 2u) << "the order stays";
    EXPECT_EQ(kept[0].text, L"你好呀");
    EXPECT_EQ(kept[1].text, L"有白色的吗");
}

// Two signs are needed together. The words alone prove nothing, since a buyer can write about
// logging in, and a dialog seen lately proves nothing when the chat holds only buyer lines or was
// read as empty. The first and last rows have the same words and differ only in the flag.
TEST(ChatShowsReloginDialog, TheDialogsWordsOnlyWhileItWasOnScreenLately) {
    static const struct {
        const char* name;
        std::vector<std::wstring> lines;
        bool seen_lately;
        bool shows;
    } cases[] = {
        {"the dialog's message", {L"客服账号登录状态失效，请立即重连"}, true, true},
        {"its title among buyer lines", {L"你好", L"客服账号登录状态失效提醒"}, true, true},
        {"its button alone", {L"退出账号", L"立即重连"}, true, true},
        {"buyer lines only", {L"你好", L"这个锅能用电磁炉吗"}, true, false},
        {"nothing read", {}, true, false},
        {"a buyer's own words about logging in, no dialog lately", {L"客服账号登录不上怎么办"}, false, false},
        {"the dialog's words long after it went", {L"客服账号登录状态失效，请立即重连"}, false, false},
    };
    for (const auto& c : cases) {
        std::vector<ChatBlock> blocks;
        // The lines go in as buyer blocks, Block's default side, so the dialog's words must be
        // recognised even when they were read as something the buyer said.
        for (const std::wstring& line : c.lines) blocks.push_back(Block(line));
        EXPECT_EQ(ChatShowsReloginDialog(blocks, c.seen_lately), c.shows) << c.name;
    }
}

// A chat of lines 50 px apart, top to bottom: "b:" a buyer's, "s:" a seller's.
std::vector<ChatBlock> Chat(const std::vector<std::wstring>& lines) {
    std::vector<ChatBlock> chat;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The first letter picks the side, and whatever is not b becomes a seller's line. The
        // two-character prefix is then cut off; a line shorter than that would make substr throw.
        ChatBlock b = Block(lines[i].substr(2), lines[i][0] == L'b' ? kSideBuyer : kSideSeller);
        // Lines start at 0, 50, 100 and so on with a height of 24, so the blocks never overlap and
        // a later line is clearly lower in the chat.
        b.y = static_cast<int>(i) * 50;
        b.h = 24;
        chat.push_back(b);
    }
    return chat;
}

// Lines with the same text form one group, in the order the texts first appear. The below figure
// counts blocks of both sides under the group's newest line. The second 在吗 is the fifth of six
// blocks, so one lies below it; 这个是什么材质的 is the third, so three do, a seller's line among them.
TEST(LinesByText, EachTextsLinesAndTheBlocksBelowItsNewest) {
    const std::vector<ChatBlock> all =
        Chat({L"b:在吗", L"s:亲，在的", L"b:这个是什么材质的", L"s:亲，纯棉的", L"b:在吗", L"b:有白色的吗"});
    const std::vector<ChatBlock> buyer = FilterBuyer(all);
    const std::vector<TextLines> groups = LinesByText(buyer, all);
    // The loop below indexes the expected table by group number, so a fourth group would read past
    // its end; the assertion ends the test first.
    ASSERT_EQ(groups.size(), 3u);
    static const struct {
        const wchar_t* text;
        std::vector<size_t> lines;
        int count, below;
    } expected[] = {
        {L"在吗", {0, 2}, 2, 1},
        {L"这个是什么材质的", {1}, 1, 3},
        {L"有白色的吗", {3}, 1, 0},
    };
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].text, expected[i].text);
        EXPECT_EQ(groups[i].lines, expected[i].lines) << i;
        EXPECT_EQ(groups[i].shown.count, expected[i].count) << i;
        EXPECT_EQ(groups[i].shown.below, expected[i].below) << i;
    }
}

TEST(MarkOfWords, TheLinesWithTheMessagesWordsAsTheHandledMemoryKnowsThem) {
    const std::vector<ChatBlock> all = Chat({L"b:这个是什么材质的.", L"s:亲，纯棉的", L"b:这个 是什么材质的", L"s:亲",
                                             L"b:订单123到哪了", L"b:订单456到哪了"});
    const std::vector<ChatBlock> buyer = FilterBuyer(all);
    static const struct {
        const char* name;
        const wchar_t* words;
        int count, below;
    } cases[] = {
        {"blanks and stops aside", L"这个是什么材质的", 2, 3},
        {"digits aside, as the handled keys have them", L"订单到哪了", 2, 0},
        {"not in the chat", L"几天到", 0, 0},
        {"no words", L"", 0, 0},
    };
    for (const auto& c : cases) {
        const LineMark mark = MarkOfWords(buyer, all, c.words);
        EXPECT_EQ(mark.count, c.count) << c.name;
        EXPECT_EQ(mark.below, c.below) << c.name;
    }
}

// The preview's line is chosen, or the newest open line when the preview is empty, unknown or
// names an answered line. With five lines the conversation counts as old: it is answered if
// something announced it, otherwise only noted. Answered lines count towards the five, so the
// restart rows are old conversations although just two of their lines are open.
TEST(PickUnseenBlock, TheAnnouncedLineWithTheOthersInItsRoundAndOldConversationsOnlyUnannounced) {
    const std::vector<std::wstring> three = {L"你好", L"有赠品吗", L"能用电磁炉吗"};
    const std::vector<std::wstring> five = {L"在吗", L"看中一款台灯", L"有白色的吗", L"多少钱一个", L"满百包邮吗"};
    using V = std::vector<size_t>;
    // An empty list stands for "no line answered yet". The rule therefore has to accept a list
    // shorter than the texts instead of indexing it blindly.
    const std::vector<bool> none;
    // After a restart: three lines the earlier process answered (a seller line below each), two new.
    const std::vector<bool> restart = {true, true, true, false, false};
    // In each row the index, the merged lines and the answered lines together name every text
    // exactly once. Keep that when adding rows: a line in none of them would be lost, and a line
    // in two would be handled twice.
    static const struct {
        const char* name;
        const std::vector<std::wstring>* texts;
        const std::vector<bool>* answered;
        const wchar_t* preview;
        bool announced;
        UnseenPick pick;
        size_t index;
        V merged;
        V answered_lines;
    } cases[] = {
        {"the preview's line, the others go with it",
         &three,
         &none,
         L"有赠品吗",
         true,
         UnseenPick::kAnswer,
         1,
         {0, 2},
         {}},
        {"no preview: the newest", &three, &none, L"", false, UnseenPick::kAnswer, 2, {0, 1}, {}},
        {"an unknown preview: the newest", &three, &none, L"怎么清洗", true, UnseenPick::kAnswer, 2, {0, 1}, {}},
        {"five in a burst, announced: the announced one is answered",
         &five,
         &none,
         L"满百包邮吗",
         true,
         UnseenPick::kOldConversationAnswer,
         4,
         {0, 1, 2, 3},
         {}},
        {"five announced by a popup of an earlier one",
         &five,
         &none,
         L"有白色的吗",
         true,
         UnseenPick::kOldConversationAnswer,
         2,
         {0, 1, 3, 4},
         {}},
        {"five that nobody announced: an old conversation, only noted",
         &five,
         &none,
         L"",
         false,
         UnseenPick::kOldConversationSkip,
         4,
         {0, 1, 2, 3},
         {}},
        {"after a restart: the answered ones are named, the new ones answered",
         &five,
         &restart,
         L"满百包邮吗",
         true,
         UnseenPick::kOldConversationAnswer,
         4,
         {3},
         {0, 1, 2}},
        {"after a restart, a popup of an answered line: the newest open one",
         &five,
         &restart,
         L"在吗",
         true,
         UnseenPick::kOldConversationAnswer,
         4,
         {3},
         {0, 1, 2}},
    };
    for (const auto& c : cases) {
        const UnseenChoice choice = PickUnseenBlock(*c.texts, *c.answered, c.preview, c.announced);
        EXPECT_EQ(choice.pick, c.pick) << c.name;
        EXPECT_EQ(choice.index, c.index) << c.name;
        EXPECT_EQ(choice.merged, c.merged) << c.name;
        EXPECT_EQ(choice.answered, c.answered_lines) << c.name;
    }
    // Sets the boundary from below. Four lines that nobody announced are answered like a fresh
    // burst, while the five unannounced lines in the table are skipped.
    EXPECT_EQ(PickUnseenBlock({L"一", L"二二", L"三三", L"四四"}, none, L"", false).pick, UnseenPick::kAnswer)
        << "four are still a new message burst";
    // Every unseen line answered below: the preview's line is chosen all the same.
    const UnseenChoice all_answered = PickUnseenBlock(three, {true, true, true}, L"有赠品吗", true);
    // The chosen line is itself marked as answered, yet it is reported only as the index. The
    // answered list keeps just the other two, and nothing is left to merge.
    EXPECT_EQ(all_answered.index, 1u);
    EXPECT_EQ(all_answered.merged, V());
    EXPECT_EQ(all_answered.answered, V({0, 2}));
}

// A seller's line further down is the sign that a buyer's line was answered, so a wrong yes would
// leave a message without a reply. The height must be strictly greater: 160 is below 100, an equal
// 100 is not. A block whose side could not be decided does not count as the seller's.
TEST(SellerLineBelow, OnlyASellerBlockLowerInTheChat) {
    auto block = [](int side, int y) {
        ChatBlock b;
        b.text = L"x";
        b.side = side;
        b.y = y;
        b.h = 20;
        return b;
    };
    const ChatBlock line = block(kSideBuyer, 100);
    static const struct {
        const char* name;
        int side;
        int y;
        bool below;
    } cases[] = {
        {"a seller line below", kSideSeller, 160, true}, {"a seller line above", kSideSeller, 40, false},
        {"a buyer line below", kSideBuyer, 160, false},  {"an undecided block below", kSideUndecided, 160, false},
        {"at the same height", kSideSeller, 100, false},
    };
    for (const auto& c : cases) {
        // The chat handed in contains the line itself as well, as a real chat would, so the rule
        // must not be confused by the block it starts from.
        EXPECT_EQ(SellerLineBelow(line, {line, block(c.side, c.y)}), c.below) << c.name;
    }
}

// The popup and the chat are read separately, so the comparison allows for reading errors. One
// wrong unit in nine is tolerated, two are not, and in a five-unit message one changed unit
// already makes another message (白色 against 黑色). Digits must agree, however long the text. Marks
// are ignored, and a preview ending in … is compared with the beginning of the line.
TEST(ReadsAsSameMessage, OneMessageReadByThePopupAndByTheChat) {
    static const struct {
        const char* name;
        const wchar_t* line;
        const wchar_t* preview;
        bool same;
    } rows[] = {
        {"read alike", L"这个锅能用电磁炉吗", L"1个账号·1条待回复消息这个锅能用电磁炉吗", true},
        {"one unit read otherwise", L"这个锅能用电磁炉吗", L"这个锅能用电滋炉吗", true},
        {"marks read otherwise", L"这个锅，能用电磁炉吗？", L"这个锅能用电磁炉吗?", true},
        {"two units in nine read otherwise", L"这个锅能用电磁炉吗", L"这个锅能用电滋护吗", false},
        {"a short message with a unit changed is another", L"有白色的吗", L"有黑色的吗", false},
        {"another number is another message", L"订单尾号3821发货了吗", L"订单尾号3824发货了吗", false},
        {"the beginning of a long message", L"你好我上周在你们店里买了一套收纳盒收到以后发现", L"你好我上周在你们店里…",
         true},
        {"the beginning read with a unit otherwise", L"你好我上周在你们店里买了一套收纳盒", L"你好我上周在你门店里…",
         true},
        {"another message", L"这个锅能用电磁炉吗", L"今天下单几天能到", false},
        {"no preview", L"这个锅能用电磁炉吗", L"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadsAsSameMessage(r.line, r.preview), r.same) << r.name;
}

// The chat line wins unless it is a fragment such as 00, or the preview shows the same message
// more completely. A near match mends a misread unit (鸡旦 becomes 鸡蛋). Trust matters when the
// preview goes on where the line stops: 配方 stays as it is beside an untrusted 配方可以吗, and is
// replaced by a trusted one. Trust never lets a different message in.
TEST(ChooseMessageText, TheLineThePreviewOrTheLineMended) {
    // The line is 26 units long and its preview 14, both under the limit of 30. It is the … at the
    // preview's end that keeps it from being used, since it would cost the buyer's last words.
    const std::wstring long_line = L"这款收纳盒的尺寸是多大的可以放进衣柜吗我家衣柜比较窄";
    static const struct {
        const char* name;
        std::wstring line;
        std::wstring preview;
        bool trust;
        std::wstring text;
        TextSource source;
    } cases[] = {
        {"the same text", L"有赠品吗", L"有赠品吗", false, L"有赠品吗", TextSource::kLine},
        {"no preview", L"有赠品吗", L"", true, L"有赠品吗", TextSource::kLine},
        {"a misread fragment gives way to the preview", L"00", L"好的。", false, L"好的。", TextSource::kPreview},
        {"a misread unit is mended from the preview", L"鸡旦卷脆吗", L"1个账号1条待回复消息鸡蛋卷脆吗已等待2小时",
         false, L"鸡蛋卷脆吗", TextSource::kReconciled},
        {"a long preview is not taken, the line is mended from it", L"鸡旦卷脆吗",
         std::wstring(40, L'x') + L"鸡蛋卷脆吗", true, L"鸡蛋卷脆吗", TextSource::kReconciled},
        {"a short line stays short", L"配方", L"配方可以吗", false, L"配方", TextSource::kLine},
        // Popups replace each other and rows move: a preview that names another message may be
        // another buyer's, and the line is the open conversation's own.
        {"a pending row's other message never replaces the line", L"有白色的吗", L"有黑色的吗", true, L"有白色的吗",
         TextSource::kLine},
        {"a popup's other message never replaces the line", L"这个能用洗碗机洗吗", L"1个账号·1条待回复消息有白色的吗",
         false, L"这个能用洗碗机洗吗", TextSource::kLine},
        {"a line of two letters is a message of its own", L"OK", L"在吗", false, L"OK", TextSource::kLine},
        {"a trusted row gives its clean text to the same message", L"配方", L"配方可以吗 167秒后超时", true,
         L"配方可以吗", TextSource::kPreview},
        {"a fragment gives way to a trusted row", L"0", L"OK", true, L"OK", TextSource::kPreview},
        {"a cut-short preview never replaces the line", long_line, L"这款收纳盒的尺寸是多大的可…", true, long_line,
         TextSource::kLine},
        {"a preview of more than 30 units is not taken", L"00", std::wstring(31, L'好'), true, L"00",
         TextSource::kLine},
        {"a popup's counter text only is not taken", L"00", L"1个账号．1条待回复消息179秒后超时", true, L"00",
         TextSource::kLine},
    };
    // The source is checked apart from the text because equal texts can hide a wrong choice: in
    // the first row line and preview are identical, and the line must be named as the source.
    for (const auto& c : cases) {
        const ChosenText chosen = ChooseMessageText(c.line, c.preview, c.trust);
        EXPECT_EQ(chosen.text, c.text) << c.name;
        EXPECT_EQ(chosen.source, c.source) << c.name;
    }
}

// The text is put in lower case, stripped of blanks and cut to 48 units before it is appended. Two
// long messages in one conversation that share their first 48 units therefore get the same key. A
// text without content adds no suffix at all, so the key never ends in a bare "|msg:".
TEST(MessageKey, TheConversationKeyWithTheTextsCompactBeginning) {
    static const struct {
        const char* name;
        std::wstring key, text, expected;
    } cases[] = {
        {"lower case without blanks", L"workbench:remind", L"Hello World 你好", L"workbench:remind|msg:helloworld你好"},
        {"an empty text: the key alone", L"pending:有赠品吗", L"", L"pending:有赠品吗"},
        {"blanks only: the key alone", L"current", L" \u3000 ", L"current"},
        {"48 units at most", L"k", std::wstring(60, L'好'), L"k|msg:" + std::wstring(48, L'好')},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageKey(c.key, c.text), c.expected) << c.name;
}

// Two sets of lines are joined in chat order: the three before the last line, and the lines merged
// into this round. In the last row the three are 三三, 四四 and 五五; 六六 is the last line and comes in
// only because it was merged. The message itself is taken out wherever it stands, even when it
// appears twice.
TEST(ContextLines, UpToThreeLinesBeforeTheLastAndTheLinesOfItsRoundWithoutTheMessage) {
    static const struct {
        const char* name;
        std::vector<std::wstring> clean;
        std::wstring text;
        std::vector<std::wstring> expected;
        // Rows that leave this out get an empty list from aggregate initialisation, which means
        // the message has no other lines in its round.
        std::vector<std::wstring> merged;
    } cases[] = {
        {"five lines: the three before the last",
         {L"一一", L"二二", L"三三", L"四四", L"五五"},
         L"五五",
         {L"二二", L"三三", L"四四"}},
        {"the message itself is left out", {L"有赠品吗", L"你好", L"有赠品吗"}, L"有赠品吗", {L"你好"}},
        {"two lines", {L"你好", L"有赠品吗"}, L"有赠品吗", {L"你好"}},
        {"one line", {L"有赠品吗"}, L"有赠品吗", {}},
        {"no lines", {}, L"有赠品吗", {}},
        {"a burst of five: every line of its round, in chat order",
         {L"在吗", L"看中一款台灯", L"有白色的吗", L"多少钱一个", L"满百包邮吗"},
         L"满百包邮吗",
         {L"在吗", L"看中一款台灯", L"有白色的吗", L"多少钱一个"},
         {L"在吗", L"看中一款台灯", L"有白色的吗", L"多少钱一个"}},
        {"a line of its round below the message goes with it",
         {L"一一", L"二二", L"三三", L"四四", L"五五", L"六六"},
         L"二二",
         {L"三三", L"四四", L"五五", L"六六"},
         {L"六六"}},
    };
    for (const auto& c : cases) {
        std::vector<ChatBlock> blocks;
        for (const std::wstring& t : c.clean) blocks.push_back(Block(t));
        EXPECT_EQ(ContextLines(blocks, c.text, c.merged), c.expected) << c.name;
    }
}

// Interface text is rejected or replaced whatever the filter setting in these rows, garble only
// with the filter on. A preview must be usable itself: freed of the popup's own words, not
// interface text and at most 60 units, twice what ChooseMessageText accepts. The two flags say why
// the text was replaced, so they stay false when it is kept or rejected, and a rejected text is
// returned unchanged.
TEST(ScreenBuyerText, InterfaceTextAndGarbleGiveWayToACleanPreviewOrEndTheMessage) {
    static const struct {
        const char* name;
        std::wstring text, preview;
        bool garble_filter;
        TextScreen verdict;
        std::wstring out;
        bool ui_replaced, garble_replaced;
    } cases[] = {
        {"a buyer's words", L"这个锅有涂层吗", L"", true, TextScreen::kKeep, L"这个锅有涂层吗", false, false},
        {"interface text, a clean preview", L"券后¥29", L"有赠品吗", true, TextScreen::kPreview, L"有赠品吗", true,
         false},
        {"interface text, the preview in a popup's words", L"券后¥29",
         L"1个账号 ． 2条待回复消息这个是什么花形已等待9分钟", true, TextScreen::kPreview, L"这个是什么花形", true,
         false},
        {"interface text, no preview", L"券后¥29", L"", true, TextScreen::kUiRejected, L"券后¥29", false, false},
        {"interface text, the preview interface text too", L"券后¥29", L"1个账号1条待回复消息", true,
         TextScreen::kUiRejected, L"券后¥29", false, false},
        {"garble, a clean preview", L"亻冫丨", L"有赠品吗", true, TextScreen::kPreview, L"有赠品吗", false, true},
        {"garble, no preview", L"亻冫丨", L"", true, TextScreen::kGarbleRejected, L"亻冫丨", false, false},
        {"garble without the filter", L"亻冫丨", L"", false, TextScreen::kKeep, L"亻冫丨", false, false},
        {"a preview longer than 60 units", L"券后¥29", std::wstring(61, L'好'), true, TextScreen::kUiRejected,
         L"券后¥29", false, false},
    };
    for (const auto& c : cases) {
        const ScreenedText s = ScreenBuyerText(c.text, c.preview, c.garble_filter);
        EXPECT_EQ(s.verdict, c.verdict) << c.name;
        EXPECT_EQ(s.text, c.out) << c.name;
        EXPECT_EQ(s.ui_replaced, c.ui_replaced) << c.name;
        EXPECT_EQ(s.garble_replaced, c.garble_replaced) << c.name;
    }
}

// The sentences are compared whole, so rewording one means changing it here too. Only the keyword,
// repeat, guard and capture causes build their detail into the sentence; the rest are fixed texts
// and are tried with an empty detail.
TEST(DraftReason, EveryWayAnAnswerEndsAsADraft) {
    static const struct {
        DraftCause cause;
        const wchar_t* detail;
        const wchar_t* expected;
    } cases[] = {
        {DraftCause::kHuman, L"", L"耀林云提示该会话已转人工接待"},
        {DraftCause::kCloudFailed, L"", L"知识库未命中且AI通道调用失败，转人工"},
        {DraftCause::kNoChannel, L"", L"知识库未命中，且未启用可用的AI通道，转人工"},
        {DraftCause::kKeyword, L"退款", L"买家提到「退款」，需人工确认"},
        {DraftCause::kRepeat, L"30 分钟内已回复过", L"原回复重复被抑制，兜底回复也未发出（30 分钟内已回复过）"},
        {DraftCause::kGuard, L"每小时上限", L"护栏：每小时上限"},
        {DraftCause::kCaptureFailed, L"BitBlt 失败", L"发送前截不到画面：BitBlt 失败"},
        {DraftCause::kScreenChanged, L"", L"发送前画面变化，防发错店"},
        {DraftCause::kStopped, L"", L"引擎已停止，未发送"},
        {DraftCause::kSendFailed, L"", L"自动发送失败（权限/窗口），可人工重试"},
        {DraftCause::kInputBusy, L"", L"输入框里已有未发送的文字（可能是人工正在输入），未自动发送"},
        {DraftCause::kNotSent, L"", L"按发送键后回复仍在输入框里，工作台没有发出"},
        {DraftCause::kUnconfirmed, L"",
         L"按了发送键但没看到发出去（输入框被挡住、有别的文字或聊天区没有这条），请人工确认是否已发出"},
        {DraftCause::kPromptShown, L"", L"服务态度提醒一直挡着发送区，回复未输入"},
        {DraftCause::kMerchantBusy, L"", L"工作台前的人一直在使用键盘或鼠标，没等到停手，未自动发送"},
        {DraftCause::kClipboardBusy, L"", L"剪贴板被占用（其他程序一直打开着它或没有响应），回复未粘贴，可人工重试"},
    };
    for (const auto& c : cases) EXPECT_EQ(DraftReason(c.cause, c.detail), c.expected) << WideToUtf8(c.expected);

    // Only the exact words human and error have a cause of their own. Everything else in the
    // table, including an empty source and a capitalised Human, falls to the "no channel" cause,
    // so the comparison is case-sensitive.
    static const struct {
        const wchar_t* source;
        DraftCause expected;
    } sources[] = {
        {L"human", DraftCause::kHuman}, {L"error", DraftCause::kCloudFailed}, {L"none", DraftCause::kNoChannel},
        {L"", DraftCause::kNoChannel},  {L"Human", DraftCause::kNoChannel},
    };
    for (const auto& s : sources) EXPECT_EQ(NoReplyCause(s.source), s.expected) << WideToUtf8(s.source);
}

// The refusal must speak of the conversation cooldown and the remaining time must be above 0 and
// at most 60 s. The time comes from the number, not from the sentence: the second row's text names
// no seconds. The hourly limit is not waited out even with 5 s given, since the wait belongs to
// another rule.
TEST(WaitsOutCooldown, OnlyAConversationCooldownEndingWithinAMinute) {
    static const struct {
        const char* name;
        const wchar_t* refusal;
        double remaining;
        bool expected;
    } cases[] = {
        {"a cooldown of 5 s", L"会话冷却中（5 秒）", 5, true}, {"a cooldown of exactly 60 s", L"会话冷却中", 60, true},
        {"a cooldown of 61 s", L"会话冷却中", 61, false},      {"a cooldown already over", L"会话冷却中", 0, false},
        {"the hourly limit", L"每小时发送已达上限", 5, false}, {"no words", L"", 5, false},
    };
    for (const auto& c : cases) EXPECT_EQ(WaitsOutCooldown(c.refusal, c.remaining), c.expected) << c.name;
}

// Decides whether the words in the input box are the assistant's own, so a wrong yes would treat a
// person's typing as left-over text. Reading errors are forgiven: blanks, marks, one swapped unit
// (哦 read as 峨), or only the beginning or end in view. Edits are not: added characters, a removed
// one, or a few words from the middle make it the merchant's.
TEST(IsOwnInputText, OnlyOneOfTheAssistantsOwnTextsAlone) {
    const std::vector<std::wstring> own = {L"亲，在的", L"亲，这款是纯棉的，可以机洗哦"};
    static const struct {
        const char* name;
        std::wstring read;
        bool own;
    } rows[] = {
        {"the last text", L"亲，这款是纯棉的，可以机洗哦", true},
        {"an earlier one", L"亲，在的", true},
        {"read with blanks", L"亲， 这款是纯棉的， 可以机洗哦", true},
        {"one misread unit", L"亲，这款是纯棉的，可以机洗峨", true},
        {"marks misread or missed", L"亲, 这款是纯棉的 可以机洗哦。", true},
        {"the merchant's words", L"稍等，我帮您查", false},
        {"the merchant's words after it", L"亲，在的我再看看", false},
        {"the merchant's words before it", L"好的亲，在的", false},
        {"nothing read", L"", false},
        // The merchant's small edits of a text the assistant left in the box are theirs.
        {"two characters added to it", L"亲，这款是纯棉的包邮，可以机洗哦", false},
        {"two characters added at its end", L"亲，这款是纯棉的，可以机洗哦包邮", false},
        {"a character taken out", L"亲，这款是纯棉的，可以洗哦", false},
        {"its beginning only (the box shows its first lines)", L"亲，这款是纯棉的，可以", true},
        {"its end only", L"这款是纯棉的，可以机洗哦", true},
        {"a few of its words alone", L"纯棉的", false},
        {"a bracket read as a character", L"亲，关于上这个锅能用电磁炉吗」：可以的哦", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsOwnInputText(r.read, own), r.own) << r.name;
    // The same reading as the table's last row, now with its text in the list. Marks do not count,
    // so 「 read as 上 leaves one extra character, which is still accepted; the two added characters
    // in the rows above are not.
    EXPECT_TRUE(
        IsOwnInputText(L"亲，关于上这个锅能用电磁炉吗」：可以的哦", {L"亲，关于「这个锅能用电磁炉吗」：可以的哦"}))
        << "a bracket read as a character is what the recogniser makes of it";
    // With no own texts there is nothing to match, so whatever stands in the box belongs to
    // somebody else.
    EXPECT_FALSE(IsOwnInputText(L"亲，在的", {})) << "nothing typed yet";
}

// Checks the box after pasting against the one pasted text. A piece of it is enough, because a
// scrolled box shows only its last line. Misread units and brackets pass, but two characters typed
// in or after it do not, and neither does a lost one. An empty reading is a no, so a failed read
// never passes for a good paste.
TEST(ShowsOnlyPastedText, ThePastedTextOrAPieceOfItAndNothingTypedAlong) {
    const std::wstring pasted = L"亲，关于「这个锅能用电磁炉吗」：可以的哦";
    static const struct {
        const char* name;
        std::wstring read;
        bool only;
    } rows[] = {
        {"the whole text", L"亲，关于「这个锅能用电磁炉吗」：可以的哦", true},
        {"read with blanks and one misread unit", L"亲， 关于「这个锅能用电磁炉吗」： 可以的峨", true},
        {"its brackets and colon misread", L"亲，关于 “这个锅能用电磁炉吗，: 可以的哦", true},
        {"the caret read as one more unit", L"关，关于上有没有小一号的， : 可以的喇", true},
        {"its last line only (the box scrolled)", L"电磁炉吗」：可以的哦", true},
        {"the merchant's words before it", L"我来回答您亲，关于「这个锅能用电磁炉吗」：可以的哦", false},
        {"the merchant's words after it", L"亲，关于「这个锅能用电磁炉吗」：可以的哦我来回答您", false},
        {"the merchant's words alone", L"我来回答您", false},
        {"nothing read", L"", false},
        {"two characters typed right after it", L"亲，关于「这个锅能用电磁炉吗」：可以的哦包邮", false},
        {"two characters typed into it", L"亲，关于「这个锅能用电磁炉吗」：包邮可以的哦", false},
        {"a character of it lost", L"亲，关于「这个锅能用电炉吗」：可以的哦", false},
    };
    for (const auto& r : rows) {
        // This one row needs another pasted text and is picked by its name, so renaming the row
        // means changing the name here too. The std::string makes it a comparison of characters;
        // two char pointers would be compared by address.
        const std::wstring own = std::string(r.name) == "the caret read as one more unit"
                                     ? std::wstring(L"亲，关于「有没有小一号的」：可以的哦")
                                     : pasted;
        EXPECT_EQ(ShowsOnlyPastedText(r.read, own), r.only) << r.name;
    }
    // On a short text there is little to weigh an error against. One extra unit is still taken for
    // the caret, while the four units 好的马上 in the next check are words that somebody typed.
    EXPECT_TRUE(ShowsOnlyPastedText(L"亲，在的串", L"亲，在的")) << "a short text and the caret";
    EXPECT_FALSE(ShowsOnlyPastedText(L"亲，在的好的马上", L"亲，在的")) << "a short text and words after it";
    EXPECT_FALSE(ShowsOnlyPastedText(L"亲，在的", L"")) << "nothing pasted";
}

// A preview may replace the chat's lines only if they give no sign of another conversation. No
// lines, a bare fragment such as 00, or a line holding the preview's message allow it. A chat with
// a real line of its own forbids it, even when that line differs by a single unit, because the
// answer would otherwise go to the wrong buyer.
TEST(PreviewMayStandIn, OnlyWhenTheChatShowsNoMessageOfItsOwnButThePreviews) {
    static const struct {
        const char* name;
        std::vector<std::wstring> clean;
        std::wstring preview;
        bool may;
    } rows[] = {
        {"the recogniser missed every line", {}, L"有白色的吗", true},
        {"the preview's message, taken as seen before", {L"你好", L"有白色的吗"}, L"有白色的吗", true},
        {"a line holding the cut preview", {L"这款收纳盒的尺寸是多大的可以放进衣柜吗"}, L"这款收纳盒的尺寸…", true},
        {"a fragment made of it", {L"00"}, L"1个账号·1条待回复消息转人工", true},
        {"another conversation's own lines", {L"你好", L"这个能用洗碗机洗吗"}, L"有白色的吗", false},
        {"a near look-alike is another message", {L"有黑色的吗"}, L"有白色的吗", false},
    };
    for (const auto& r : rows) EXPECT_EQ(PreviewMayStandIn(r.clean, r.preview), r.may) << r.name;
}

// The nine outcomes listed all count as undelivered and lead to a draft with a cause of its own.
// That includes kUnconfirmed, where the send key was pressed: its reason text asks a person to
// check whether the reply went out.
TEST(DraftCauseOf, EveryUnsentOutcomeNamesItsCause) {
    static const struct {
        const char* name;
        SendOutcome outcome;
        DraftCause cause;
    } cases[] = {
        {"another conversation open", SendOutcome::kSwitched, DraftCause::kScreenChanged},
        {"the merchant's text in the box", SendOutcome::kInputBusy, DraftCause::kInputBusy},
        {"stopping", SendOutcome::kStopped, DraftCause::kStopped},
        {"typing failed", SendOutcome::kFailed, DraftCause::kSendFailed},
        {"the workbench kept the text in the box", SendOutcome::kNotSent, DraftCause::kNotSent},
        {"the send key pressed, the send not seen", SendOutcome::kUnconfirmed, DraftCause::kUnconfirmed},
        {"the service prompt stayed", SendOutcome::kPromptShown, DraftCause::kPromptShown},
        {"the merchant never paused at the input box", SendOutcome::kMerchantBusy, DraftCause::kMerchantBusy},
        {"the clipboard held: nothing pasted", SendOutcome::kClipboardBusy, DraftCause::kClipboardBusy},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DraftCauseOf(c.outcome), c.cause) << c.name;
        EXPECT_FALSE(Delivered(c.outcome)) << c.name;
    }
    // Both outcomes mean that the buyer already has the reply. If kSeenSent were counted as
    // undelivered, a person could send the same text a second time from a draft.
    EXPECT_TRUE(Delivered(SendOutcome::kSent));
    EXPECT_TRUE(Delivered(SendOutcome::kSeenSent)) << "seen sent before: the buyer has it";
}

// The input box is judged first and the chat only when the box is empty. A box still holding the
// text means not sent, and other content or a failed capture is unconfirmed whatever the chat
// shows. With an empty box, a chat that was read and lacks the reply speaks against it, while a
// chat that could not be read does not.
TEST(JudgeSendKey, OnlyAnEmptyBoxAndTheReplyInTheChatMeanSent) {
    static const struct {
        const char* name;
        BoxAfterSend box;
        ChatAfterSend chat;
        SendOutcome outcome;
    } cases[] = {
        {"emptied, the reply in the chat", BoxAfterSend::kEmpty, ChatAfterSend::kShowsReply, SendOutcome::kSent},
        {"emptied, no recogniser to read the chat", BoxAfterSend::kEmpty, ChatAfterSend::kNotRead, SendOutcome::kSent},
        {"emptied by somebody, the chat without the reply", BoxAfterSend::kEmpty, ChatAfterSend::kNoReply,
         SendOutcome::kUnconfirmed},
        {"the text stayed (the prompt stopped it)", BoxAfterSend::kStillPasted, ChatAfterSend::kNotRead,
         SendOutcome::kNotSent},
        {"covered by the prompt or holding other words", BoxAfterSend::kOther, ChatAfterSend::kNotRead,
         SendOutcome::kUnconfirmed},
        {"covered, whatever the chat", BoxAfterSend::kOther, ChatAfterSend::kShowsReply, SendOutcome::kUnconfirmed},
        {"not captured", BoxAfterSend::kUnknown, ChatAfterSend::kNotRead, SendOutcome::kUnconfirmed},
    };
    for (const auto& c : cases) EXPECT_EQ(JudgeSendKey(c.box, c.chat), c.outcome) << c.name;
}

// An earlier answer with the same words must not pass for the new one, so the reply counts only
// below the newest line with the words it answers. When that line is empty or no longer in view,
// the newest buyer line takes its place. A later 好的 from the buyer therefore does no harm while
// the question is known, but without a known question it turns the result to no.
TEST(ChatShowsSentBelow, OnlyBelowTheBuyersLineItAnswers) {
    const std::wstring reply = L"亲，在的，有什么可以帮您？";
    // Blocks top to bottom, 40 px apart.
    auto chat = [](const std::vector<std::pair<int, std::wstring>>& lines) {
        std::vector<ChatBlock> blocks;
        int y = 0;
        // The running y keeps the rows readable as a chat: the first pair is the topmost line, and
        // each later one lies 40 px lower.
        for (const auto& l : lines) {
            ChatBlock b;
            b.side = l.first;
            b.text = l.second;
            b.y = y;
            b.h = 24;
            y += 40;
            blocks.push_back(b);
        }
        return blocks;
    };
    static const struct {
        const char* name;
        std::vector<std::pair<int, std::wstring>> lines;
        const wchar_t* answers;
        bool sent;
    } rows[] = {
        {"sent below the question", {{kSideBuyer, L"在吗"}, {kSideSeller, reply}}, L"在吗", true},
        // The buyer asked the same again: the earlier answer stands above the new question.
        {"the same words asked again below the earlier answer",
         {{kSideBuyer, L"在吗"}, {kSideSeller, reply}, {kSideBuyer, L"在吗"}},
         L"在吗",
         false},
        {"asked again and answered again",
         {{kSideBuyer, L"在吗"}, {kSideSeller, reply}, {kSideBuyer, L"在吗"}, {kSideSeller, reply}},
         L"在吗",
         true},
        {"another question after the answer",
         {{kSideBuyer, L"在吗"}, {kSideSeller, reply}, {kSideBuyer, L"多少钱"}},
         L"多少钱",
         false},
        {"the buyer wrote on after the answer",
         {{kSideBuyer, L"在吗"}, {kSideSeller, reply}, {kSideBuyer, L"好的"}},
         L"在吗",
         true},
        {"no line it answers: below the newest buyer line", {{kSideBuyer, L"在吗"}, {kSideSeller, reply}}, L"", true},
        {"no line it answers, a buyer line after it", {{kSideSeller, reply}, {kSideBuyer, L"在吗"}}, L"", false},
        {"the question scrolled away: below the newest buyer line",
         {{kSideBuyer, L"好的"}, {kSideSeller, reply}},
         L"在吗",
         true},
        {"only seller lines", {{kSideSeller, reply}}, L"在吗", true},
        {"another text below", {{kSideBuyer, L"在吗"}, {kSideSeller, L"亲，稍等"}}, L"在吗", false},
    };
    for (const auto& r : rows) EXPECT_EQ(ChatShowsSentBelow(chat(r.lines), reply, r.answers), r.sent) << r.name;
}

// Only the lowest seller block is looked at; buyer lines under it do not matter. It must show the
// whole reply: the piece 电磁炉吗」：可以的哦, which ShowsOnlyPastedText accepts in a scrolled input box, is
// refused here. Lost marks and a few misread units pass, but words of the merchant in the same
// block do not.
TEST(NewestSellerLineIs, TheLowestSellerBlockShowsTheReplyAndNothingMore) {
    const std::wstring reply = L"亲，关于「这个锅能用电磁炉吗」：可以的哦";
    // No position is set on these blocks, so their order in the vector is what stands for top to
    // bottom.
    auto block = [](int side, const std::wstring& text) {
        ChatBlock b;
        b.side = side;
        b.text = text;
        return b;
    };
    static const struct {
        const char* name;
        std::vector<std::pair<int, std::wstring>> blocks;  // top to bottom
        bool shows;
    } rows[] = {
        {"the reply is the newest line", {{kSideBuyer, L"这个锅能用电磁炉吗"}, {kSideSeller, reply}}, true},
        {"read with a misread unit", {{kSideSeller, L"亲，关于「这个锅能用电磁炉吗」：可以的峨"}}, true},
        {"read with two misread units and its marks lost",
         {{kSideSeller, L"亲 关于 这个锅能用电滋炉吗 可以的峨"}},
         true},
        {"its last line only", {{kSideSeller, L"电磁炉吗」：可以的哦"}}, false},
        {"the buyer wrote after it", {{kSideSeller, reply}, {kSideBuyer, L"好的谢谢"}}, true},
        {"an older seller line below it", {{kSideSeller, reply}, {kSideSeller, L"亲，在的"}}, false},
        {"the merchant's words sent along", {{kSideSeller, reply + L"我再帮您确认一下"}}, false},
        {"only a buyer's line with its words", {{kSideBuyer, reply}}, false},
        {"no lines", {}, false},
    };
    for (const auto& r : rows) {
        std::vector<ChatBlock> blocks;
        for (const auto& b : r.blocks) blocks.push_back(block(b.first, b.second));
        EXPECT_EQ(NewestSellerLineIs(blocks, reply), r.shows) << r.name;
    }
}

// The screen is checked before the stop, so a changed screen while stopping is reported as a
// changed screen. That cause tells a person more: the draft belongs to a conversation that is no
// longer the one shown.
TEST(BlockedBeforeTyping, TheScreenFirstThenTheStop) {
    static const struct {
        const char* name;
        ScreenCheck check;
        bool stopping;
        bool blocked;
        DraftCause cause;
    } cases[] = {
        {"the same screen", ScreenCheck::kSame, false, false, DraftCause::kHuman},
        {"no capture", ScreenCheck::kCaptureFailed, false, true, DraftCause::kCaptureFailed},
        {"another screen", ScreenCheck::kChanged, false, true, DraftCause::kScreenChanged},
        {"stopping", ScreenCheck::kSame, true, true, DraftCause::kStopped},
        {"another screen while stopping", ScreenCheck::kChanged, true, true, DraftCause::kScreenChanged},
    };
    for (const auto& c : cases) {
        // A starting value that none of the blocking rows expects. The first row shows that the
        // cause is left untouched when typing may go on, so callers must not read it after a false
        // result.
        DraftCause cause = DraftCause::kHuman;
        EXPECT_EQ(BlockedBeforeTyping(c.check, c.stopping, &cause), c.blocked) << c.name;
        EXPECT_EQ(cause, c.cause) << c.name;
    }
}

// Proof is needed on each sign there is. The chat must have been seen and differ by at most 15,
// the limit included (15 passes, 15.1 does not). If a buyer hash was taken at reading, it must be
// there again and be the same. A chat without text proves nothing by its pixels, so it needs equal
// hashes and must still be without text.
TEST(ShowsSameConversation, TheChatAsReadAndTheBuyersHashesWhenThereWereAny) {
    // first_hash, second_hash, same_hash, chats_seen, chat_diff
    static const struct {
        const char* name;
        // Rows with five values leave the two text signs at their defaults. These have to mean "a
        // chat with text", or rows such as "without hashes the chat decides" would fall under the
        // rule for empty chats.
        ConversationSigns signs;
        bool same;
    } rows[] = {
        {"the same chat and buyer", {true, true, true, true, 0}, true},
        {"a new line in the same chat", {true, true, true, true, 6.5}, true},
        {"at the threshold", {true, true, true, true, 15}, true},
        {"a look-alike buyer's chat", {true, true, true, true, 15.1}, false},
        {"another buyer, the chat alike", {true, true, false, true, 0}, false},
        {"the buyer region not taken now", {true, false, false, true, 0}, false},
        {"no chat as read", {true, true, true, false, 0}, false},
        {"no chat now", {true, true, true, false, 100}, false},
        {"without hashes the chat decides", {false, false, false, true, 3}, true},
        {"without hashes another chat", {false, false, false, true, 40}, false},
        {"hashes now, none when read: the chat decides", {false, true, false, true, 3}, true},
        {"without hashes and without a chat", {false, false, false, false, 0}, false},
        // A chat without text is the same as any other by its pixels: it tells nothing.
        // first_text, second_text follow.
        {"an empty chat, no hashes: nothing tells", {false, false, false, true, 0, false, false}, false},
        {"an empty chat, no hashes, a chat with lines now", {false, false, false, true, 0, false, true}, false},
        {"an empty chat, the same hashes, still empty", {true, true, true, true, 0, false, false}, true},
        {"an empty chat, the same hashes, lines now (a look-alike's)", {true, true, true, true, 0, false, true}, false},
        {"an empty chat, another buyer", {true, true, false, true, 0, false, false}, false},
        {"an empty chat, no hashes now", {true, false, false, true, 0, false, false}, false},
    };
    for (const auto& r : rows) EXPECT_EQ(ShowsSameConversation(r.signs, 15), r.same) << r.name;
    // Comparisons with NaN are false, so the result depends on how the rule is written: "at most
    // 15" refuses it, while "not above 15" would let it through. An unreadable difference must not
    // prove a conversation.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(ShowsSameConversation({false, false, false, true, nan}, 15)) << "an unreadable difference";
}

// Not the opposite of ShowsSameConversation: that one asks for proof that nothing changed, this
// one for a sign that something did. With a hash before the click and none after, both say false.
// Without hashes, a chat that was empty and stays empty counts as switched, because nothing shows
// that it is still the same one.
TEST(ClickSwitchedConversation, OnlyASignThatChangedSaysSo) {
    static const struct {
        const char* name;
        ConversationSigns signs;
        bool switched;
    } rows[] = {
        {"another buyer", {true, true, false, true, 2}, true},
        {"a look-alike buyer: the chat changed", {true, true, true, true, 30}, true},
        {"the same buyer and chat", {true, true, true, true, 2}, false},
        {"without hashes, the chat changed", {false, false, false, true, 30}, true},
        {"without hashes, the chat as before", {false, false, false, true, 1}, false},
        {"without hashes, a new line only", {false, false, false, true, 15}, false},
        {"without hashes, no chat before the click", {false, false, false, false, 100}, false},
        {"the hashes not taken after the click", {true, false, false, true, 1}, false},
        {"no chat, the same buyer", {true, true, true, false, 100}, false},
        {"no chat, another buyer", {true, true, false, false, 100}, true},
        // From a chat without text (the chat difference is 0 from anything).
        {"an empty chat, no hashes, lines now", {false, false, false, true, 0, false, true}, true},
        {"an empty chat, no hashes, still empty: nothing tells", {false, false, false, true, 0, false, false}, true},
        {"an empty chat, the same hashes, still empty", {true, true, true, true, 0, false, false}, false},
        {"an empty chat, the same hashes, lines now", {true, true, true, true, 0, false, true}, true},
    };
    for (const auto& r : rows) EXPECT_EQ(ClickSwitchedConversation(r.signs, 15), r.switched) << r.name;
}

// Guards against answering a list row's message in the conversation that merely stayed open. If
// the click changed nothing, the preview is usable only when its message is visible there, and
// hashes do not help. After a switch, one sign of a buyer is enough: a hash, a buyer line or the
// preview's own line. A scan without a click has no landing to judge.
TEST(JudgePreviewAfterClick, APreviewNeverStandsInWhereTheClickChangedNothingOrShowsNobody) {
    static const struct {
        const char* name;
        ClickLanding landing;
        bool buyer_hash, shows_preview, buyer_line;
        PreviewAfterClick use;
    } rows[] = {
        {"a scan, no click", ClickLanding::kNoClick, false, false, false, PreviewAfterClick::kMayUse},
        {"the same conversation, the preview's line not in it", ClickLanding::kSameConversation, false, false, true,
         PreviewAfterClick::kUnswitched},
        {"the same conversation, only seller lines", ClickLanding::kSameConversation, false, false, false,
         PreviewAfterClick::kUnswitched},
        {"the same conversation with hashes", ClickLanding::kSameConversation, true, false, true,
         PreviewAfterClick::kUnswitched},
        {"the same conversation shows the preview's message", ClickLanding::kSameConversation, false, true, true,
         PreviewAfterClick::kMayUse},
        {"another conversation without buyer lines or hashes", ClickLanding::kSwitched, false, false, false,
         PreviewAfterClick::kNoBuyerLine},
        {"another buyer by its hashes, no buyer line read", ClickLanding::kSwitched, true, false, false,
         PreviewAfterClick::kMayUse},
        {"another conversation with lines of its own", ClickLanding::kSwitched, false, false, true,
         PreviewAfterClick::kMayUse},
        {"another conversation showing the preview's line", ClickLanding::kSwitched, false, true, true,
         PreviewAfterClick::kMayUse},
    };
    for (const auto& r : rows)
        EXPECT_EQ(JudgePreviewAfterClick(r.landing, r.buyer_hash, r.shows_preview, r.buyer_line), r.use) << r.name;
}

// The chat picture belongs to a buyer only if the identity is the same on both sides of it. With
// no identity on either side there is nothing to contradict it, so it holds. An identity found on
// one side only counts as a change, because the conversation may have switched in between.
TEST(IdentityHeldDuringCapture, TheSameBuyerOnBothSidesOfTheChatPicture) {
    static const struct {
        const char* name;
        bool before, after, same, held;
    } rows[] = {
        {"the same buyer", true, true, true, true},
        {"switched to another buyer", true, true, false, false},
        {"no identity regions", false, false, false, true},
        {"the region lost after", true, false, false, false},
        {"the region found only after", false, true, false, false},
    };
    for (const auto& r : rows) EXPECT_EQ(IdentityHeldDuringCapture(r.before, r.after, r.same), r.held) << r.name;
}

// The age may equal the window: 1240 - 1000 = 240 is fresh, 241 is not. A session time of 0 means
// never registered and is refused even though its age of 100 would fit. A window of 0 or less
// turns freshness off.
TEST(IsFreshSession, RegisteredWithinTheActiveWindow) {
    static const struct {
        double session_time, now, active;
        bool expected;
    } cases[] = {
        {1000, 1100, 240, true}, {1000, 1240, 240, true}, {1000, 1241, 240, false},
        {0, 100, 240, false},    {1000, 1100, 0, false},  {1000, 1100, -5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFreshSession(c.session_time, c.now, c.active), c.expected)
            << c.session_time << " " << c.now << " " << c.active;
}

// Hashes weigh most: different ones mean another buyer even if the lines agree, and equal ones
// still need one of the session's lines on screen, if it has lines. Without hashes, two common
// lines or one of 6 units confirm the buyer. Failing that, a fresh session or a recent relay is
// trusted, but only within the current epoch. Equal hashes without the lines rule out that trust
// as well.
TEST(DecideRelayTarget, TheSessionsBuyerOnScreenOrTrustElseADraft) {
    // The base case is confirmed by its two common lines alone: no hashes, no earlier relay, and
    // both epochs at 3. A row therefore has to change just what it tests.
    RelayFacts base;
    base.reply_lines = {L"有赠品吗", L"能用电磁炉吗"};
    base.screen_keys = {L"有赠品吗", L"能用电磁炉吗"};
    base.epoch_now = 3;
    base.reply_epoch = 3;
    // Works on a copy, so a change made for one row cannot reach the next.
    auto with = [&base](const std::function<void(RelayFacts&)>& change) {
        RelayFacts f = base;
        change(f);
        return f;
    };
    // Sets both flags together. The row for another buyer sets only both_hashes and relies on
    // same_buyer being false by default.
    const auto hashes = [](RelayFacts& f) { f.both_hashes = f.same_buyer = true; };
    // Puts an unrelated line on the screen instead of clearing it, so these rows mean "read, but
    // nothing matches" and not "nothing was read".
    const auto no_lines = [](RelayFacts& f) { f.screen_keys = {L"你好呀"}; };
    // An earlier relay to this session in the base's epoch, 100 s ago. It is trusted as it stands;
    // the rows that must fail spoil one part each: the age, the epoch or the sticky setting.
    const auto confirmed = [](RelayFacts& f) {
        f.confirmed = true;
        f.confirmed_epoch = 3;
        f.confirmed_age = 100;
    };
    static const struct Row {
        const char* name;
        std::function<void(RelayFacts&)> change;
        RelayTarget target;
        // Among the unsure rows retryable is true exactly when neither switched nor shared is set:
        // another look may still find the right buyer. A buyer who changed since the last relay,
        // or a screen that belongs to another session, is not worth waiting for.
        bool retryable, switched, shared, lines_gone;
    } rows[] = {
        {"two common lines", [](RelayFacts&) {}, RelayTarget::kConfirmed, false, false, false, false},
        {"one common line of 6 units", [](RelayFacts& f) { f.reply_lines = {L"能用电磁炉吗"}; },
         RelayTarget::kConfirmed, false, false, false, false},
        {"one short common line is not enough",
         [](RelayFacts& f) {
             f.reply_lines = {L"有赠品吗"};
             f.screen_keys = {L"有赠品吗"};
         },
         RelayTarget::kUnsure, true, false, false, false},
        {"the same buyer's hashes", hashes, RelayTarget::kConfirmed, false, false, false, false},
        // Look-alike buyers hash alike: the session's own lines must be there too.
        {"the same hashes, none of the session's lines on screen",
         [&](RelayFacts& f) {
             hashes(f);
             no_lines(f);
         },
         RelayTarget::kUnsure, true, false, false, true},
        {"the same hashes without the lines is no trust either",
         [&](RelayFacts& f) {
             hashes(f);
             no_lines(f);
             confirmed(f);
             f.fresh = true;
         },
         RelayTarget::kUnsure, true, false, false, true},
        {"the same hashes, one common line",
         [&](RelayFacts& f) {
             hashes(f);
             f.screen_keys = {L"你好呀", L"有赠品吗"};
         },
         RelayTarget::kConfirmed, false, false, false, false},
        {"the same hashes, a session without buyer lines",
         [&](RelayFacts& f) {
             hashes(f);
             f.reply_lines.clear();
         },
         RelayTarget::kConfirmed, false, false, false, false},
        {"another buyer's hashes, the lines alike", [](RelayFacts& f) { f.both_hashes = true; },
         RelayTarget::kOtherBuyer, false, true, false, false},
        {"no match, a fresh session of this epoch",
         [&](RelayFacts& f) {
             no_lines(f);
             f.fresh = true;
         },
         RelayTarget::kTrustedFresh, false, false, false, false},
        {"no match, a fresh session of an earlier epoch",
         [&](RelayFacts& f) {
             no_lines(f);
             f.fresh = true;
             f.reply_epoch = 2;
         },
         RelayTarget::kUnsure, true, false, false, false},
        {"no match, relayed to lately",
         [&](RelayFacts& f) {
             no_lines(f);
             confirmed(f);
         },
         RelayTarget::kTrustedConfirmed, false, false, false, false},
        {"no match, relayed to too long ago",
         [&](RelayFacts& f) {
             no_lines(f);
             confirmed(f);
             // With the 100 s of the shared setup trusted and 601 s refused, the table pins only
             // that the limit lies between the two.
             f.confirmed_age = 601;
         },
         RelayTarget::kUnsure, true, false, false, false},
        {"no match, relayed to lately but sticky trust off",
         [&](RelayFacts& f) {
             no_lines(f);
             confirmed(f);
             f.sticky_enabled = false;
         },
         RelayTarget::kUnsure, true, false, false, false},
        {"no match, the buyer switched since the last relay",
         [&](RelayFacts& f) {
             no_lines(f);
             confirmed(f);
             f.confirmed_epoch = 2;
         },
         RelayTarget::kUnsure, false, true, false, false},
        {"no match, another session's buyer on screen",
         [&](RelayFacts& f) {
             no_lines(f);
             // Freshness alone would make this reply trusted. The line on screen that another
             // session also has must outweigh it, or the reply would go to that session's buyer.
             f.fresh = true;
             f.screen_keys = {L"这个多少钱一个"};
             f.other_sessions = {{L"这个多少钱一个"}};
         },
         RelayTarget::kUnsure, false, false, true, false},
        {"the last relayed reply visible proves nothing",
         [&](RelayFacts& f) {
             no_lines(f);
             // The seller's text on screen equals the last relayed reply. That is no proof of the
             // buyer, because a stock phrase like 好的亲 can stand in many chats.
             f.seller_texts = {L"好的亲"};
             f.last_relayed = L"好的亲";
         },
         RelayTarget::kUnsure, true, false, false, false},
    };
    for (const Row& r : rows) {
        const RelayVerdict v = DecideRelayTarget(with(r.change));
        EXPECT_EQ(v.target, r.target) << r.name;
        EXPECT_EQ(v.retryable, r.retryable) << r.name;
        EXPECT_EQ(v.switched, r.switched) << r.name;
        EXPECT_EQ(v.shared, r.shared) << r.name;
        EXPECT_EQ(v.lines_gone, r.lines_gone) << r.name;
    }
}

// The title must stand whole in one line, with or without a count after it; two halves on two
// lines do not add up. The first title found decides: when it lies above the picture, at y -30,
// the answer is -1 although a good one follows at 50.
TEST(FindPendingHeader, TheFirstLineWithTheListsTitle) {
    static const struct {
        const char* name;
        std::vector<OcrLine> lines;
        int expected;
    } cases[] = {
        {"the title among rows",
         {OcrLine{L"店铺", 0, 0, 50, 20}, OcrLine{L"待回复消息（3）", 10, 40, 120, 20},
          OcrLine{L"有赠品吗", 12, 80, 90, 20}},
         1},
        {"the first of two titles", {OcrLine{L"待回复消息", 0, 10, 80, 20}, OcrLine{L"待回复消息", 0, 90, 80, 20}}, 0},
        {"half a title", {OcrLine{L"待回复", 0, 10, 80, 20}, OcrLine{L"消息", 0, 40, 80, 20}}, -1},
        {"a title above the picture",
         {OcrLine{L"待回复消息", 0, -30, 80, 20}, OcrLine{L"待回复消息", 0, 50, 80, 20}},
         -1},
        {"no lines", {}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(FindPendingHeader(c.lines), c.expected) << c.name;
}

// Normally the result is the known rows that are no longer listed, so a new row never appears in
// it. After the list was lost, every known row is forgotten, even one that is visible again,
// because what was remembered about it may no longer fit.
TEST(PendingRowsToForget, RowsThatLeftOrAllAfterTheListWasLost) {
    using Keys = std::set<std::wstring>;
    static const struct {
        const char* name;
        Keys before, now;
        bool lost;
        Keys expected;
    } cases[] = {
        {"nothing changed", {L"a", L"b"}, {L"a", L"b"}, false, {}},
        {"a row left", {L"a", L"b"}, {L"a"}, false, {L"b"}},
        {"a new row", {L"a"}, {L"a", L"c"}, false, {}},
        {"the list was lost: rows seen again are new", {L"a", L"b"}, {L"a"}, true, {L"a", L"b"}},
        {"the list was lost, all rows new", {L"a"}, {L"c"}, true, {L"a"}},
        {"nothing known", {}, {L"a"}, true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PendingRowsToForget(c.before, c.now, c.lost), c.expected) << c.name;
}

// Rows are tried from the top and the first that need not wait is chosen, while the waits are
// filled in for all rows, also those below the choice. The row is -1 when all wait or the list is
// empty. A row without a key has nothing to be remembered by, so it never waits.
TEST(ChoosePendingRow, TheTopmostRowThatDoesNotWaitAndWhyTheOthersWait) {
    // Row slots opened and found handled, opened only, and words tried without reaching the cloud.
    const std::map<std::wstring, double> handled = {{L"drafted#0", 100}, {L"twice#0", 900}, {L"twice#1", 900}};
    // With the clock at 1000 these were opened 50, 200 and 10 s ago, so against the 90 s window
    // only old is free again. The keys carry the row's place among rows with the same words, which
    // keeps two buyers with equal words apart.
    const std::map<std::wstring, double> opened = {{L"a#0", 950}, {L"old#0", 800}, {L"same#0", 990}};
    // Keyed by the words alone, without a place. At 1000 the ages are 20 and 40 s, on either side
    // of the 30 s window.
    const std::map<std::wstring, double> retried = {{L"b", 980}, {L"c", 960}};
    PendingWindows windows;
    windows.handled = 1800;
    windows.dedupe = 90;
    windows.retry = 30;
    using W = RowWait;
    static const struct {
        const char* name;
        std::vector<std::wstring> keys;
        int row;
        std::vector<RowWait> waits;
    } cases[] = {
        {"the first row", {L"x", L"a"}, 0, {W::kNone, W::kOpened}},
        {"a row opened within 90 s waits", {L"a", L"x"}, 1, {W::kOpened, W::kNone}},
        {"a row opened 200 s ago is open again", {L"old", L"x"}, 0, {W::kNone, W::kNone}},
        {"a retried row within 30 s waits", {L"b", L"x"}, 1, {W::kRetrying, W::kNone}},
        {"a retried row after 30 s is tried again", {L"c", L"x"}, 0, {W::kNone, W::kNone}},
        // A drafted message's row left on top: it stays handled, the rows below get their turn.
        {"a row found handled waits long after and the one below is opened",
         {L"drafted", L"x"},
         1,
         {W::kHandled, W::kNone}},
        // Two buyers' rows with the same words are two rows.
        {"the second row with the same words is another buyer's: opened",
         {L"drafted", L"drafted"},
         1,
         {W::kHandled, W::kNone}},
        {"both rows found handled: both wait", {L"twice", L"twice"}, -1, {W::kHandled, W::kHandled}},
        {"the opened one of two same rows waits, the other is opened", {L"same", L"same"}, 1, {W::kOpened, W::kNone}},
        {"a row without a key never waits", {L"a", L""}, 1, {W::kOpened, W::kNone}},
        {"every row waits", {L"a", L"b", L"drafted"}, -1, {W::kOpened, W::kRetrying, W::kHandled}},
        {"no rows", {}, -1, {}},
    };
    for (const auto& c : cases) {
        const PendingChoice choice = ChoosePendingRow(c.keys, handled, opened, retried, 1000, windows);
        EXPECT_EQ(choice.row, c.row) << c.name;
        EXPECT_EQ(choice.waits, c.waits) << c.name;
    }
    // The drafted row was found handled 900 s ago: within the table's window of 1800, but past
    // this one of 120, so it is opened again.
    windows.handled = 120;
    EXPECT_EQ(ChoosePendingRow({L"drafted"}, handled, opened, retried, 1000, windows).row, 0)
        << "after the handled window a row is opened again";
}

// Rows with the same words are told apart by their place, as in 在吗#0. When their number changes
// from 1 to 2, place 0 may now be another buyer's row, so what is remembered for these words can
// no longer be relied on. Words found on only one side are not reported.
TEST(PendingRowsShifted, WordsWhoseNumberOfRowsChanged) {
    const std::map<std::wstring, int> before = {{L"在吗", 1}, {L"发货", 2}, {L"退款", 1}};
    const std::map<std::wstring, int> now = {{L"在吗", 2}, {L"发货", 2}, {L"新的", 1}};
    EXPECT_EQ(PendingRowsShifted(before, now), (std::set<std::wstring>{L"在吗"}))
        << "a row gone altogether or new is another rule's; the same count stands";
}

// The number counts earlier rows with the same words, not the row's place in the list: the third
// row is 在吗#1 because one 在吗 stands above it. These are the names ChoosePendingRow looks up in its
// handled and opened maps.
TEST(PendingRowSlot, TheWordsAndTheirPlaceAmongTheSameWords) {
    const std::vector<std::wstring> keys = {L"在吗", L"发货", L"在吗", L"在吗"};
    EXPECT_EQ(PendingRowSlot(keys, 0), L"在吗#0");
    EXPECT_EQ(PendingRowSlot(keys, 1), L"发货#0");
    EXPECT_EQ(PendingRowSlot(keys, 2), L"在吗#1");
    EXPECT_EQ(PendingRowSlot(keys, 3), L"在吗#2");
    // Index 4 is one past the last of four keys. It gives an empty name instead of a read outside
    // the list.
    EXPECT_EQ(PendingRowSlot(keys, 4), L"");
}

// The point is given in screen coordinates: region origin plus row origin plus an offset into the
// row. A 60 px row is clicked at half its width, 30 px in; a 600 px row at 140 px, not 300, so the
// click stays in the left part. Half the height is cut to a whole number, 21 giving 10.
TEST(PendingRowClickPoint, TheRowsLeftPartAtHalfItsHeight) {
    static const struct {
        OcrLine line;
        int region_x, region_y, x, y;
    } cases[] = {
        {OcrLine{L"短行", 10, 100, 60, 20}, 1000, 500, 1040, 610},
        {OcrLine{L"很长的一行", 10, 100, 600, 21}, 1000, 500, 1150, 610},
        {OcrLine{L"", 0, 0, 0, 0}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that both outputs are really written, also for the empty line,
        // whose expected point is 0, 0.
        int x = -1, y = -1;
        PendingRowClickPoint(c.line, c.region_x, c.region_y, &x, &y);
        EXPECT_EQ(x, c.x) << c.line.w;
        EXPECT_EQ(y, c.y) << c.line.w;
    }
}

// A row is settled when its message was found and delivered, or when it was handled for good,
// which is enough alone. Delivered without found does not settle it: the reply then answered some
// other message, and the row's own one still waits.
TEST(PendingRowSettled, DeliveredOrEndedForGood) {
    static const struct {
        bool found, delivered, handled, expected;
    } cases[] = {
        {true, true, false, true},  {true, false, false, false}, {false, true, false, false},
        {false, false, true, true}, {true, false, true, true},   {false, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PendingRowSettled(c.found, c.delivered, c.handled), c.expected)
            << c.found << c.delivered << c.handled;
}

// Both texts go through DeferralKey first, which drops digits and the closing …. Equal keys match
// at any length above zero; a key that is only the beginning of the other needs at least 6 units,
// in either direction. That is why the five units of 有红色的吗 do not match the longer row. Two keys
// that end up empty never match, or 123 would equal 456.
TEST(DeferralMatchesRow, TheSameWordsOrOneCutShortOfTheOther) {
    static const struct {
        const wchar_t* deferred;
        const wchar_t* row;
        bool expected;
    } cases[] = {
        {L"这个锅能用电磁炉吗", L"这个锅能用电磁炉吗", true},
        {L"这个锅能用电磁炉吗…", L"这个锅能用电磁炉吗", true},             // the popup cut it
        {L"这个锅能用电磁炉", L"这个锅能用电磁炉吗还有别的尺寸吗", true},  // the row shows more
        {L"今天下单12点前发吗", L"今天下单点前发吗", true},                // digits never count
        {L"有红色的吗", L"有红色的吗还有蓝色", false},                     // under 6 units: no prefix match
        {L"有红色的吗", L"有蓝色的吗", false},
        {L"这个锅能用电磁炉吗", L"那个锅能用电磁炉吗", false},
        {L"123", L"456", false},  // no words at all
        {L"", L"在吗", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeferralMatchesRow(DeferralKey(c.deferred), DeferralKey(c.row)), c.expected)
            << WideToUtf8(c.deferred) << " / " << WideToUtf8(c.row);
}

// A deferred message is due from 2 s after it was left up to the full interval, and not within 3 s
// of the last read. With an interval of 3 both waits shrink to 1 s. The periodic look needs more
// than the interval since the last one and more than the idle time since the last popup, so
// exactly 90 s or 20 s is not enough. An interval of 0 or less switches both off.
TEST(PendingScanDueAt, ADeferredMessageIsLookedForWhateverThePopupsDo) {
    // notify.pending_seconds 90, idle 20; the last periodic read at 0.
    const auto clock = [](double now, double last_read, double last_notification, double interval = 90) {
        PendingClock c;
        c.now = now;
        c.interval = interval;
        c.idle = 20;
        // Fixed at 0 for the whole table, so the now value of a row is also the seconds since the
        // last periodic read.
        c.last_periodic = 0;
        c.last_read = last_read;
        c.last_notification = last_notification;
        return c;
    };
    static const struct {
        const char* name;
        PendingClock clock;
        std::vector<double> left_at;
        bool deferred, periodic;
    } cases[] = {
        {"nothing left, popups busy", clock(50, 0, 49), {}, false, false},
        // A popup a second ago: the periodic look waits, the deferred one does not.
        {"left 2 s ago, a popup a second ago", clock(50, 0, 49), {48}, true, false},
        {"left just now: its row may not show yet", clock(50, 0, 49), {49}, false, false},
        {"the last read ended 2 s ago", clock(50, 48, 49), {40}, false, false},
        {"the last read ended 3 s ago", clock(50, 47, 49), {40}, true, false},
        {"left 90 s ago: still within", clock(130, 0, 129), {40}, true, false},
        {"left 91 s ago: past its time", clock(131, 0, 130), {40}, false, false},
        {"one of several left is due", clock(50, 0, 49), {49.5, 30}, true, false},
        // The periodic look as before: past the interval, and quiet for more than the idle time.
        {"periodic: quiet and past the interval", clock(91, 0, 70), {}, false, true},
        {"periodic: quiet, but not past the interval", clock(90, 0, 60), {}, false, false},
        {"periodic: past the interval, a popup 20 s ago", clock(100, 0, 80), {}, false, false},
        {"both at once", clock(100, 0, 70), {95}, true, true},
        // A short interval scales the waits down to a third of it.
        {"interval 3: due a second after", clock(11, 9, 10.9, 3), {10}, true, false},
        {"interval 3: not within 1 s of the last read", clock(11, 10.5, 10.9, 3), {9}, false, false},
        {"the list switched off", clock(50, 0, 0, 0), {40}, false, false},
        {"a negative interval", clock(50, 0, 0, -1), {40}, false, false},
    };
    for (const auto& c : cases) {
        const PendingScanDue due = PendingScanDueAt(c.clock, c.left_at);
        EXPECT_EQ(due.deferred, c.deferred) << c.name;
        EXPECT_EQ(due.periodic, c.periodic) << c.name;
    }
}

// The key is derived from the words just as RowKeys does for the list's rows. Rules that compare
// the two depend on both sides being shortened in the same way.
PendingDeferral Deferral(const std::wstring& words, double left_at, bool listed = false) {
    PendingDeferral d;
    d.words = words;
    d.key = DeferralKey(words);
    d.left_at = left_at;
    d.listed = listed;
    return d;
}

std::vector<std::wstring> RowKeys(const std::vector<std::wstring>& rows) {
    std::vector<std::wstring> keys;
    for (const std::wstring& row : rows) keys.push_back(DeferralKey(row));
    return keys;
}

// A deferred message's row goes before the topmost one, provided it does not wait itself. If the
// oldest message's row waits, the next oldest gets its turn. The topmost row is the fallback,
// except when only deferred rows are wanted; then the answer is -1 although a free row exists.
TEST(ChooseRowToOpen, TheOldestDeferredMessagesRowFirstElseTheTopmost) {
    using W = RowWait;
    const std::vector<std::wstring> rows = RowKeys({L"有红色的吗", L"这个锅能用电磁炉吗", L"今天下单几天能到"});
    // The newer message comes first in this list on purpose: the order must be taken from the time
    // each was left, 10 before 20, and not from the place in the vector.
    const std::vector<PendingDeferral> deferred = {Deferral(L"今天下单几天能到", 20),
                                                   Deferral(L"这个锅能用电磁炉吗", 10)};
    static const struct {
        const char* name;
        std::vector<RowWait> waits;
        int topmost;
        bool only;
        int expected;
    } cases[] = {
        {"the oldest deferred message's row", {W::kNone, W::kNone, W::kNone}, 0, false, 1},
        {"its row waits: the next deferred one", {W::kNone, W::kRetrying, W::kNone}, 0, false, 2},
        {"no deferred row free: the topmost", {W::kNone, W::kRetrying, W::kOpened}, 0, false, 0},
        {"no deferred row free, only deferred ones wanted", {W::kNone, W::kRetrying, W::kOpened}, 0, true, -1},
        {"only deferred ones wanted", {W::kNone, W::kNone, W::kNone}, 0, true, 1},
        {"nothing free", {W::kHandled, W::kRetrying, W::kOpened}, -1, false, -1},
    };
    for (const auto& c : cases) {
        PendingChoice choice;
        choice.row = c.topmost;
        choice.waits = c.waits;
        EXPECT_EQ(ChooseRowToOpen(choice, rows, deferred, c.only), c.expected) << c.name;
    }
    // With nothing deferred the flag alone decides: the topmost row is opened, or none at all.
    PendingChoice choice;
    choice.row = 0;
    choice.waits = {W::kNone, W::kNone, W::kNone};
    EXPECT_EQ(ChooseRowToOpen(choice, rows, {}, false), 0) << "nothing deferred: the topmost";
    EXPECT_EQ(ChooseRowToOpen(choice, rows, {}, true), -1) << "nothing deferred: nothing";
}

// An opened row ends the deferral only if its own message ended there; otherwise it keeps waiting.
// A row that was handled or opened another way ends it too, while one waiting for its retry does
// not. Gone needs two things: listed before and absent from a list that was really read. Past the
// interval it expires: left at 10, it still waits at 100 and has expired at 100.5.
TEST(DeferralAfterRead, OpenedHandledGoneOrPastItsTime) {
    using W = RowWait;
    using F = DeferralFate;
    // Builds a list that was really read. The read flag is what separates an empty list, which
    // makes a listed message gone, from a default PendingListRead, which says nothing about its
    // rows.
    const auto read = [](std::vector<std::wstring> rows, std::vector<RowWait> waits, int opened, bool ended) {
        PendingListRead list;
        list.read = true;
        list.row_keys = RowKeys(rows);
        list.waits = std::move(waits);
        list.opened = opened;
        list.opened_ended = ended;
        return list;
    };
    const std::wstring words = L"这个锅能用电磁炉吗";
    static const struct {
        const char* name;
        PendingListRead list;
        bool listed;
        double now;
        DeferralFate expected;
    } cases[] = {
        {"its row opened and its message ended there", read({L"有红色的吗", words}, {W::kNone, W::kNone}, 1, true),
         false, 30, F::kOpened},
        // The conversation showed another message: the row is tried again, the message still waits.
        {"its row opened, another message there", read({words}, {W::kNone}, 0, false), false, 30, F::kWaiting},
        {"another row opened", read({L"有红色的吗", words}, {W::kNone, W::kNone}, 0, true), false, 30, F::kWaiting},
        {"its row handled another way", read({words}, {W::kHandled}, -1, false), false, 30, F::kHandled},
        {"its row opened lately another way", read({words}, {W::kOpened}, -1, false), false, 30, F::kHandled},
        {"its row waits for its retry", read({words}, {W::kRetrying}, -1, false), true, 30, F::kWaiting},
        {"listed before, not now", read({L"有红色的吗"}, {W::kNone}, -1, false), true, 30, F::kGone},
        {"not listed yet", read({L"有红色的吗"}, {W::kNone}, -1, false), false, 30, F::kWaiting},
        {"an empty list after it was listed", read({}, {}, -1, false), true, 30, F::kGone},
        {"not listed within the interval", read({L"有红色的吗"}, {W::kNone}, -1, false), false, 101, F::kExpired},
        {"no read: only its time", PendingListRead(), true, 100, F::kWaiting},
        {"no read, past its time", PendingListRead(), true, 100.5, F::kExpired},
    };
    for (const auto& c : cases) {
        // Left at 10; notify.pending_seconds 90.
        EXPECT_EQ(DeferralAfterRead(Deferral(words, 10, c.listed), c.list, c.now, 90), c.expected) << c.name;
    }
}

// Used when the chat offers nothing new and only the preview is left. The popup's own words are
// cut away, and an empty rest or more than 30 units is noise. If a chat line contains the preview,
// the whole line is returned, since it may hold more of the question. Interface text gets a plan
// of its own, so the caller can tell it from noise.
TEST(PlanHintText, WhatThePreviewGivesWhenTheChatShowsNothingNew) {
    static const struct {
        const char* name;
        std::wstring preview;
        std::vector<std::wstring> clean;
        bool garble_filter;
        HintPlan plan;
        std::wstring text;
    } cases[] = {
        {"a buyer's words", L"有赠品吗", {}, true, HintPlan::kPreview, L"有赠品吗"},
        {"the words out of a popup",
         L"1个账号 ． 2条待回复消息这个是什么花形已等待9分钟",
         {},
         true,
         HintPlan::kPreview,
         L"这个是什么花形"},
        {"no preview", L"", {}, true, HintPlan::kNoise, L""},
        {"a counter only", L"1个账号．1条待回复消息179秒后超时", {}, true, HintPlan::kNoise, L""},
        {"longer than 30 units", std::wstring(31, L'好'), {}, true, HintPlan::kNoise, L""},
        {"the whole chat line the preview is a piece of",
         L"有赠品吗",
         {L"你好", L"请问有赠品吗"},
         true,
         HintPlan::kPreview,
         L"请问有赠品吗"},
        {"a chat line that is not the preview's",
         L"有赠品吗",
         {L"你好", L"能用电磁炉吗"},
         true,
         HintPlan::kPreview,
         L"有赠品吗"},
        {"interface text", L"券后¥29", {}, true, HintPlan::kInterfaceText, L"券后¥29"},
    };
    for (const auto& c : cases) {
        const HintText h = PlanHintText(c.preview, c.clean, c.garble_filter);
        EXPECT_EQ(h.plan, c.plan) << c.name;
        // For noise the text is left unchecked, because the rule promises nothing about it;
        // callers should look at the plan first.
        if (c.plan != HintPlan::kNoise) {
            EXPECT_EQ(h.text, c.text) << c.name;
        }
        // Only a usable preview must come with its compact form, in lower case and without blanks.
        // It is made from the text finally chosen, so where a whole chat line took the preview's
        // place it follows that line.
        if (c.plan == HintPlan::kPreview) {
            EXPECT_EQ(h.compact, RemoveWhitespace(AsciiLower(c.text))) << c.name;
        }
    }
}

// The remembered line must pass the same kind of screening as a fresh text: not empty, at most 60
// units, neither interface text nor garble. It must also differ from the hint, or the interface
// text it is to replace would come straight back.
TEST(UsableRecentLine, TheConversationsLastBuyerLineStandsInForInterfaceText) {
    static const struct {
        const char* name;
        std::wstring line, hint;
        bool garble_filter, expected;
    } cases[] = {
        {"a buyer's line", L"有赠品吗", L"券后¥29", true, true},
        {"no line", L"", L"券后¥29", true, false},
        {"the hint itself", L"券后¥29", L"券后¥29", true, false},
        {"interface text", L"1个账号1条待回复消息", L"券后¥29", true, false},
        {"longer than 60 units", std::wstring(61, L'好'), L"券后¥29", true, false},
        {"garble", L"亻冫丨", L"券后¥29", true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(UsableRecentLine(c.line, c.hint, c.garble_filter), c.expected) << c.name;
}

}  // namespace
}  // namespace lmj
