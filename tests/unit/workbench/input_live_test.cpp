// Clicking, pasting and sending into the workbench simulator under Xvfb; what arrived is read
// from the simulator's event log.
#include <cstring>
#include <thread>

#include "core/signal_event.h"
#include "workbench/input_helpers.h"
#include "workbench/window_helpers.h"
#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using sim::SimEvent;

class WorkbenchInput : public WorkbenchSimInputTest {
protected:
    // Clicks the input box, pastes the text and presses the send key, as a reply is typed.
    bool Type(const std::wstring& text, const std::wstring& send_key = L"enter") {
        if (!ClickInputBox()) return false;
        const bool ok = PasteAndSend(text, send_key, 250);
        ReleaseAllInputs();
        return ok;
    }

    bool WaitSent(const std::wstring& text, SimEvent* event, long after = 0) {
        return sim_.WaitForEvent(
            "sent", [&](const SimEvent& e) { return e.Field("text") == text; }, 10000, event, after);
    }

    // Names of the events after seq, without the command echoes.
    std::vector<std::string> NamesAfter(long seq) {
        std::vector<std::string> names;
        for (const SimEvent& e : sim_.EventsAfter(seq)) {
            if (e.name != "cmd")
                names.push_back(e.name + (e.Field("conv").empty() ? "" : " " + WideToUtf8(e.Field("conv"))));
        }
        return names;
    }
};

TEST_F(WorkbenchInput, ClickPasteEnterLandsInTheOpenConversation) {
    ASSERT_TRUE(sim_.Command(L"open c2"));
    const long start = sim_.LastSeq();
    const std::wstring reply = L"亲，尺寸是长30厘米、宽20厘米、高15厘米，可以放下A4纸哦～";
    ASSERT_TRUE(Type(reply));
    SimEvent sent;
    ASSERT_TRUE(WaitSent(reply, &sent, start));
    EXPECT_EQ(sent.Field("conv"), L"c2");
    EXPECT_EQ(sent.Field("nick"), L"t***8");
    EXPECT_EQ(sent.Field("via"), L"enter");

    // Another conversation, opened by clicking its row in the list, gets the next reply; the
    // key-ups of ReleaseAllInputs in between sent nothing.
    const int row_centre = sim::kListTop + 2 * sim::kRowHeight + sim::kRowHeight / 2;
    ASSERT_TRUE(LeftClickAt(300, row_centre));
    ASSERT_TRUE(sim_.WaitForEvent(
        "opened", [](const SimEvent& e) { return e.Field("trigger") == L"list"; }, 5000, nullptr, start));
    const std::wstring second = L"可以开发票的，请在订单备注里写上抬头和税号。";
    ASSERT_TRUE(Type(second));
    ASSERT_TRUE(WaitSent(second, &sent, start));
    EXPECT_EQ(sent.Field("conv"), L"c3");

    const std::vector<std::string> want = {"click c2",  "paste c2", "sent c2",  "click",
                                           "opened c3", "click c3", "paste c3", "sent c3"};
    EXPECT_EQ(NamesAfter(start), want);
}

TEST_F(WorkbenchInput, SelectAllAndCtrlEnterSendKey) {
    ASSERT_TRUE(sim_.Command(L"set ctrl_enter send"));
    const long start = sim_.LastSeq();
    ASSERT_TRUE(ClickInputBox());
    PressKeyChord({VK_CONTROL, 'A'});
    ASSERT_TRUE(PasteAndSend(L"好的，马上为您安排发货", L"ctrl+enter", 250));
    SimEvent sent;
    ASSERT_TRUE(WaitSent(L"好的，马上为您安排发货", &sent, start));
    EXPECT_EQ(sent.Field("via"), L"ctrl_enter");
    EXPECT_EQ(sent.Field("conv"), L"c1");
    const std::vector<std::string> want = {"click c1", "select_all c1", "paste c1", "sent c1"};
    EXPECT_EQ(NamesAfter(start), want);
}

// Holds the clipboard open from another thread, as another program can.
class ClipboardHolder {
public:
    ClipboardHolder() {
        thread_ = std::thread([this] {
            HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            opened_ = OpenClipboard(owner) != FALSE;
            SetEvent(ready_);
            WaitForSingleObject(release_, 10000);
            if (opened_) CloseClipboard();
            DestroyWindow(owner);
        });
        WaitForSingleObject(ready_, 5000);
    }
    ~ClipboardHolder() {
        SetEvent(release_);
        thread_.join();
        CloseHandle(ready_);
        CloseHandle(release_);
    }
    bool opened() const { return opened_; }

private:
    HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool opened_ = false;
    std::thread thread_;
};

