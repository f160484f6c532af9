// The main window's and tray's texts and small decisions, as tables.
#include "shell/main_window_texts.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// The paused flag outranks the running flag: it picks the leading sign, and running then only
// changes the wording behind it. The reason appears in paused rows only. The status is appended
// after a separator unless the line already says it, so in the last row the reason 已停止 swallows
// the equal status, while the row before it keeps both.
TEST(MainWindowTexts, StatusLine) {
    struct Case {
        bool running;
        bool paused;
        const wchar_t* reason;
        const wchar_t* status;
        const wchar_t* expected;
    } cases[] = {
        {false, false, L"", L"", L"■ 已停止"},
        {false, false, L"", L"已停止", L"■ 已停止"},  // no repetition of the engine's own words
        {true, false, L"", L"", L"● 全自动运行中"},
        {true, false, L"", L"通知待机 · 已回 3 条", L"● 全自动运行中　·　通知待机 · 已回 3 条"},
        {true, true, L"手动暂停", L"通知待机 · 已回 0 条",
         L"❚❚ 护栏暂停（消息全部跳过）：手动暂停　→ 点「❚❚ 暂停」恢复　·　通知待机 · 已回 0 条"},
        {false, true, L"手动暂停", L"已停止", L"❚❚ 已暂停：手动暂停　→ 点「❚❚ 暂停」恢复　·　已停止"},
        {false, true, L"已停止", L"已停止", L"❚❚ 已暂停：已停止　→ 点「❚❚ 暂停」恢复"},
    };
    for (const Case& c : cases) {
        // The table rows have no names, so the expected text, converted to UTF-8 for the narrow
        // message stream, tells which one failed.
        EXPECT_EQ(StatusLineText(c.running, c.paused, c.reason, c.status), c.expected) << WideToUtf8(c.expected);
    }
}

TEST(MainWindowTexts, ModeAndStatisticsLines) {
    EXPECT_EQ(ModeLinesText(L"工作台已找到", L"掉线自动重连：待机"),
              L"模式：全自动　｜　工作台已找到\n掉线自动重连：待机");
    // One struct is changed step by step, so each expectation inherits the figures set before it.
    // The cloud count is 17 throughout but shows only once the cloud is both enabled and ready;
    // otherwise a word for the missing condition takes its place.
    StatsFigures f;
    f.replied = 5;
    f.drafts = 2;
    f.blocked = 1;
    f.errors = 3;
    f.sent_today = 4;
    f.cloud_messages = 17;
    f.cloud_enabled = false;
    EXPECT_EQ(StatsLineText(f), L"已回复 5 · 草稿 2 · 拦截 1 · 错误 3 · 今日 4 ｜ 耀林云 已关");
    f.cloud_enabled = true;
    f.cloud_ready = false;
    EXPECT_EQ(StatsLineText(f), L"已回复 5 · 草稿 2 · 拦截 1 · 错误 3 · 今日 4 ｜ 耀林云 待配置");
    f.cloud_ready = true;
    EXPECT_EQ(StatsLineText(f), L"已回复 5 · 草稿 2 · 拦截 1 · 错误 3 · 今日 4 ｜ 耀林云 17 条");
}

TEST(MainWindowTexts, RunLogLines) {
    // The two characters of the line break become two spaces, which keeps an entry on a single
    // list row. Warnings and errors get a sign after the time, info entries get none, and each
    // clock part is padded to two digits.
    EXPECT_EQ(LogListLineText(12, 3, 4, L"warn", L"第一行\r\n第二行"), L"12:03:04  ⚠ 第一行  第二行");
    EXPECT_EQ(LogListLineText(0, 0, 9, L"error", L"失败"), L"00:00:09  ✖ 失败");
    EXPECT_EQ(LogListLineText(23, 59, 59, L"info", L"引擎启动"), L"23:59:59  引擎启动");
    // Starting at -1 makes the sum -3, so the zero sums below can't come from outputs that were
    // left unwritten. A negative time and one far too large for a calendar both have to give
    // 00:00:00.
    int h = -1, m = -1, s = -1;
    LocalClock(-5, &h, &m, &s);
    EXPECT_EQ(h + m + s, 0);
    LocalClock(1e300, &h, &m, &s);
    EXPECT_EQ(h + m + s, 0);
    // Only ranges are checked here because the local hour depends on the time zone of the machine
    // running the test.
    LocalClock(1700000000.9, &h, &m, &s);  // truncated to whole seconds: never 60
    EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60);
}

