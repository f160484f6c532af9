/*
 * Checks the text rules that turn a popup's raw text into a preview of the buyer's message and
 * match that preview with the lines of a chat. Cleaning takes off the counts, countdowns, waiting
 * times and masked nicknames; the preview functions then refuse what is too long, garbled or not a
 * message; the line functions decide whether a line and a preview are the same message and which
 * of the two to keep. The tests are tables of input and expected result, and a failing row prints
 * its name or its input.
 */
#include "workbench/preview_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_rows.h"
#include "core/text_util.h"

namespace lmj {
namespace {

// The start of a link to the marketplace's mobile pages, as popups show it.
const std::wstring kLinkPrefix = L"https://mobile.";

// The texts are std::wstring rather than pointers so that a row can be built in place, such as 31
// copies of one character.
struct TextRow {
    const wchar_t* name;
    std::wstring input;
    std::wstring expected;
};

// The suffix is looked for from the left and needs digits in front. In "好秒后超时在吗5秒后超时" the first
// occurrence has none, so the search stops and even the 5 stays; the leftover "后超时" is then
// removed in both places, which gives "好秒在吗5秒". Text up to a star counts as a nickname, so "你好*"
// leaves nothing.
TEST(CleanPreviewText, StripsInterfaceTextAndNicknames) {
    const TextRow rows[] = {
        {L"转人工已等待", L"1个账号 ． 1条待回复消息转人工已等待24分钟", L"转人工"},
        {L"只有计数和倒计时", L"1个账号．1条待回复消息179秒后超时", L""},
        {L"空文本", L"", L""},
        {L"全空白", L" \u3000 ", L""},
        // A countdown at the very start stays; its leftover word goes.
        {L"开头的倒计时", L"秒后超时你好", L"秒你好"},
        // An occurrence without digits in front stops that suffix, later ones included.
        {L"没有数字的倒计时", L"好秒后超时在吗5秒后超时", L"好秒在吗5秒"},
        {L"分钟前", L"你好12分钟前", L"你好"},
        {L"以星号结尾", L"你好*", L""},
        {L"无星号时不削字母", L"ok好的", L"ok好的"},
        {L"四个字母不算昵称残字", L"晴*ABCD好的", L"ABCD好的"},
        {L"开头的符号去掉", L"：，在吗", L"在吗"},
        {L"消息末尾的数字留在原话里", L"1个账号．1条待回复消息订单尾号1806 179秒后超时", L"订单尾号1806"},
    };
    ExpectRows(kPendingLineTexts, CleanPreviewText);
    ExpectRows(kPreviewEdges, CleanPreviewText);
    ExpectRows(kMaskedNicknames, CleanPreviewText);
    ExpectRows(rows, CleanPreviewText);
}

// The number and the unit may each be missing: "已等待天" goes as a whole, while "已等待abc" loses only
// the marker. "秒钟" has to go as one unit, or a stray "钟" would remain.
TEST(StripWaitedFragments, RemovesEveryWaitingTime) {
    static const struct {
        const wchar_t* input;
        const wchar_t* expected;
    } rows[] = {
        {L"已等待3小时你好", L"你好"},
        {L"已等待5秒钟", L""},
        {L"已等待5秒", L""},
        {L"已等待天", L""},
        {L"已等待abc", L"abc"},
        {L"a已等待1分钟b已等待12秒c", L"abc"},
        {L"你好", L"你好"},
    };
    for (const auto& r : rows) {
        // The function edits its argument in place, so each row works on a copy.
        std::wstring t = r.input;
        StripWaitedFragments(t);
        EXPECT_EQ(t, r.expected) << WideToUtf8(r.input);
    }
}

// The result is in seconds, and -1 means no countdown could be read. The limit is inclusive:
// 100000 is read and 100001 is refused. Hours are not read, so "2小时后超时" also gives -1.
TEST(ParseTimeoutCountdown, ReadsSecondsAndMinutes) {
    static const struct {
        const wchar_t* input;
        int expected;
    } rows[] = {
        {L"1个账号．1条待回复消息179秒后超时", 179},
        // The message's own trailing digits are not part of the countdown.
        {L"1个账号．1条待回复消息订单尾号1806 179秒后超时", 179},
        {L"秒后超时", -1},
        {L"还有秒后超时", -1},
        {L"100001秒后超时", -1},
        {L"100000秒后超时", 100000},
        {L"还有2小时后超时", -1},
        {L"1 7 9 秒后超时", 179},  // the cleaner joins the split digits first
    };
    ExpectRows(kCountdowns, ParseTimeoutCountdown);
    for (const auto& r : rows) EXPECT_EQ(ParseTimeoutCountdown(r.input), r.expected) << WideToUtf8(r.input);
}

// The length limit is inclusive: 30 units pass and 31 give an empty preview. A refused text is
// dropped whole, not shortened.
TEST(PreviewFromText, GivesOnlyTrustedPreviews) {
    const TextRow rows[] = {
        {L"只有倒计时", L"179秒后超时", L""},
        {L"纯数字", L"180", L""},
        {L"超过 30 字", std::wstring(31, L'好'), L""},
        {L"正好 30 字", std::wstring(30, L'好'), std::wstring(30, L'好')},
        {L"价格行", L"券后¥29", L""},
        {L"乱码", L"请问是亻子涂层", L""},
    };
    // Fixes the second argument, because ExpectRows calls a function of the text alone.
    const auto trusted = [](const std::wstring& text) { return PreviewFromText(text, true); };
    ExpectRows(kTrustedPreviews, trusted);
    ExpectRows(rows, trusted);
    // The same garbled text that the table above expects to be refused comes back unchanged when
    // the flag is false.
    EXPECT_EQ(PreviewFromText(L"请问是亻子涂层", false), L"请问是亻子涂层");
}

TEST(FirstUsablePreview, TakesTheFirstUsableLine) {
    // The first line holds only counts and the second only a masked nickname, so both clean to
    // nothing and "ok" is the first one left.
    EXPECT_EQ(FirstUsablePreview({L"1个账号 ． 1条待回复消息", L"晴 * * 娃", L"ok", L"179秒后超时"}), L"ok");
    EXPECT_EQ(FirstUsablePreview({L"1条待回复消息", L"MsgStrengthenRemindDlg", L"179秒后超时" + kLinkPrefix}), L"");
    EXPECT_EQ(FirstUsablePreview({}), L"");
    // Here a line of 40 units is still usable and one of 41 is skipped, a wider limit than the 30
    // of PreviewFromText.
    EXPECT_EQ(FirstUsablePreview({std::wstring(41, L'好'), L"在吗"}), L"在吗");
    EXPECT_EQ(FirstUsablePreview({std::wstring(40, L'好'), L"在吗"}), std::wstring(40, L'好'));
}

TEST(FindLineIndex, PicksTheLastMatchingLine) {
    static const struct {
        const wchar_t* name;
        std::vector<std::wstring> lines;
        const wchar_t* preview;
        size_t expected;
    } rows[] = {
        {L"两条都命中时取最后一条", {L"在吗", L"在吗在吗", L"好"}, L"在吗", 1},
        {L"预览只剩一个字", {L"好", L"在吗"}, L"好", 1},
        {L"预览剥成空", {L"在吗", L"好的"}, L"179秒后超时", 1},
        {L"行被空白拆开", {L"在 吗", L"好的"}, L"在吗", 0},
        {L"截断的预览按开头挑中长消息",
         {L"这款收纳盒的尺寸是多大的可以放进衣柜吗", L"好的"},
         L"这款收纳盒的尺寸是多大的可…",
         0},
        {L"OCR 把省略号读成点也一样",
         {L"这款收纳盒的尺寸是多大的可以放进衣柜吗", L"好的"},
         L"这款收纳盒的尺寸是多大的可...",
         0},
    };
    // A generic lambda, because it has to take rows of two tables with separate row types.
    const auto check = [](const auto& r) {
        EXPECT_EQ(FindLineIndex(r.lines, r.preview), r.expected) << WideToUtf8(r.name);
    };
    for (const auto& r : kPreviewLineIndexes) check(r);
    for (const auto& r : rows) check(r);
}

// Containment counts in both directions once the preview is cleaned, but a preview needs at least
// two units: "好" would otherwise match "好的" and many other lines.
TEST(PreviewNamesLine, TheSameMessageWhicheverHoldsTheOther) {
    static const struct {
        const char* name;
        const wchar_t* line;
        const wchar_t* preview;
        bool expected;
    } rows[] = {
        {"equal", L"有白色的吗", L"有白色的吗", true},
        {"the popup's whole text", L"有白色的吗", L"1个账号·1条待回复消息有白色的吗179秒后超时", true},
        {"the line holds the cut preview", L"这款收纳盒的尺寸是多大的可以放进衣柜吗", L"这款收纳盒的尺寸…", true},
        {"the preview holds the short line", L"配方", L"配方可以吗", true},
        {"blanks do not count", L"在 吗", L"在吗", true},
        {"another message", L"有白色的吗", L"有黑色的吗", false},
        {"a preview of one unit names nothing", L"好的", L"好", false},
        {"a preview of nothing but a countdown", L"在吗", L"179秒后超时", false},
        {"no line", L"", L"在吗", false},
    };
    for (const auto& r : rows) EXPECT_EQ(PreviewNamesLine(r.line, r.preview), r.expected) << r.name;
}

// One differing unit is forgiven only in a long preview that ends in a cut mark. Digits get no
// such tolerance, since 3821 and 3822 are different orders.
TEST(PreviewNearlyNamesLine, ALongCutPreviewWithOneUnitMisread) {
    const wchar_t* const line = L"你好，我上周在你们店里买了一套收纳盒，收到以后发现颜色偏黄，我要退货";
    static const LinePreviewCase rows[] = {
        {L"原样", line, L"你好，我上周在你们店里买了一套收纳盒，收到以后发现颜色偏黄 …", true},
        {L"认错一个字", line, L"你好，我上周在你们店里买了一套收纳盒，收到以后发现颜色偏昔 …", true},
        {L"认错两个字", line, L"你好，我上周在你们店里买了一套收纳盒，收到以后发现颜包偏昔 …", false},
        {L"未截断：另一条消息", L"你好，我买了一套收纳盒，颜色偏黄", L"你好，我买了一套收纳盒，颜色偏昔", false},
        {L"短预览：另一条消息", L"有白色的吗，今天能发货吗", L"有黑色的吗…", false},
        {L"数字不同是另一条", L"你好，尾号3821的订单什么时候发货呀，急用", L"你好，尾号3822的订单什么时候发…", false},
    };
    for (const auto& r : rows) EXPECT_EQ(PreviewNearlyNamesLine(r.line, r.preview), r.expected) << WideToUtf8(r.name);
}

// The result is an index, and the text's length stands for "no ticking part". The blank before the
// number belongs to the ticking part: in "配方 167秒后超时" it starts at 2, not 3. With both a waiting
// time and a countdown the earlier start wins.
TEST(TickingPartStart, WhereTheCountdownOrTheWaitingTimeBegins) {
    static const struct {
        const char* name;
        std::wstring text;
        size_t expected;
    } rows[] = {
        {"a row with a countdown", L"配方 167秒后超时", 2},
        {"no blank before it", L"配方167秒后超时", 2},
        // As the recogniser returns a row: blanks around the number.
        {"a blank between the number and its unit", L"包邮到甘肃吗 176 秒后超时", 6},
        {"a countdown alone, read with blanks", L"178 秒后超时", 0},
        {"blanks before a suffix without a number", L"几 秒后超时会怎样", 9},
        {"minutes", L"有白色的吗3分钟后超时", 5},
        {"a waiting time", L"转人工已等待24分钟", 3},
        {"the earlier of the two", L"在吗已等待2分钟 5秒后超时", 2},
        {"a countdown alone", L"179秒后超时", 0},
        {"no countdown", L"1个账号 · 1条待回复消息", 14},
        {"a suffix without a number is the message's", L"几秒后超时会怎样", 8},
        {"empty", L"", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(TickingPartStart(r.text), r.expected) << r.name;
}

// A replacement needs a whole, different message. A cut preview never qualifies here, even if the
// line has a misread character, because replacing would lose the end of the message.
TEST(PreviewReplacesLine, ReplacesOnlyDifferentMisreadLines) {
    static const LinePreviewCase rows[] = {
        {L"大小写不同算一致", L"ok", L"OK", false},
        {L"空行", L"", L"转人工", false},
        {L"预览含工作台词", L"00", L"机器人在吗", false},
        // A long message shows in the popup only as its beginning: the whole line stays.
        {L"截断的预览不取代整行", L"这款收纳盒的尺寸是多大的可以放进衣柜吗我家衣柜比较窄",
         L"这款收纳盒的尺寸是多大的可…", false},
        {L"整行有错字时截断的预览也不取代", L"这款收纳盒的尺吋是多大的可以放进衣柜吗", L"这款收纳盒的尺寸是多大的可…",
         false},
        {L"OCR 读成三个点的截断", L"这款收纳盒的尺寸是多大的可以放进衣柜吗", L"这款收纳盒的尺寸是多大的可...", false},
        {L"弹窗整段里的截断预览", L"这款收纳盒的尺寸是多大的可以放进衣柜吗",
         L"1个账号 · 1条待回复消息这款收纳盒的尺寸是多大的可…", false},
        {L"句末一个句号不是截断", L"00", L"好的。", true},
    };
    const auto check = [](const LinePreviewCase& r) {
        EXPECT_EQ(PreviewReplacesLine(r.line, r.preview), r.expected) << WideToUtf8(r.name);
    };
    for (const auto& r : kPreviewReplacements) check(r);
    for (const auto& r : rows) check(r);
}

// Either sign is enough: a closing ellipsis in one of its forms, or a preview that is a shorter
// beginning of the line. Two full stops count as an ellipsis, one is ordinary punctuation, and a
// preview equal to the line is not cut.
TEST(IsCutShortPreview, AnEllipsisOrTheBeginningOfTheLine) {
    static const LinePreviewCase rows[] = {
        {L"省略号结尾", L"", L"这款收纳盒的尺寸…", true},
        {L"竖排省略号", L"", L"这款收纳盒的尺寸⋯", true},
        {L"三个点", L"", L"这款收纳盒的尺寸...", true},
        {L"两个句号", L"", L"这款收纳盒的尺寸。。", true},
        {L"去掉标记后是整行的开头", L"这款收纳盒的尺寸是多大的", L"这款收纳盒的尺寸", true},
        {L"与整行相同不是截断", L"这款收纳盒的尺寸", L"这款收纳盒的尺寸", false},
        {L"一个句号结尾的整句", L"", L"好的。", false},
        {L"不是整行开头的预览", L"00", L"转人工", false},
        {L"空预览", L"这款收纳盒", L"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsCutShortPreview(r.line, r.preview), r.expected) << WideToUtf8(r.name);
}

}  // namespace
}  // namespace lmj
