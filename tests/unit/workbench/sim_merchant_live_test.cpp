// The merchant as a second actor in the simulator, driven by commands while the real mouse,
// keyboard and clipboard play the assistant: reactions to the assistant's input events run
// before or after the simulator acts on them, each send says whose text it carried, and each
// conversation keeps its unsent text.
#include <algorithm>
#include <map>

#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using sim::SimEvent;

// One input box as the "inputs" dump tells it.
struct Input {
    std::wstring text, origin, open;
    bool operator==(const Input& o) const { return text == o.text && origin == o.origin && open == o.open; }
};

void PrintTo(const Input& i, std::ostream* os) {
    *os << WideToUtf8(i.text) << "/" << WideToUtf8(i.origin) << "/" << WideToUtf8(i.open);
}

class SimMerchant : public WorkbenchSimInputTest {
protected:
    // The assistant's actions, each waited for until the simulator has logged it.
    enum class Act { kInputClick, kSelectAll, kPaste, kEnter, kPopupClick, kRowClick, kListClick };

    bool Do(Act act, const std::wstring& text = L"") {
        const long seq = sim_.LastSeq();
        std::vector<std::string> logged = {"click"};
        switch (act) {
            case Act::kInputClick:
                // Every other click 60 px to the right (still right of the text): two clicks
                // at one place in quick succession are a double click, which selects a word.
                if (!LeftClickAt(sim::kInputPointX + 60 * (input_clicks_++ % 2), sim::kInputPointY)) return false;
                break;
            case Act::kSelectAll:
                PressKeyChord({VK_CONTROL, 'A'});
                logged = {"select_all"};
                break;
            case Act::kPaste:
                if (!SetClipboardText(text)) return false;
                PressKeyChord({VK_CONTROL, 'V'});
                logged = {"paste"};
                break;
            case Act::kEnter:
                PressKeyChord({VK_RETURN});
                logged = {"sent", "send_skipped"};
                break;
            case Act::kPopupClick:
                if (!LeftClickAt(1772, 930)) return false;
                break;
            case Act::kRowClick:
                if (!LeftClickAt(sim::kPendingTextX + 20, sim::kPendingRowY + 12)) return false;
                break;
            case Act::kListClick:  // c3's row
                if (!LeftClickAt(300, sim::kListTop + 2 * sim::kRowHeight + sim::kRowHeight / 2)) return false;
                break;
        }
        const ULONGLONG deadline = GetTickCount64() + 5000;
        while (GetTickCount64() < deadline) {
            for (const SimEvent& e : sim_.EventsAfter(seq)) {
                if (std::find(logged.begin(), logged.end(), e.name) != logged.end()) return true;
            }
            Sleep(20);
        }
        return false;
    }

    // "name conv" (or "name text" for marks) of the events after seq whose names are listed.
    std::vector<std::string> Lines(long seq, const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const SimEvent& e : sim_.EventsAfter(seq)) {
            if (std::find(names.begin(), names.end(), e.name) == names.end()) continue;
            std::wstring detail = e.name == "mark" ? e.Field("text") : e.Field("conv");
            if (e.name == "trigger") detail = e.Field("event") + L" " + e.Field("when");
            out.push_back(e.name + (detail.empty() ? "" : " " + WideToUtf8(detail)));
        }
        return out;
    }

    // What the input boxes hold, from a fresh "inputs" dump.
    std::map<std::wstring, Input> Inputs() {
        const long seq = sim_.LastSeq();
        EXPECT_TRUE(sim_.Command(L"inputs"));
        std::map<std::wstring, Input> out;
        for (const SimEvent& e : sim_.EventsAfter(seq, "input")) {
            out[e.Field("conv")] = Input{e.Field("text"), e.Field("origin"), e.Field("open")};
        }
        return out;
    }

    int input_clicks_ = 0;

    std::wstring EditText() {
        HWND edit = FindWindowExW(sim_.MainWindow(), nullptr, L"Edit", nullptr);
        wchar_t buf[512] = {};
        DWORD_PTR got = 0;  // WM_GETTEXT: GetWindowText does not ask another process's edit control
        SendMessageTimeoutW(edit, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &got);
        return buf;
    }
};