TEST_F(WorkbenchInput, UnsetClipboardSendsNothing) {
    // Whatever was on the clipboard before must not reach the buyer.
    ASSERT_TRUE(SetClipboardText(L"上一位买家的地址：杭州市西湖区"));
    const long start = sim_.LastSeq();
    ASSERT_TRUE(ClickInputBox());
    {
        ClipboardHolder holder;
        ASSERT_TRUE(holder.opened());
        EXPECT_FALSE(PasteAndSend(L"这条回复没放上剪贴板", L"enter", 250));
    }
    std::wstring clipboard;
    ASSERT_TRUE(GetClipboardText(&clipboard));
    EXPECT_EQ(clipboard, L"上一位买家的地址：杭州市西湖区") << "the clipboard was left alone";
    ReleaseAllInputs();
    // Input events are handled in order: had the failed attempt pressed Ctrl+V or Enter, its
    // paste or send would show up before this reply's.
    const std::wstring reply = L"您好，请问还有什么可以帮您？";
    ASSERT_TRUE(Type(reply));
    SimEvent sent;
    ASSERT_TRUE(WaitSent(reply, &sent, start)) << ::testing::PrintToString(NamesAfter(start));
    const std::vector<std::string> want = {"click c1", "click c1", "paste c1", "sent c1"};
    EXPECT_EQ(NamesAfter(start), want);
    const std::vector<SimEvent> pastes = sim_.EventsAfter(start, "paste");
    ASSERT_EQ(pastes.size(), 1u);
    EXPECT_EQ(pastes[0].Field("text"), reply);
}

TEST_F(WorkbenchInput, EmptyInputBoxSendsNothing) {
    const long start = sim_.LastSeq();
    ASSERT_TRUE(ClickInputBox());
    PressKeyChord({VK_RETURN});
    ASSERT_TRUE(sim_.WaitForEvent("send_skipped", nullptr, 5000, nullptr, start));
    EXPECT_TRUE(sim_.EventsAfter(start, "sent").empty());
    EXPECT_TRUE(NudgeCursor());
}

// A program that puts its text on the clipboard without the data, to render it when asked, on a
// thread of its own: one that answers every message but holds back the data until released, or
// one that answers nothing at all until released.
class DelayedRenderer {
public:
    explicit DelayedRenderer(bool answers) {
        thread_ = std::thread([this, answers] { Run(answers); });
        ready_.Wait(10000);
    }
    ~DelayedRenderer() {
        release_.Set();
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    void Release() { release_.Set(); }
    bool placed() const { return placed_; }
    bool asked() const { return asked_.IsSet(); }
    bool WaitRendered(int ms) const { return rendered_.Wait(ms); }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<DelayedRenderer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != WM_RENDERFORMAT || self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
        self->asked_.Set();
        self->release_.Wait(60000);
        const wchar_t text[] = L"订单号 2024061812345";
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(text));
        std::memcpy(GlobalLock(memory), text, sizeof(text));
        GlobalUnlock(memory);
        if (SetClipboardData(static_cast<UINT>(wparam), memory) == nullptr) GlobalFree(memory);
        self->rendered_.Set();
        return 0;
    }
    void Run(bool answers) {
        thread_id_ = GetCurrentThreadId();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = L"LmjTestDelayedRenderer";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (window != nullptr && OpenClipboard(window)) {
            EmptyClipboard();
            SetClipboardData(CF_UNICODETEXT, nullptr);
            CloseClipboard();
            placed_ = true;
        }
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for WM_QUIT
        ready_.Set();
        if (!answers) release_.Wait(60000);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }

    std::thread thread_;
    DWORD thread_id_ = 0;
    bool placed_ = false;
    SignalEvent ready_, asked_, rendered_, release_;
};

// The merchant's clipboard holds a format its program renders only when asked, and the program
// does not hand it over: the copy gives up on it within its wait instead of holding the reply up
// (or, for a program that answers nothing, does not ask at all), and leaves the clipboard alone;
// once the program answers, the clipboard is free again and copied.
TEST(ClipboardKeeperLive, AProgramThatDoesNotRenderItsFormatHoldsNothingUp) {
    static const struct {
        const char* name;
        bool answers;  // the program answers other messages meanwhile
    } cases[] = {
        {"it holds back the data it was asked for", true},
        {"it answers nothing", false},
    };
    for (const auto& c : cases) {
        DelayedRenderer program(c.answers);
        ASSERT_TRUE(program.placed()) << c.name;
        ClipboardLimits limits;
        limits.format_wait_ms = 500;
        std::vector<std::wstring> log;
        ClipboardLog sink = [&log](const std::wstring&, const std::wstring& text) { log.push_back(text); };
        EXPECT_FALSE(ClipboardKeeper(sink, limits).Save()) << c.name;
        EXPECT_EQ(program.asked(), c.answers) << c.name;
        EXPECT_FALSE(log.empty()) << c.name;
        program.Release();
        if (c.answers) EXPECT_TRUE(program.WaitRendered(10000)) << c.name;
        // The reader asking for it lets go of the clipboard as soon as the data came.
        bool saved = false;
        for (int waited = 0; !saved && waited < 10000; waited += 50) {
            saved = ClipboardKeeper(sink, limits).Save();
            if (!saved) Sleep(50);
        }
        EXPECT_TRUE(saved) << c.name;
    }
    ASSERT_TRUE(SetClipboardText(L""));
}

}  // namespace
}  // namespace lmj