// Both ends are included, so sequence number n sits at index n - from. A start above the end gives
// an empty list.
std::vector<int64_t> Seqs(int64_t from, int64_t to) {
    std::vector<int64_t> seqs;
    for (int64_t i = from; i <= to; ++i) seqs.push_back(i);
    return seqs;
}

// The result is an index into the list, not a sequence number, and -1 as the last one shown means
// a refill. A refill of 350 entries starts at 350 - 200 = 150. With 350 already shown, the list 6
// to 355 has that entry at index 344, so taking starts at 345. The cap limits refills only: the
// 400 entries from 501 to 900 are all taken.
TEST(MainWindowTexts, RunLogTakesTheNewestOnRefillAndOnlyNewerOnes) {
    // A first refresh with 350 entries in the ring shows the newest 200.
    EXPECT_EQ(FirstLogEntryToTake(Seqs(1, 350), -1, kRunLogCap), 150u);
    EXPECT_EQ(FirstLogEntryToTake(Seqs(1, 20), -1, kRunLogCap), 0u);
    EXPECT_EQ(FirstLogEntryToTake({}, -1, kRunLogCap), 0u);
    // Later: only the entries after the last one shown, however many.
    EXPECT_EQ(FirstLogEntryToTake(Seqs(6, 355), 350, kRunLogCap), 345u);
    // An index equal to the list's size means there is nothing new to take.
    EXPECT_EQ(FirstLogEntryToTake(Seqs(1, 350), 350, kRunLogCap), 350u);
    // Entries dropped from the ring between two refreshes are simply gone.
    EXPECT_EQ(FirstLogEntryToTake(Seqs(501, 900), 350, kRunLogCap), 0u);
}

TEST(MainWindowTexts, DraftLinesAndSelection) {
    const std::wstring context = L"[鹿鸣家居旗舰店] 买家#a1b2c3「这个沙发有现货吗，今天能发货吗」";
    const std::wstring reply = L"亲，有现货的，今天下午五点前下单当天发货，明天就能到，请放心购买哦～有问题随时找我";
    const std::wstring line = DraftListLineText(context, reply);
    // Context and reply are cut separately, at 26 and 34 units, with no ellipsis. The reply here
    // is cut right after the ～, which drops its closing 有问题随时找我. Shorter texts, as in the next
    // check, pass through whole.
    EXPECT_EQ(line, context.substr(0, 26) + L"  →  " + reply.substr(0, 34));
    EXPECT_EQ(DraftListLineText(L"短", L"好"), L"短  →  好");

    // An index outside the list falls back to the last row: 7 of 3 gives 2, and so does -1 of 3.
    // With no rows there is no last one, and the result is -1 whatever was selected.
    struct Case {
        int selected;
        int count;
        int expected;
    } cases[] = {{-1, 3, 2}, {0, 3, 0}, {2, 3, 2}, {7, 3, 2}, {-1, 0, -1}, {0, 0, -1}, {-1, 1, 0}};
    for (const Case& c : cases) EXPECT_EQ(PickDraftIndex(c.selected, c.count), c.expected);
}

// Rows written as "id" or "id=line" (the line defaults to the id's own).
std::vector<DraftRow> Rows(std::initializer_list<const wchar_t*> rows) {
    std::vector<DraftRow> out;
    for (const wchar_t* row : rows) {
        const std::wstring text = row;
        const size_t eq = text.find(L'=');
        // Without an equals sign, eq is npos and substr(0, npos) yields the whole text, so the id
        // needs no branch of its own. "a" becomes id "a" with line "line a"; "a=old reply" becomes
        // id "a" with line "old reply".
        out.push_back({text.substr(0, eq), eq == std::wstring::npos ? L"line " + text : text.substr(eq + 1)});
    }
    return out;
}

