// The workbench simulator: state, commands, event log and drawing of one full-screen window
// that looks to the assistant like the marketplace's chat workbench.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/workbench_sim_protocol.h"
#include "workbench_sim/input_origins.h"

namespace lmj {
namespace sim {

struct Message {
    int side = 0;        // 0 buyer, 1 seller, 2 centred note (times, "以下为新消息", ...), 3 product card
    std::wstring text;   // a card's title
    std::wstring price;  // a card's price, without "¥"
    int card_side = 0;   // a card's side: 0 buyer (left), 1 seller (right)
};

struct Conversation {
    std::wstring id;
    std::wstring nickname;
    std::wstring shop;
    int buyer_pattern = 0;
    int shop_pattern = 0;
    std::vector<Message> messages;
    std::wstring draft;      // what the input box held when another conversation was opened
    std::wstring draft_who;  // who put each character of the draft there (InputOrigins)
    int unread = 0;
};

// A further top-level window of the simulator's process (notices, popups, dialogs). Its
// behaviour on a click is whatever the command that made it put into on_click.
struct ExtraWindow {
    std::wstring name;
    std::wstring class_name;
    std::wstring body;  // text drawn inside; the title when empty
    HWND hwnd = nullptr;
    std::function<void(int x, int y)> on_click;                        // client coordinates
    std::function<void(HDC dc, HWND hwnd, const RECT& client)> paint;  // its own look; else the body text
};

constexpr const wchar_t* kPopupName = L"popup";  // the message popup among the further windows

constexpr UINT_PTR kScheduleTimer = 1;
constexpr UINT_PTR kTickTimer = 2;    // countdowns: checked 4 times a second, drawn once a second
constexpr UINT_PTR kSwitchTimer = 3;  // the late redraw after a conversation switch
constexpr UINT_PTR kInboxTimer = 4;   // polls the --inbox file
constexpr UINT_PTR kTypingTimer = 5;  // the merchant's next key when typing slowly

using Fields = std::vector<std::pair<std::string, std::wstring>>;

// Append-only UTF-8 event log (format in workbench_sim_protocol.h), readable while written.
// With append, an existing log is continued: sequence numbers go on from its last event, and
// run() tells how many simulators wrote to it before (their "ready" events) plus one.
class EventLog {
public:
    ~EventLog();
    bool Open(const std::wstring& path, bool append);
    void Write(const std::string& name, const Fields& fields);
    int run() const { return run_; }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    long seq_ = 0;
    int run_ = 1;
    ULONGLONG start_ = 0;
};

// Commands appended to a UTF-8 file by a host-side test script, one per line. Lines present
// when the simulator starts are skipped; a line is taken once it ends in a line break.
class Inbox {
public:
    bool Open(const std::wstring& path);
    bool active() const { return !path_.empty(); }
    std::vector<std::wstring> TakeLines();

private:
    std::wstring path_;
    unsigned long long offset_ = 0;
    std::string partial_;
};

class SimApp {
public:
    using Handler = bool (SimApp::*)(const std::wstring& args, std::wstring* error);

    SimApp(HINSTANCE instance, EventLog* log);
    ~SimApp();

    bool CreateMainWindow(const std::wstring& title);
    HWND main() const { return main_; }

    // One command line (see README.md); false with a reason for an unknown or malformed one.
    // source names where it came from in its "cmd" event: "control" (WM_COPYDATA), "inbox",
    // "script", "after" or "trigger" (a reaction or "fire").
    bool RunCommand(const std::wstring& line, std::wstring* error, const wchar_t* source);
    // Several lines separated by line breaks; empty lines and "#" comments are skipped.
    bool RunScript(const std::wstring& text, const wchar_t* source);
    void LoadDefaultScenario();

    // Window procedures forward here.
    LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT ExtraProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    // commands (commands.cpp)
    bool CmdBuyer(const std::wstring& args, std::wstring* error);
    bool CmdSeller(const std::wstring& args, std::wstring* error);
    bool CmdNote(const std::wstring& args, std::wstring* error);
    bool CmdOpen(const std::wstring& args, std::wstring* error);
    bool CmdConv(const std::wstring& args, std::wstring* error);
    bool CmdLookalike(const std::wstring& args, std::wstring* error);
    bool CmdClear(const std::wstring& args, std::wstring* error);
    bool CmdReset(const std::wstring& args, std::wstring* error);
    bool CmdSet(const std::wstring& args, std::wstring* error);
    bool CmdWindow(const std::wstring& args, std::wstring* error);
    bool CmdClose(const std::wstring& args, std::wstring* error);
    bool CmdShow(const std::wstring& args, std::wstring* error);
    bool CmdHide(const std::wstring& args, std::wstring* error);
    bool CmdMinimize(const std::wstring& args, std::wstring* error);
    bool CmdRestore(const std::wstring& args, std::wstring* error);
    bool CmdMove(const std::wstring& args, std::wstring* error);
    bool CmdRetitle(const std::wstring& args, std::wstring* error);
    bool CmdMark(const std::wstring& args, std::wstring* error);
    bool CmdAfter(const std::wstring& args, std::wstring* error);
    bool CmdQuit(const std::wstring& args, std::wstring* error);
    bool CmdCard(const std::wstring& args, std::wstring* error);
    bool CmdRobot(const std::wstring& args, std::wstring* error);
    static const std::map<std::wstring, Handler>& CommandTable();

