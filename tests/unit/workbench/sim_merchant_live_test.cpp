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
        // The reaction's command has run (the merchant's click takes a moment of real input), and
        // so has the rest of the event's handling: a command is taken only after it.
        ASSERT_TRUE(sim_.WaitForEvent(
            "cmd", [](const SimEvent& e) { return e.Field("source") == L"trigger"; }, 5000, nullptr, seq));
        ASSERT_TRUE(sim_.Command(L"mark handled"));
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

// The merchant's hands are real desktop input. With the keyboard focus elsewhere (a window of
// this process in front, as the assistant's own may be) the merchant first clicks into the box;
// their keys move the system's last-input time as this other process sees it; what they type
// and paste is theirs; and none of their clicks, keys or pastes runs a reaction meant for the
// assistant's input, which the assistant's next click still does.
TEST_F(SimMerchant, TheMerchantsHandsAreRealInputThatTriggersNoReaction) {
    HWND other = CreateWindowExW(0, L"STATIC", L"别的程序", WS_POPUP | WS_VISIBLE, 1400, 100, 300, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_TRUE(other != nullptr);
    ASSERT_TRUE(ForceForeground(other));
    LASTINPUTINFO before = {sizeof(before)};
    ASSERT_TRUE(GetLastInputInfo(&before));
    while (GetTickCount() <= before.dwTime + 50) Sleep(10);  // a later input has a later time
    const long seq = sim_.LastSeq();
    ASSERT_TRUE(
        sim_.Command(L"on input_click after mark click\non paste after mark paste\non enter after mark enter\n"
                     L"merchant type 我来回复\nmerchant copy ，马上发货\nmerchant paste\nmerchant send"));
    LASTINPUTINFO after = {sizeof(after)};
    ASSERT_TRUE(GetLastInputInfo(&after));
    EXPECT_GT(after.dwTime, before.dwTime) << "the merchant's input is the desktop's input";
    DestroyWindow(other);

    std::vector<std::string> lines;
    for (const SimEvent& e : sim_.EventsAfter(seq)) {
        std::wstring line;
        if (e.name == "click") line = e.Field("target") + L" " + e.Field("origin");
        if (e.name == "paste") line = e.Field("text") + L" " + e.Field("origin");
        if (e.name == "merchant") line = e.Field("action") + L" " + e.Field("conv") + L" " + e.Field("text");
        if (e.name == "sent") line = e.Field("text") + L" " + e.Field("via") + L" " + e.Field("origin");
        if (e.name == "trigger" || e.name == "mark") line = L"!";
        if (!line.empty()) lines.push_back(e.name + " " + WideToUtf8(line));
    }
    EXPECT_EQ((std::vector<std::string>{"click input_box merchant", "merchant type c1 我来回复",
                                        "merchant copy c1 ，马上发货", "paste ，马上发货 merchant",
                                        "merchant paste c1 ，马上发货", "sent 我来回复，马上发货 merchant merchant",
                                        "merchant send c1 "}),
              lines);

    // The reactions are still armed for the assistant's own input.
    const long click = sim_.LastSeq();
    ASSERT_TRUE(Do(Act::kInputClick));
    EXPECT_TRUE(sim_.WaitForEvent(
        "mark", [](const SimEvent& e) { return e.Field("text") == L"click"; }, 5000, nullptr, click));
    ASSERT_TRUE(sim_.Command(L"on clear"));
}

// The merchant's paste takes whatever the clipboard holds at that moment: the reply the
// assistant left there, then what the merchant copied; "clipboard" tells what it holds.
TEST_F(SimMerchant, AMerchantsPasteTakesWhatTheClipboardHoldsNow) {
    ASSERT_TRUE(SetClipboardText(L"亲，在的"));  // the assistant's reply, left on the clipboard
    auto clipboard = [this] {
        const long seq = sim_.LastSeq();
        EXPECT_TRUE(sim_.Command(L"clipboard"));
        const std::vector<SimEvent> e = sim_.EventsAfter(seq, "clipboard");
        return e.empty() ? std::string("-") : WideToUtf8(e[0].Field("format") + L" " + e[0].Field("text"));
    };
    EXPECT_EQ("text 亲，在的", clipboard());
    ASSERT_TRUE(sim_.Command(L"merchant paste\nmerchant copy 我自己的话\nmerchant paste"));
    EXPECT_EQ("text 我自己的话", clipboard());
    EXPECT_EQ((std::map<std::wstring, Input>{{L"c1", {L"亲，在的我自己的话", L"merchant", L"1"}}}), Inputs());
    const long seq = sim_.LastSeq();
    ASSERT_TRUE(sim_.Command(L"merchant clear"));
    const std::vector<SimEvent> cleared = sim_.EventsAfter(seq, "merchant");
    ASSERT_EQ(1u, cleared.size());
    EXPECT_EQ(L"亲，在的我自己的话", cleared[0].Field("text"));
    EXPECT_TRUE(Inputs().empty());

    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ("none ", clipboard());
}

// The send key is a setting of the workbench: with Enter, Ctrl+Enter makes a new line; with
// Ctrl+Enter, a plain Enter does. The "enter" reaction waits for the key that sends, and the
// merchant's send key follows the setting.
TEST_F(SimMerchant, TheSendKeySettingDecidesWhatEnterAndCtrlEnterDo) {
    struct Case {
        const wchar_t* send_key;
        std::vector<uint16_t> chord;
        const char* outcome;  // "sent <via>" or "newline <key>"
    };
    const Case cases[] = {
        {L"enter", {VK_RETURN}, "sent enter"},
        {L"enter", {VK_CONTROL, VK_RETURN}, "newline ctrl_enter"},
        {L"ctrl_enter", {VK_RETURN}, "newline enter"},
        {L"ctrl_enter", {VK_CONTROL, VK_RETURN}, "sent ctrl_enter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.send_key) + " " + c.outcome);
        ASSERT_TRUE(sim_.Command(L"set send_key " + std::wstring(c.send_key) + L"\nmerchant clear"));
        ASSERT_TRUE(Do(Act::kInputClick));
        ASSERT_TRUE(Do(Act::kPaste, L"第一行"));
        ASSERT_TRUE(sim_.Command(L"on enter after mark enter"));
        const long seq = sim_.LastSeq();
        PressKeyChord(c.chord);
        bool acted = false;
        for (int waited = 0; !acted && waited < 5000; waited += 20) {
            for (const SimEvent& e : sim_.EventsAfter(seq)) acted = acted || e.name == "sent" || e.name == "newline";
            if (!acted) Sleep(20);
        }
        ASSERT_TRUE(acted);
        ASSERT_TRUE(sim_.Command(L"mark end"));  // the key's handling, reactions included, is logged before it
        std::vector<std::string> got;
        for (const SimEvent& e : sim_.EventsAfter(seq)) {
            if (e.name == "sent") got.push_back("sent " + WideToUtf8(e.Field("via")));
            if (e.name == "newline") got.push_back("newline " + WideToUtf8(e.Field("key")));
            if (e.name == "send_skipped" || (e.name == "mark" && e.Field("text") == L"enter")) got.push_back(e.name);
        }
        const bool sends = std::string(c.outcome).compare(0, 4, "sent") == 0;
        std::vector<std::string> want = {c.outcome};
        if (sends) want.push_back("mark");
        EXPECT_EQ(want, got);
        ASSERT_TRUE(sim_.Command(L"on clear"));
        if (!sends) {
            EXPECT_EQ(L"第一行\n", Inputs()[L"c1"].text);
        }
    }
    // The merchant's send key under each setting.
    for (const wchar_t* key : {L"enter", L"ctrl_enter"}) {
        const long seq = sim_.LastSeq();
        ASSERT_TRUE(sim_.Command(L"set send_key " + std::wstring(key) +
                                 L"\nmerchant clear\nmerchant type 好的\nmerchant send"));
        const std::vector<SimEvent> sent = sim_.EventsAfter(seq, "sent");
        ASSERT_EQ(1u, sent.size()) << WideToUtf8(key);
        EXPECT_EQ(L"好的", sent[0].Field("text"));
        EXPECT_EQ(L"merchant", sent[0].Field("via"));
        EXPECT_TRUE(sim_.EventsAfter(seq, "newline").empty());
    }
}

// A slow typist: the keys land wherever the keyboard focus is as each one comes, so when the
// conversation changes mid-typing (here by a command, as the assistant's click would) the rest
// goes into the other conversation's box; the "merchant" event comes once the typing is done.
TEST_F(SimMerchant, ASlowTypistsKeysFollowTheOpenConversation) {
    const std::wstring text = L"这个颜色有货吗请问";
    long seq = sim_.LastSeq();
    ASSERT_TRUE(sim_.Command(L"merchant type --ms 300 " + text + L"\nopen c2"));
    SimEvent done;
    ASSERT_TRUE(sim_.WaitForEvent("merchant", nullptr, 10000, &done, seq));
    EXPECT_EQ(L"c1", done.Field("conv"));
    EXPECT_EQ(L"c2", done.Field("last_conv"));
    EXPECT_EQ(text, done.Field("text"));
    std::map<std::wstring, Input> boxes = Inputs();
    EXPECT_FALSE(boxes[L"c1"].text.empty());
    EXPECT_FALSE(boxes[L"c2"].text.empty());
    EXPECT_EQ(text, boxes[L"c1"].text + boxes[L"c2"].text);
    EXPECT_EQ(L"merchant", boxes[L"c2"].origin);
    EXPECT_FALSE(sim_.Command(L"merchant type --ms x 字"));
}

}  // namespace
}  // namespace lmj
