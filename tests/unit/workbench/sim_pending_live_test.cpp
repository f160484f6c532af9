// The simulator's "待回复" list as the event log tells it: a row opened from a list of several
// is logged and forgotten under its own conversation and the other rows keep their place, their
// popup and their order; rows move on command, on a new message (newest first) and stay until a
// reply (rows until reply).
#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using sim::SimEvent;

class SimPending : public WorkbenchSimInputTest {
protected:
    // Clicks the pending row at that position (0 = top) with the real mouse and returns the
    // conversation it opened (empty when none opened within 5 s).
    std::wstring ClickRow(int row) {
        const long seq = sim_.LastSeq();
        if (!LeftClickAt(sim::kPendingTextX + 20, sim::kPendingRowY + row * sim::kPendingRowStep + 12)) return L"";
        SimEvent opened;
        if (!sim_.WaitForEvent("opened", nullptr, 5000, &opened, seq)) return L"";
        // The rest of the click's handling (the row and the popup going) is logged before the
        // simulator takes the next command.
        EXPECT_TRUE(sim_.Command(L"mark row clicked"));
        EXPECT_EQ(L"row", opened.Field("trigger"));
        return opened.Field("conv");
    }

    // "name conv" of the events after seq with that name.
    std::vector<std::string> Events(long seq, const std::string& name) {
        std::vector<std::string> out;
        for (const SimEvent& e : sim_.EventsAfter(seq, name)) {
            out.push_back(name + " " + WideToUtf8(e.Field("conv")) +
                          (e.Field("by").empty() ? "" : " " + WideToUtf8(e.Field("by"))));
        }
        return out;
    }

    // The conversations of the rows, top first, from a fresh "pending list".
    std::wstring List() {
        const long seq = sim_.LastSeq();
        EXPECT_TRUE(sim_.Command(L"pending list"));
        const std::vector<SimEvent> list = sim_.EventsAfter(seq, "pending_list");
        return list.empty() ? L"?" : list.back().Field("convs");
    }

    bool PopupVisible() {
        HWND popup = FindWindowW(L"MsgRemindDlg", nullptr);
        return popup && IsWindowVisible(popup);
    }
};

// Opening the middle row of three once logged the row below it as removed and took that
// conversation's popup away (the removal named the row through a reference into the list).
TEST_F(SimPending, ARowOpenedFromSeveralIsTheOneRemovedAndTheOthersKeepTheirState) {
    ASSERT_TRUE(sim_.Command(L"buyer c2 配方\nbuyer c3 尺寸多大\nbuyer c4 在吗"));
    ASSERT_TRUE(PopupVisible()) << "the last buyer's popup (c4)";

    long seq = sim_.LastSeq();
    EXPECT_EQ(L"c3", ClickRow(1));
    EXPECT_EQ((std::vector<std::string>{"pending_removed c3 open"}), Events(seq, "pending_removed"));
    EXPECT_EQ(std::vector<std::string>{}, Events(seq, "popup_hidden")) << "c4's popup stays";
    EXPECT_TRUE(PopupVisible());

    // c4 moved up into the second place and still has its popup.
    seq = sim_.LastSeq();
    EXPECT_EQ(L"c4", ClickRow(1));
    EXPECT_EQ((std::vector<std::string>{"pending_removed c4 open"}), Events(seq, "pending_removed"));
    EXPECT_EQ((std::vector<std::string>{"popup_hidden c4 open"}), Events(seq, "popup_hidden"));

    // Clearing a list of three names each row once, in order.
    seq = sim_.LastSeq();
    ASSERT_TRUE(sim_.Command(L"pending add c3 尺寸多大\npending add c4 在吗\npending clear"));
    EXPECT_EQ((std::vector<std::string>{"pending_removed c2 command", "pending_removed c3 command",
                                        "pending_removed c4 command"}),
              Events(seq, "pending_removed"));
}

// The list's order: by default a new row goes to the bottom and a row keeps its place; with
// newest_first the row of the newest message goes on top; "pending move" moves a row.
TEST_F(SimPending, RowsMoveWithTheNewestMessageAndOnCommand) {
    const struct {
        const char* name;
        const wchar_t* commands;
        std::wstring order;
        std::vector<std::string> moved;
    } cases[] = {
        {"arrival", L"buyer c2 配方\nbuyer c3 尺寸\nbuyer c2 还在吗", L"c2 c3", {}},
        {"newest first", L"set pending_order newest_first\nbuyer c2 配方\nbuyer c3 尺寸\nbuyer c4 在吗\nbuyer c2 还在吗",
         L"c2 c4 c3", {"c2 2 0 message"}},
        {"moved", L"buyer c2 配方\nbuyer c3 尺寸\nbuyer c4 在吗\npending move c4 0\npending move c2 9", L"c4 c3 c2",
         {"c4 2 0 command", "c2 1 2 command"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_.Command(L"reset default\nset pending_order arrival"));
        const long seq = sim_.LastSeq();
        ASSERT_TRUE(sim_.Command(c.commands));
        EXPECT_EQ(c.order, List());
        std::vector<std::string> moved;
        for (const SimEvent& e : sim_.EventsAfter(seq, "pending_moved")) {
            moved.push_back(WideToUtf8(e.Field("conv") + L" " + e.Field("from") + L" " + e.Field("to") + L" " +
                                       e.Field("by")));
        }
        EXPECT_EQ(c.moved, moved);
    }
    // The click hits the row drawn at that place now.
    EXPECT_EQ(L"c4", ClickRow(0));
    EXPECT_FALSE(sim_.Command(L"pending move c1 0")) << "c1 has no row";
}

// With rows_until_reply a row stays when its conversation is opened and leaves with a reply.
TEST_F(SimPending, WithRowsUntilReplyARowLeavesOnlyWithAReply) {
    ASSERT_TRUE(sim_.Command(L"set rows_until_reply on\nbuyer c2 配方\nbuyer c3 尺寸"));
    const long seq = sim_.LastSeq();
    EXPECT_EQ(L"c2", ClickRow(0));
    EXPECT_EQ(L"c2 c3", List());
    ASSERT_TRUE(sim_.Command(L"merchant type 有的\nmerchant send"));
    EXPECT_EQ(L"c3", List());
    EXPECT_EQ((std::vector<std::string>{"pending_removed c2 sent"}), Events(seq, "pending_removed"));
}

}  // namespace
}  // namespace lmj
