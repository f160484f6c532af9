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

}  // namespace
}  // namespace lmj