// The selection counts rows of the list as drawn, while the pending list may have changed since.
// The id is therefore taken from the drawn rows and then looked up among the pending ones. With a,
// b drawn, row 0 selected and b, c pending, using the index on the pending list would hit b; the
// expected target is a, reported as no longer pending.
TEST(MainWindowTexts, ADraftCommandActsOnTheDraftTheSelectedRowShowed) {
    struct Case {
        const char* name;
        std::vector<DraftRow> drawn;
        // An index into drawn; -1 or a value past the end means the last row drawn.
        int selected;
        std::vector<DraftRow> pending;
        // Empty when nothing was drawn, even if a draft is pending by now: the user can't have
        // meant a row that was never shown.
        const wchar_t* id;
        bool pending_still;
        // True for a difference in ids, order or line text, even when the target itself is still
        // pending.
        bool redraw;
    } cases[] = {
        {"unchanged, a row selected", Rows({L"a", L"b"}), 0, Rows({L"a", L"b"}), L"a", true, false},
        {"unchanged, no selection: the last row", Rows({L"a", L"b"}), -1, Rows({L"a", L"b"}), L"b", true, false},
        {"unchanged, a selection past the end: the last row", Rows({L"a", L"b"}), 5, Rows({L"a", L"b"}), L"b", true,
         false},
        {"one left and one came, same count: the selected one gone", Rows({L"a", L"b"}), 0, Rows({L"b", L"c"}), L"a",
         false, true},
        {"one left and one came: the selected one moved up", Rows({L"a", L"b"}), 1, Rows({L"b", L"c"}), L"b", true,
         true},
        {"one left and one came, no selection: the last row drawn", Rows({L"a", L"b"}), -1, Rows({L"b", L"c"}), L"b",
         true, true},
        {"the last row drawn gone, no selection", Rows({L"a", L"b"}), -1, Rows({L"a", L"c"}), L"b", false, true},
        {"a new draft only", Rows({L"a"}), 0, Rows({L"a", L"c"}), L"a", true, true},
        {"the same drafts in another order", Rows({L"a", L"b"}), 0, Rows({L"b", L"a"}), L"a", true, true},
        {"the same draft with another line", Rows({L"a=old reply"}), 0, Rows({L"a=new reply"}), L"a", true, true},
        {"every draft gone", Rows({L"a"}), 0, {}, L"a", false, true},
        {"nothing drawn yet, a draft pending", {}, -1, Rows({L"a"}), L"", false, true},
        {"nothing drawn, nothing pending", {}, -1, {}, L"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DraftCommandTarget target = TargetOfDraftCommand(c.drawn, c.selected, c.pending);
        EXPECT_EQ(target.id, c.id);
        EXPECT_EQ(target.pending, c.pending_still);
        EXPECT_EQ(target.redraw, c.redraw);
        // The same column checks both functions, so the target's redraw flag and the plain list
        // comparison have to agree on each row.
        EXPECT_EQ(DraftListChanged(c.drawn, c.pending), c.redraw);
    }
}

TEST(MainWindowTexts, TheRowOfADraft) {
    const std::vector<DraftRow> rows = Rows({L"a", L"b", L"c"});
    struct Case {
        const wchar_t* id;
        int row;
    } cases[] = {{L"a", 0}, {L"c", 2}, {L"x", -1}, {L"", -1}};
    // An unknown id and an empty one both give -1, the value that also stands for no selection in
    // the tables above.
    for (const Case& c : cases) EXPECT_EQ(RowOfDraft(rows, c.id), c.row) << WideToUtf8(c.id);
    EXPECT_EQ(RowOfDraft({}, L"a"), -1);
}

TEST(MainWindowTexts, TheSendQuestionNamesTheDraftsBuyer) {
    // The label falls back in steps: the display text unless it is blank, with spaces alone
    // counting as blank; then the nick, prefixed by the shop in brackets if there is one; then the
    // visitor id. A shop without a nick is dropped, as the fourth row shows.
    struct Case {
        const wchar_t* display;
        const wchar_t* shop;
        const wchar_t* nick;
        const wchar_t* visitor;
        const wchar_t* expected;
    } cases[] = {
        {L"鹿鸣集买家#a1b2c3「有现货吗」", L"家居店", L"小明", L"lmj_a1b2c3", L"鹿鸣集买家#a1b2c3「有现货吗」"},
        {L"  ", L"家居店", L"小明", L"lmj_a1b2c3", L"[家居店] 小明"},
        {L"", L"", L"小明", L"lmj_a1b2c3", L"小明"},
        {L"", L"家居店", L"", L"lmj_a1b2c3", L"lmj_a1b2c3"},
        {L"", L"", L"", L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(DraftBuyerLabel(c.display, c.shop, c.nick, c.visitor), c.expected);

    // 100 characters of context have to come out as 80. With a buyer the context goes on the line
    // below the name; without one it takes the buyer's place.
    const std::wstring context(100, L'问');
    EXPECT_EQ(SendDraftQuestion(L"鹿鸣集买家#a1b2c3", context, L"有的亲", L"人工确认"),
              L"确认发送这条回复？\n\n买家：鹿鸣集买家#a1b2c3\n" + context.substr(0, 80) +
                  L"\n\n回复：有的亲\n\n这会真的发给买家。");
    // A draft without a buyer keeps the plain form.
    EXPECT_EQ(SendDraftQuestion(L"", L"买家问", L"好的", L""),
              L"确认发送这条回复？\n\n买家：买家问\n\n回复：好的\n\n这会真的发给买家。");
    const std::wstring warning = L"\n\n⚠ 这条命中敏感词，建议人工改写后再发。";
    // The reason decides whether the warning closes the question. Both reasons here add it; 退货
    // below doesn't, although it shares its first character with 退款.
    for (const wchar_t* reason : {L"命中熔断关键词「投诉」", L"退款"}) {
        EXPECT_TRUE(EndsWith(SendDraftQuestion(L"x", L"c", L"r", reason), warning));
    }
    EXPECT_FALSE(EndsWith(SendDraftQuestion(L"x", L"c", L"r", L"退货"), warning));
}

TEST(MainWindowTexts, QuestionsAndNotes) {
    EXPECT_EQ(AutoStartQuestion(L"工作台权限 HIGH"),
              L"即将以【全自动】模式运行：程序会自动把 AI 生成的回复\n直接发送给买家。\n\n当前权限："
              L"工作台权限 HIGH\n\n确定继续吗？");
    // The mode appears under its raw name. Only the beginning and the end are compared, so the
    // wording between them can change without failing this test.
    const std::wstring trigger = TriggerModeQuestion(L"hybrid");
    EXPECT_TRUE(StartsWith(trigger, L"选择触发方式（当前：hybrid）\n\n1 = 通知驱动（推荐）"));
    EXPECT_TRUE(EndsWith(trigger, L"取消放弃。\n\n选『是』= 通知驱动，选『否』= 混合模式"));
    EXPECT_EQ(
        ProbeRegionText(L"检测区"),
        L"已抓取右下角弹窗检测区：\n\n检测区\n\n截图已保存到程序目录 logs\\notify_probe.bmp，可打开确认区域是否正确。");
}

TEST(TrayTexts, TipFollowsTheEngine) {
    // The flags are checked in order: with the first one false the other arguments don't matter,
    // and a stopped engine hides the pause. The reply count shows only while running unpaused.
    EXPECT_EQ(TrayTipText(false, true, true, 5), L"鹿鸣集客服助手");
    EXPECT_EQ(TrayTipText(true, false, true, 5), L"鹿鸣集客服助手 · 已停止");
    EXPECT_EQ(TrayTipText(true, true, true, 5), L"鹿鸣集客服助手 · 护栏暂停中");
    EXPECT_EQ(TrayTipText(true, true, false, 12), L"鹿鸣集客服助手 · 运行中（已回 12 条）");
    EXPECT_EQ(CutUnits(std::wstring(200, L'长'), 127), std::wstring(127, L'长'));
    EXPECT_EQ(CutUnits(L"短", 127), L"短");
}

TEST(TrayTexts, MenuFollowsTheEngine) {
    std::vector<TrayMenuItem> menu = TrayMenuItems(false, true);
    // An id of 0 marks entries that carry no command: the state line at index 2 has it as well as
    // the separator at index 1, so it is the empty text that tells a separator apart.
    const int ids[] = {6001, 0, 0, 6002, 0, 6003, 6016, 6005, 6010, 6011, 6012, 6013, 6006, 0, 6007};
    // This has to be an ASSERT: the checks below index up to 14 and would read past the end of a
    // shorter menu.
    ASSERT_EQ(menu.size(), sizeof(ids) / sizeof(ids[0]));
    for (size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(menu[i].id, ids[i]) << i;
    EXPECT_TRUE(menu[0].is_default);
    EXPECT_EQ(menu[0].text, L"显示主界面");
    EXPECT_TRUE(menu[1].text.empty());  // separator
    EXPECT_EQ(menu[2].text, L"■ 已停止 · 全自动");
    EXPECT_TRUE(menu[2].greyed);
    EXPECT_EQ(menu[3].text, L"开始自动回复");
    EXPECT_EQ(menu[11].text, L"防息屏：已开启（点此关闭）");
    EXPECT_EQ(menu[14].text, L"退出客服助手");
    // Only the state line is greyed: every window the menu names can be opened.
    for (size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(menu[i].greyed, i == 2) << i;

    // With both flags flipped the same positions are read again. The start or pause entry names
    // the action a click takes, while the screen entry gives the current state and the action
    // together.
    menu = TrayMenuItems(true, false);
    EXPECT_EQ(menu[2].text, L"● 运行中 · 全自动");
    EXPECT_EQ(menu[3].text, L"暂停自动回复");
    EXPECT_EQ(menu[11].text, L"防息屏：已关闭（点此开启）");
}

}  // namespace
}  // namespace lmj