// Each input event with a reaction before and after it: the trigger and its command come
// before the simulator's own line for the event, or right after it.
TEST_F(SimMerchant, ReactionsRunBeforeOrAfterTheSimulatorActsOnEachEvent) {
    struct Case {
        const wchar_t* event;
        const wchar_t* setup;  // commands
        std::vector<Act> before_act;
        Act act;
        std::string own;  // the simulator's own line for the event
    };
    const Case cases[] = {
        {L"input_click", L"open c1", {}, Act::kInputClick, "click c1"},
        {L"paste", L"open c1", {Act::kInputClick}, Act::kPaste, "paste c1"},
        {L"enter", L"open c1", {Act::kInputClick, Act::kPaste}, Act::kEnter, "sent c1"},
        {L"popup_click", L"popup c2 在吗", {}, Act::kPopupClick, "opened c2"},
        {L"row_click", L"pending add c4 配方", {}, Act::kRowClick, "opened c4"},
        {L"list_click", L"open c1", {}, Act::kListClick, "opened c3"},
    };
    for (const Case& c : cases) {
        for (const std::wstring when : {L"before", L"after"}) {
            const std::string name = WideToUtf8(c.event) + " " + WideToUtf8(when);
            SCOPED_TRACE(name);
            ASSERT_TRUE(sim_.Command(c.setup));
            for (Act a : c.before_act) ASSERT_TRUE(Do(a, L"亲，在的"));
            ASSERT_TRUE(sim_.Command(L"on " + std::wstring(c.event) + L" " + when + L" mark " + c.event));
            const long seq = sim_.LastSeq();
            ASSERT_TRUE(Do(c.act, L"亲，在的"));
            ASSERT_TRUE(sim_.WaitForEvent("mark", nullptr, 5000, nullptr, seq));
            const std::vector<std::string> reaction = {"trigger " + name, "mark " + WideToUtf8(c.event)};
            std::vector<std::string> want = {c.own};
            want.insert(when == L"before" ? want.begin() : want.end(), reaction.begin(), reaction.end());
            const std::string own_name = c.own.substr(0, c.own.find(' '));
            EXPECT_EQ(want, Lines(seq, {"trigger", "mark", own_name}));
        }
    }
}

// Several reactions for one event run in the order armed, each once; a delayed one runs that
// long after the event; "on clear" drops what is armed and what waits for its time.
TEST_F(SimMerchant, ReactionsRunInTheOrderArmedOnceAndLaterWithADelay) {
    ASSERT_TRUE(sim_.Command(L"on paste after mark one\non paste +300 mark late\non paste after mark two\n"
                             L"on paste before mark zero\non enter after mark never"));
    ASSERT_TRUE(Do(Act::kInputClick));
    long seq = sim_.LastSeq();
    ASSERT_TRUE(Do(Act::kPaste, L"第一次"));
    SimEvent late;
    ASSERT_TRUE(sim_.WaitForEvent("mark", [](const SimEvent& e) { return e.Field("text") == L"late"; }, 5000, &late));
    EXPECT_EQ((std::vector<std::string>{"mark zero", "paste c1", "mark one", "mark two", "mark late"}),
              Lines(seq, {"mark", "paste"}));
    const std::vector<SimEvent> paste = sim_.EventsAfter(seq, "paste");
    ASSERT_EQ(1u, paste.size());
    EXPECT_GE(late.ms - paste[0].ms, 300);
    const std::vector<SimEvent> triggers = sim_.EventsAfter(seq, "trigger");
    ASSERT_EQ(4u, triggers.size());
    EXPECT_EQ(L"+300", triggers[3].Field("when"));
    EXPECT_EQ(L"mark late", triggers[3].Field("command"));

    // Once each: the next paste triggers nothing. "on clear" drops the Enter reaction.
    seq = sim_.LastSeq();
    ASSERT_TRUE(Do(Act::kPaste, L"第二次"));
    ASSERT_TRUE(sim_.Command(L"on clear\non enter +100 mark dropped\non clear"));
    ASSERT_TRUE(Do(Act::kEnter));
    Sleep(300);
    EXPECT_EQ((std::vector<std::string>{"paste c1", "sent c1"}), Lines(seq, {"mark", "paste", "sent", "trigger"}));

    // A trigger from outside runs its command at once.
    seq = sim_.LastSeq();
    ASSERT_TRUE(sim_.Command(L"fire capture_popup mark outside"));
    EXPECT_EQ((std::vector<std::string>{"trigger capture_popup fire", "mark outside"}), Lines(seq, {"trigger", "mark"}));
    EXPECT_FALSE(sim_.Command(L"on paste before nosuchcommand"));
    EXPECT_FALSE(sim_.Command(L"on scroll before mark x"));
}