    // ---- the merchant as a second actor and the reactions to the assistant's input
    // (merchant.cpp): the merchant opens, types, sends, clears, copies and pastes; a reaction
    // runs a command when the next input event of a kind arrives, before or after the
    // simulator acts on it or a time after it.
    bool CmdMerchant(const std::wstring& args, std::wstring* error);
    bool CmdInputs(const std::wstring& args, std::wstring* error);
    bool CmdOn(const std::wstring& args, std::wstring* error);
    bool CmdFire(const std::wstring& args, std::wstring* error);
    bool CmdClipboard(const std::wstring& args, std::wstring* error);
    // One thing the merchant does; done one after another, each logged as a "merchant" event
    // once it is done.
    struct MerchantAction {
        std::wstring action;  // open, click, type, send, clear, copy, paste
        std::wstring conv;    // open: the conversation
        std::wstring text;    // type, copy: the text
        int ms = 0;           // type: between two characters (0: all at once)
    };
    std::deque<MerchantAction> merchant_queue_;
    bool merchant_busy_ = false;  // an action is under way (a slow typing among them)
    MerchantAction typing_;       // the slow typing under way
    size_t typing_next_ = 0;      // its next character
    std::wstring typing_conv_;    // the conversation open when it began
    // Runs the queued actions until one types slowly (it goes on from kTypingTimer) or none is left.
    void RunMerchantQueue();
    // Does an action at once (all but a slow typing); the fields of its "merchant" event.
    Fields DoMerchantAction(const MerchantAction& a);
    void TypeNextCharacter();  // kTypingTimer
    void ResetMerchant();

    // ---- the merchant's hands as real input (merchant_input.cpp): their keys and clicks go
    // into the desktop through SendInput, tagged (kMerchantInputTag), and reach the simulator
    // as any input does; the tag tells them from the assistant's.
public:
    // Every message the message loops take from the queue, before it is dispatched, and after.
    void OnRetrieved(const MSG& msg);
    void AfterDispatch() { input_merchant_ = false; }

private:
    // The input message being handled (and what it causes) is the merchant's.
    bool input_merchant_ = false;
    bool last_key_merchant_ = false;  // of the last key event: the characters it makes follow it
    WPARAM last_key_vk_ = 0;
    // "merchant" or "assistant": whose input is being handled.
    std::wstring InputOrigin() const;
    // The batch of injected input the simulator waits for, and whether its last event arrived.
    unsigned input_batch_ = 0;
    bool batch_done_ = false;
    int merchant_clicks_ = 0;  // alternates the place of the clicks into the box
    std::wstring last_paste_;  // what the last paste put into the box
    // Injects the events, tagged as the merchant's, and, when they come to this thread,
    // handles the input queue until the last of them was handled (at most 3 s).
    void Inject(std::vector<INPUT> inputs, bool to_this_thread);
    // Handles input messages (and the characters they make) until done() or the time is up.
    void PumpInputUntil(const std::function<bool()>& done, DWORD max_ms);
    // Waits (handling input) until no mouse button or modifier key is held and no window
    // holds the mouse: the merchant's hand does not act in the middle of the assistant's click
    // or key chord. At most 1.5 s.
    void WaitHandsFree();
    void ClickAt(int x, int y);
    void ClickIntoInputBox();
    // Keys go to the input box: when the keyboard focus is not there, the merchant clicks into it.
    void BringKeysToInputBox();
    void PressKeys(const std::vector<WORD>& chord);
    // Unicode key events for the characters, to wherever the keyboard focus is.
    void TypeCharacters(const std::wstring& text);
    bool KeysComeHere() const;
    struct Reaction {
        std::wstring event;  // input_click, paste, enter, popup_click, row_click, list_click
        std::wstring when;   // "before", "after" or "+<ms>"
        int delay_ms = -1;   // for "+<ms>"
        std::wstring command;
    };
    std::vector<Reaction> reactions_;  // armed, in the order armed
    // One of the assistant's input events arrived: the reactions armed for it run around act(),
    // the simulator's own handling of it, each once.
    void OnInputEvent(const wchar_t* event, const std::function<void()>& act);
    // Logs the "trigger" event and runs the command.
    bool RunTriggered(const std::wstring& event, const std::wstring& when, const std::wstring& command,
                      std::wstring* error);
    void ClearReactions();