// A reaction before an event changes what the simulator then acts on: the paste, the Enter
// and the clicks land in whatever the merchant's action left on screen.
TEST_F(SimMerchant, AReactionBeforeAnEventChangesWhatItActsOn) {
    struct Case {
        const char* name;
        const wchar_t* setup;
        std::vector<Act> steps;
        const wchar_t* reaction;
        Act act;
        std::vector<std::string> want;  // opened / paste / sent / send_skipped lines after the act
        const wchar_t* kept_in_c1;      // what c1's box still holds afterwards, when not null
    };
    const Case cases[] = {
        {"the paste lands in the conversation the merchant opened", L"open c1", {Act::kInputClick},
         L"on paste before merchant open c3", Act::kPaste, {"opened c3", "paste c3"}, nullptr},
        {"Enter reaches the other, empty box; the reply stays in the first", L"open c1",
         {Act::kInputClick, Act::kPaste}, L"on enter before merchant open c2", Act::kEnter,
         {"opened c2", "send_skipped c2"}, L"给c1的回复"},
        {"the popup click opens the buyer the popup now shows", L"popup c2 这个有白色的吗", {},
         L"on popup_click before popup c4 尺寸多大", Act::kPopupClick, {"opened c4"}, nullptr},
        {"a popup taken away before the click opens nothing", L"popup c2 这个有白色的吗", {},
         L"on popup_click before popup close", Act::kPopupClick, {}, nullptr},
        {"the row click hits the row now at that place", L"pending add c2 配方\npending add c4 在吗", {},
         L"on row_click before pending move c4 0", Act::kRowClick, {"opened c4"}, nullptr},
        {"the merchant switches right after the click into the box", L"open c1", {},
         L"on input_click after merchant open c4", Act::kInputClick, {"opened c4"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_.Command(L"reset default"));
        ASSERT_TRUE(sim_.Command(c.setup));
        for (Act a : c.steps) ASSERT_TRUE(Do(a, L"给c1的回复"));
        ASSERT_TRUE(sim_.Command(c.reaction));
        const long seq = sim_.LastSeq();
        ASSERT_TRUE(Do(c.act, L"给c1的回复"));
        ASSERT_TRUE(sim_.WaitForEvent("trigger", nullptr, 5000, nullptr, seq));
        EXPECT_EQ(c.want, Lines(seq, {"opened", "paste", "sent", "send_skipped"}));
        if (c.kept_in_c1) {
            EXPECT_EQ(c.kept_in_c1, Inputs()[L"c1"].text);
        }
    }
}

// Whose text a send carries: the merchant's, the assistant's, both, or the assistant's again
// after a select-all plus paste replaced the merchant's words.
TEST_F(SimMerchant, EachSendSaysWhoseTextItCarried) {
    struct Case {
        const char* name;
        const wchar_t* conv;
        std::vector<std::pair<Act, std::wstring>> assistant_before;  // before the merchant types
        const wchar_t* merchant;                                     // "merchant ..." commands
        std::vector<std::pair<Act, std::wstring>> assistant;         // after
        const wchar_t* text;
        const wchar_t* origin;
        const wchar_t* via;
    };
    const Case cases[] = {
        {"typed by the merchant", L"c1", {}, L"merchant type 我自己回复\nmerchant send", {}, L"我自己回复", L"merchant",
         L"merchant"},
        {"pasted by the assistant", L"c2", {}, L"mark -",
         {{Act::kInputClick, L""}, {Act::kPaste, L"亲，在的"}, {Act::kEnter, L""}}, L"亲，在的", L"assistant", L"enter"},
        {"the merchant's half line and the reply", L"c3", {}, L"merchant type 我想说",
         {{Act::kInputClick, L""}, {Act::kPaste, L"亲，在的"}, {Act::kEnter, L""}}, L"我想说亲，在的", L"mixed", L"enter"},
        {"the merchant typing after the paste", L"c4", {{Act::kInputClick, L""}, {Act::kPaste, L"亲，在的"}},
         L"merchant type 呢\nmerchant send", {}, L"亲，在的呢", L"mixed", L"merchant"},
        {"select-all and paste replace the merchant's words", L"c1", {}, L"merchant type 草稿",
         {{Act::kInputClick, L""}, {Act::kSelectAll, L""}, {Act::kPaste, L"亲，在的"}, {Act::kEnter, L""}}, L"亲，在的",
         L"assistant", L"enter"},
        {"the merchant's cleared words are gone", L"c2", {}, L"merchant type 草稿\nmerchant clear",
         {{Act::kInputClick, L""}, {Act::kPaste, L"亲，在的"}, {Act::kEnter, L""}}, L"亲，在的", L"assistant", L"enter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_.Command(L"open " + std::wstring(c.conv) + L"\nmerchant clear"));
        const long seq = sim_.LastSeq();
        for (const auto& step : c.assistant_before) ASSERT_TRUE(Do(step.first, step.second));
        ASSERT_TRUE(sim_.Command(c.merchant));
        for (const auto& step : c.assistant) ASSERT_TRUE(Do(step.first, step.second));
        SimEvent sent;
        ASSERT_TRUE(sim_.WaitForEvent("sent", nullptr, 5000, &sent, seq));
        EXPECT_EQ(c.conv, sent.Field("conv"));
        EXPECT_EQ(c.text, sent.Field("text"));
        EXPECT_EQ(c.origin, sent.Field("origin"));
        EXPECT_EQ(c.via, sent.Field("via"));
    }
}

// Each conversation keeps its unsent text, and who typed it, while another is open; back in
// it, the box shows the text again and typing goes on at its end.
TEST_F(SimMerchant, EachConversationKeepsItsUnsentText) {
    ASSERT_TRUE(sim_.Command(L"merchant open c2\nmerchant type c2还没发完\nmerchant open c3"));
    ASSERT_TRUE(Do(Act::kInputClick));
    ASSERT_TRUE(Do(Act::kPaste, L"给c3的回复"));
    EXPECT_EQ((std::map<std::wstring, Input>{{L"c2", {L"c2还没发完", L"merchant", L"0"}},
                                             {L"c3", {L"给c3的回复", L"assistant", L"1"}}}),
              Inputs());

    const long seq = sim_.LastSeq();
    ASSERT_TRUE(sim_.Command(L"merchant open c2"));
    EXPECT_EQ(L"c2还没发完", EditText());
    ASSERT_TRUE(sim_.Command(L"merchant type ，再补一句"));
    EXPECT_EQ((std::map<std::wstring, Input>{{L"c2", {L"c2还没发完，再补一句", L"merchant", L"1"}},
                                             {L"c3", {L"给c3的回复", L"assistant", L"0"}}}),
              Inputs());
    EXPECT_EQ((std::vector<std::string>{"opened c2"}), Lines(seq, {"opened", "sent"}));
    SimEvent opened;
    ASSERT_TRUE(sim_.WaitForEvent("opened", nullptr, 0, &opened, seq));
    EXPECT_EQ(L"merchant", opened.Field("trigger"));
}

}  // namespace
}  // namespace lmj