    // state changes shared by commands and input
    Conversation* Find(const std::wstring& id);
    Conversation* Open();
    bool AddMessage(const std::wstring& args, int side, std::wstring* error);
    // By value, as are the other conversation ids below that change the lists they come from:
    // callers pass ids that live in those lists (a pending row's, the popup's), and a reference
    // would name another conversation once its row is erased.
    void OpenConversation(std::wstring id, const std::wstring& trigger);
    void SendFromInput(const std::wstring& via);
    void Quit(const std::wstring& reason);
    HWND WindowByName(const std::wstring& name, std::wstring* error);
    void Redraw();
    void RedrawBox(const Box& box);
    bool SettingOn(const std::wstring& key) const;
    bool SettingIs(const std::wstring& key, const std::wstring& value) const;
    int SettingInt(const std::wstring& key) const;

    // A conversation switch may be drawn late (switch_delay): until then the chat column shows
    // the conversation drawn before (or, with switch_two_step, the new header over an empty
    // chat). Displayed() is what the header and the chat column show.
    const Conversation* Displayed();
    void FinishSwitch();
    std::wstring shown_id_;
    bool shown_partial_ = false;

    // input box
    std::wstring InputText() const;
    void OnPaste(HWND edit);
    // Who put each character of the open conversation's input box there, kept in step with
    // the box: every change that reaches the edit control is the assistant's (real input),
    // except those the merchant's input makes.
    InputOrigins origins_;
    bool setting_input_ = false;  // the simulator itself sets the box's text (origins given)
    // The edit control's own handling of a message, with its change of the text attributed.
    LRESULT CallEditBase(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void SetInputText(const std::wstring& text, const std::wstring& who);
    // Attributes a change that did not pass CallEditBase to the assistant.
    void SyncOrigins();

    // drawing (render.cpp)
    void Paint(HDC dc);
    void PaintLeftPanel(HDC dc);
    void PaintChatColumn(HDC dc);
    void PaintBubbles(HDC dc, const Conversation& conv);
    void PaintCard(HDC dc, const Message& card, int top);
    int ChatFontPx() const;
    int ChatLineHeight() const;
    uint32_t ChatTextColour() const;
    void PaintRightPanel(HDC dc);
    void PaintExtra(HDC dc, const ExtraWindow& w, const RECT& client);
    void CreateFonts();
    HFONT Font(int px, bool bold = false);

    // mouse
    void OnMainClick(int x, int y);
    // The conversation row at a point of the main window, or -1.
    int ListRowAt(int x, int y) const;
    void ClickListRow(int x, int y);

public:
    // timers and the inbox (main.cpp, signs.cpp)
    void OnTimer(UINT_PTR id);
    void SetInbox(Inbox* inbox);

private:
    Inbox* inbox_ = nullptr;

    HINSTANCE instance_;
    EventLog* log_;
    HWND main_ = nullptr;
    HWND edit_ = nullptr;
    WNDPROC edit_base_proc_ = nullptr;
    bool right_button_down_ = false;
    std::wstring font_face_;
    std::map<std::pair<int, bool>, HFONT> fonts_;

    std::vector<Conversation> conversations_;
    std::wstring open_id_;
    std::map<std::wstring, int> shop_patterns_;
    std::map<std::wstring, std::wstring> settings_;
    std::vector<std::unique_ptr<ExtraWindow>> extras_;
    std::map<std::wstring, bool> extra_classes_;  // registered window classes
    int retired_windows_ = 0;                     // further windows closed after their click

    // Commands waiting for their time, in (due tick, order given) order, so that commands due
    // at the same moment run in the order they were scheduled: from "after" (event empty), or
    // reactions armed with a delay (event and when name the trigger).
    struct Scheduled {
        std::wstring command;
        std::wstring event;
        std::wstring when;
    };
    std::map<std::pair<ULONGLONG, long>, Scheduled> scheduled_;
    long schedule_seq_ = 0;
    void ArmScheduleTimer();
    void RunDueCommands();
    bool quitting_ = false;

    // ---- notifications and dialogs (notify_features.cpp; their drawing at the end of
    // render.cpp): the message popup, notice windows, red unread badges, the "待回复" pending
    // list, the logged-out dialog and the service-attitude prompt.
    bool CmdPopup(const std::wstring& args, std::wstring* error);
    bool CmdNotice(const std::wstring& args, std::wstring* error);
    bool CmdBadge(const std::wstring& args, std::wstring* error);
    bool CmdPending(const std::wstring& args, std::wstring* error);
    bool CmdRelogin(const std::wstring& args, std::wstring* error);
    bool CmdPrompt(const std::wstring& args, std::wstring* error);
    // Shows the prompt for that conversation, placed as the mode says; logs prompt_shown.
    void ShowPrompt(const std::wstring& conv, const std::wstring& text, const std::wstring& by);
    // A further window made through CmdWindow, or null (with the reason in error).
    ExtraWindow* MakeExtra(const std::wstring& name, const std::wstring& cls, int x, int y, int w, int h,
                           const std::wstring& title, std::wstring* error);
    ExtraWindow* FindExtra(const std::wstring& name);
    void CloseExtra(const std::wstring& name);
    void RetireExtra(const std::wstring& name);
    // The pending row shown at a point of the main window, or -1.
    int PendingRowAt(int x, int y) const;
    void ClickPendingRow(int x, int y);
    // Before a send: true when the service prompt stops it (the text stays in the input box).
    bool PromptStopsSend(const Conversation& conv, const std::wstring& text);
    void AfterSend(const Conversation& conv);
    void AfterOpen(std::wstring id);
    void ResetFeatures();
    void OnPopupClick(int x, int y);
    void OnReloginClick(int x, int y);
    void OnPromptClick(int x, int y);
    void ShowReloginDialog();
    void PaintFeatures(HDC dc);  // badges and the pending list on the main window
    void PaintPopup(HDC dc, HWND hwnd, const RECT& client);
    void PaintReloginDialog(HDC dc, HWND hwnd, const RECT& client);
    void PaintPrompt(HDC dc, HWND hwnd, const RECT& client);

    // ---- the workbench's own signs of a new message (signs.cpp): when a buyer writes in a
    // conversation that is not open, the popup, a pending row and a badge appear by themselves
    // (setting auto_signs); countdowns on the popup and the pending rows tick down.
    bool CmdCountdown(const std::wstring& args, std::wstring* error);
    void RaiseSigns(Conversation& conv, const std::wstring& text);
    // Shows the popup (made once, then redrawn) for that conversation and message.
    void ShowPopup(const std::wstring& conv, const std::wstring& text, ULONGLONG deadline, int count);
    void UpsertPendingRow(const std::wstring& conv, const std::wstring& text, ULONGLONG deadline);
    void RemovePendingRow(std::wstring conv, const std::wstring& by);
    // Moves a row (to is clamped to the last place); logs pending_moved.
    void MovePendingRow(size_t from, size_t to, const std::wstring& by);
    void ClearBadge(std::wstring conv, const std::wstring& by);
    void TickCountdowns();
    int TotalUnread() const;
    // Seconds left on a countdown (rounded up), or -1 when there is none or it ran out.
    static int SecondsLeft(ULONGLONG deadline);
    // The text as drawn in max_w pixels: cut with "…" when it does not fit.
    std::wstring FitText(HFONT font, const std::wstring& text, int max_w);
    // A pending row as drawn: its text cut to the panel, then its countdown.
    std::wstring PendingRowText(size_t row);

    struct PendingRow {
        std::wstring conv;
        std::wstring text;
        ULONGLONG deadline = 0;  // tick count when its countdown ends; 0: none
        std::wstring visible;    // the text as last drawn (cut to the panel)
    };
    std::wstring popup_conv_;
    std::vector<std::wstring> popup_lines_;
    std::wstring popup_preview_;    // the preview line before it was cut to the popup
    ULONGLONG popup_deadline_ = 0;  // tick count when the popup's countdown ends; 0: none
    // Countdowns as last drawn, to redraw only when one changed.
    std::map<std::wstring, int> shown_seconds_;  // by conversation
    int popup_shown_seconds_ = -2;
    std::map<std::wstring, std::wstring> notice_convs_;  // notice window name -> conversation
    std::set<std::wstring> badges_;
    std::vector<PendingRow> pending_;
    std::wstring relogin_mode_;  // "hide", "sticky" or "reappear"
    int relogin_reappear_ms_ = 0;
    std::wstring prompt_mode_ = L"off";  // "off", "on", "blue" or "cover"
    bool prompt_passed_ = false;         // 继续发送 was clicked: the next send goes through
};

// A popup preview: the text on one line, at most 30 units.
std::wstring PreviewLine(std::wstring text);
// Splits the first space-separated word off; the rest is returned with its leading spaces trimmed.
std::wstring TakeWord(std::wstring* rest);
// The edit control's CR LF line breaks as LF.
std::wstring WithoutCr(const std::wstring& text);
// The clipboard's Unicode text; false when it holds none (or cannot be opened).
bool ReadClipboardText(HWND owner, std::wstring* text);
bool WriteClipboardText(HWND owner, const std::wstring& text);
// "\n" -> line break, "\\" -> backslash.
std::wstring UnescapeText(const std::wstring& text);
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace sim
}  // namespace lmj
