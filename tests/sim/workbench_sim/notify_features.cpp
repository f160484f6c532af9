// The workbench's ways of telling about a new buyer message and its two dialogs, as commands:
// the message popup, notice windows, red unread badges, the "待回复" pending list, the logged-out
// dialog with its "立即重连" button, and the service-attitude prompt that stops a repeated reply.
// Their drawing is at the end of render.cpp.
#include <algorithm>
#include <cstdlib>

#include "workbench_sim/sim_app.h"

namespace lmj {
namespace sim {
namespace {

// Lets a command store its message and return false in one statement. The message is written
// straight through the pointer, so callers must pass a real string.
bool Fail(std::wstring* error, const std::wstring& text) {
    *error = text;
    return false;
}

// Gives the box as command words in the order x y w h, so Box{10, 20, 300, 80} becomes "10 20 300
// 80".
std::wstring BoxArgs(const Box& b) {
    return std::to_wstring(b.x) + L" " + std::to_wstring(b.y) + L" " + std::to_wstring(b.w) + L" " +
           std::to_wstring(b.h);
}

// The screen point of a click in a window's client area.
POINT ScreenPoint(HWND hwnd, int x, int y) {
    POINT p = {x, y};
    ClientToScreen(hwnd, &p);
    return p;
}

// Searches backwards from the end of the list, so the first match is the latest message of that
// side. With no such message the result is an empty string.
std::wstring LastText(const Conversation& conv, int side) {
    for (auto it = conv.messages.rbegin(); it != conv.messages.rend(); ++it) {
        if (it->side == side) return it->text;
    }
    return std::wstring();
}

// These names are the keys FindExtra and CloseExtra look for, so each dialog is made, found and
// retired under the same constant.
const wchar_t kReloginName[] = L"relogin";
const wchar_t kPromptName[] = L"prompt";

}  // namespace

// A popup preview: one line of at most 30 units.
std::wstring PreviewLine(std::wstring text) {
    // Line breaks are replaced one for one before the cut, so they count towards the 30 units. The
    // text came in by value, so the caller's string keeps its breaks.
    std::replace(text.begin(), text.end(), L'\n', L' ');
    return text.substr(0, 30);
}

// ---- further windows ------------------------------------------------------------------

ExtraWindow* SimApp::FindExtra(const std::wstring& name) {
    // The list owns the windows. The returned pointer is valid until CloseExtra erases the entry,
    // so code that may run other commands in between looks the window up again.
    for (auto& w : extras_) {
        if (w->name == name) return w.get();
    }
    return nullptr;
}

// Creates the window by composing the arguments of the window command, so both ways share one
// path. The parts are joined by spaces, so name and cls must each be a single word; only the
// title, being last, may hold several.
ExtraWindow* SimApp::MakeExtra(const std::wstring& name, const std::wstring& cls, int x, int y, int w, int h,
                               const std::wstring& title, std::wstring* error) {
    std::wstring args = name + L" " + cls + L" " + BoxArgs(Box{x, y, w, h});
    if (!title.empty()) args += L" " + title;
    if (!CmdWindow(args, error)) return nullptr;
    return FindExtra(name);
}

void SimApp::RetireExtra(const std::wstring& name) {
    // Called from the window's own click handler, which must not be destroyed while it runs:
    // hide the window now and close it from the command queue, under a name of its own, so that
    // a window of that name made before then (the prompt shown again) stays.
    ExtraWindow* w = FindExtra(name);
    if (!w) return;
    ShowWindow(w->hwnd, SW_HIDE);
    // With the counter at 0, "prompt" becomes "prompt#retired1". From here on FindExtra no longer
    // finds the window under its old name, and the counter keeps two retired windows apart.
    w->name = name + L"#retired" + std::to_wstring(++retired_windows_);
    // The sequence number keeps keys unique and in order when several commands fall on the same
    // millisecond. The entry has no event name, which is how ClearReactions tells it from a
    // delayed reaction and leaves it in place.
    scheduled_[{GetTickCount64(), schedule_seq_++}] = Scheduled{L"close " + w->name};
    ArmScheduleTimer();
}

// Destroys at once, so a window's own click handler must use RetireExtra instead: erasing the
// entry would free the handler while it runs. An unknown name does nothing.
void SimApp::CloseExtra(const std::wstring& name) {
    for (auto it = extras_.begin(); it != extras_.end(); ++it) {
        if ((*it)->name == name) {
            // DestroyWindow sends its messages before it returns, so the window goes first, while
            // its entry still exists.
            DestroyWindow((*it)->hwnd);
            extras_.erase(it);
            return;
        }
    }
}

// ---- message popup --------------------------------------------------------------------

// popup <conv> [--countdown N] [text] | popup hide | popup show | popup close
bool SimApp::CmdPopup(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    // The keywords are tested before conversation ids, so a conversation called "hide", "show" or
    // "close" could not be given a popup by this command.
    const std::wstring first = TakeWord(&rest);
    if (first == L"hide" || first == L"show") {
        ExtraWindow* popup = FindExtra(kPopupName);
        if (!popup) return Fail(error, L"no popup");
        // Only a change is an event: hiding a hidden popup takes nothing away.
        const bool was_shown = IsWindowVisible(popup->hwnd) != FALSE;
        // Showing without activation leaves the keyboard focus where it is, so typing under way is
        // not diverted.
        ShowWindow(popup->hwnd, first == L"hide" ? SW_HIDE : SW_SHOWNOACTIVATE);
        UpdateWindow(popup->hwnd);
        if (first == L"hide" && was_shown) {
            log_->Write("popup_hidden", {{"conv", popup_conv_}, {"by", L"command"}});
        } else if (first == L"show" && !was_shown) {
            log_->Write("popup_shown", {{"conv", popup_conv_}, {"preview", popup_preview_}});
        }
        return true;
    }
    if (first == L"close") {
        ExtraWindow* popup = FindExtra(kPopupName);
        // Visibility has to be read before the close, as there is no window to ask afterwards.
        // Unlike hide and show, closing an absent popup succeeds and logs nothing.
        const bool was_shown = popup && IsWindowVisible(popup->hwnd);
        CloseExtra(kPopupName);
        if (was_shown) log_->Write("popup_hidden", {{"conv", popup_conv_}, {"by", L"command"}});
        return true;
    }
    Conversation* conv = Find(first);
    if (!conv) return Fail(error, L"usage: popup <conv> [--countdown N] [text] | hide | show | close");
    // Stays -1 when the option is absent. A given value must be above 0.
    int countdown = -1;
    if (rest.compare(0, 11, L"--countdown") == 0) {
        TakeWord(&rest);
        // A word that is not a number converts to 0, so the check below refuses it along with zero
        // and negative values.
        countdown = std::wcstol(TakeWord(&rest).c_str(), nullptr, 10);
        if (countdown <= 0) return Fail(error, L"bad countdown");
    }
    // Without a text of its own the popup previews the conversation's latest side 0 message.
    const std::wstring text = rest.empty() ? LastText(*conv, 0) : UnescapeText(rest);
    // Turns seconds into an absolute tick: a countdown of 90 ends 90000 ms from now. A deadline of
    // 0 means there is none.
    const ULONGLONG deadline = countdown > 0 ? GetTickCount64() + static_cast<ULONGLONG>(countdown) * 1000 : 0;
    // An unread count of 0 is still announced as one message.
    ShowPopup(conv->id, text, deadline, std::max(1, conv->unread));
    // ShowPopup returns nothing, so whether the window exists afterwards decides success.
    return FindExtra(kPopupName) != nullptr || Fail(error, L"cannot create the popup");
}

// Fills the popup's state before touching the window, because the paint and click handlers read
// these members and not captured values. That is what lets one kept window serve one conversation
// after another; the handlers are set only when it is created.
void SimApp::ShowPopup(const std::wstring& conv, const std::wstring& text, ULONGLONG deadline, int count) {
    popup_conv_ = conv;
    popup_preview_ = PreviewLine(text);
    popup_deadline_ = deadline;
    popup_lines_ = {L"1个账号 · " + std::to_wstring(count) + L"条待回复消息",
                    FitText(Font(16), popup_preview_, kPopupBox.w - 24)};
    // The popup window is kept and redrawn: closing a visible window is slow under Wine.
    ExtraWindow* popup = FindExtra(kPopupName);
    if (!popup) {
        std::wstring error;
        popup = MakeExtra(kPopupName, L"MsgRemindDlg", kPopupBox.x, kPopupBox.y, kPopupBox.w, kPopupBox.h, L"", &error);
        if (!popup) return;
        popup->paint = [this](HDC dc, HWND hwnd, const RECT& client) { PaintPopup(dc, hwnd, client); };
        popup->on_click = [this](int x, int y) { OnPopupClick(x, y); };
        // A toast stays above the workbench's main window, also when that is brought forward.
        SetWindowPos(popup->hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    } else if (!IsWindowVisible(popup->hwnd)) {
        ShowWindow(popup->hwnd, SW_SHOWNOACTIVATE);
    }
    // UpdateWindow paints before it returns, so the new content is drawn by the time popup_shown
    // is logged.
    InvalidateRect(popup->hwnd, nullptr, TRUE);
    UpdateWindow(popup->hwnd);
    // "preview" is the line of up to 30 units, "visible" the same line after fitting to the
    // popup's width.
    Fields fields = {
        {"conv", conv}, {"preview", popup_preview_}, {"visible", popup_lines_[1]}, {"count", std::to_wstring(count)}};
    if (SecondsLeft(deadline) > 0) fields.push_back({"countdown", std::to_wstring(SecondsLeft(deadline))});
    log_->Write("popup_shown", fields);
}

void SimApp::OnPopupClick(int x, int y) {
    ExtraWindow* clicked = FindExtra(kPopupName);
    if (!clicked) return;
    // Converted before the reactions run, since one of them may close the window the coordinates
    // refer to.
    const POINT p = ScreenPoint(clicked->hwnd, x, y);
    // A reaction before the click may replace what the popup shows (the click then opens that
    // conversation) or take the popup away (the click then opens nothing).
    OnInputEvent(L"popup_click", [&] {
        // Looked up afresh: the pointer found above may no longer be valid once a "before"
        // reaction has run.
        ExtraWindow* popup = FindExtra(kPopupName);
        const bool shown = popup && IsWindowVisible(popup->hwnd);
        Fields fields = {{"window", kPopupName}, {"x", std::to_wstring(p.x)}, {"y", std::to_wstring(p.y)}};
        if (!shown) fields.push_back({"target", L"gone"});
        fields.push_back({"origin", InputOrigin()});
        log_->Write("click", fields);
        if (!shown) return;
        // The workbench takes its popup away once it has led to the conversation.
        ShowWindow(popup->hwnd, SW_HIDE);
        // The popup is already hidden when the conversation opens, so the visibility test in
        // AfterOpen fails and popup_hidden is not logged a second time.
        log_->Write("popup_hidden", {{"conv", popup_conv_}, {"by", L"click"}});
        OpenConversation(popup_conv_, input_merchant_ ? L"merchant" : L"popup");
    });
}

// ---- notice windows -------------------------------------------------------------------

// notice <name> <conv|-> <title> | notice close <name>
bool SimApp::CmdNotice(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring name = TakeWord(&rest);
    if (name == L"close") {
        const std::wstring target = TakeWord(&rest);
        // The map holds the notices that are still open to a click. One that was clicked has left
        // it, so closing it by name fails here.
        if (!notice_convs_.count(target)) return Fail(error, L"no notice " + target);
        CloseExtra(target);
        notice_convs_.erase(target);
        return true;
    }
    const std::wstring conv = TakeWord(&rest);
    // "main" is refused because the click events use that name for the main window. "-" stands for
    // a notice that leads to no conversation.
    if (name.empty() || name == L"main" || conv.empty() || (conv != L"-" && !Find(conv))) {
        return Fail(error, L"usage: notice <name> <conv|-> <title> | notice close <name>");
    }
    ExtraWindow* notice =
        MakeExtra(name, L"SimNoticeWnd", kNoticeBox.x, kNoticeBox.y, kNoticeBox.w, kNoticeBox.h, rest, error);
    if (!notice) return false;
    // "-" is stored as an empty string, which the click handler takes as nothing to open.
    notice_convs_[name] = conv == L"-" ? std::wstring() : conv;
    // The name is captured by value because the handler outlives this command. It also stays the
    // original name after RetireExtra renames the window.
    notice->on_click = [this, name](int x, int y) {
        ExtraWindow* w = FindExtra(name);
        if (!w) return;
        const POINT p = ScreenPoint(w->hwnd, x, y);
        log_->Write(
            "click",
            {{"window", name}, {"x", std::to_wstring(p.x)}, {"y", std::to_wstring(p.y)}, {"origin", InputOrigin()}});
        // Copied out first, since the next line erases the entry it comes from.
        const std::wstring target = notice_convs_[name];
        notice_convs_.erase(name);
        RetireExtra(name);
        if (!target.empty()) OpenConversation(target, input_merchant_ ? L"merchant" : L"notice");
    };
    log_->Write("notice_shown", {{"name", name}, {"conv", conv}, {"title", UnescapeText(rest)}});
    return true;
}

// ---- unread badges --------------------------------------------------------------------

// badge <conv> [off]
bool SimApp::CmdBadge(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    const std::wstring state = TakeWord(&rest);
    if (!Find(id) || !(state.empty() || state == L"on" || state == L"off")) {
        return Fail(error, L"usage: badge <conv> [on|off]");
    }
    // An empty state counts as "on". Turning on a badge that is already on logs nothing, because
    // the insert then adds no element.
    if (state == L"off") {
        ClearBadge(id, L"command");
    } else if (badges_.insert(id).second) {
        log_->Write("badge", {{"conv", id}, {"state", L"on"}, {"by", L"command"}});
    }
    Redraw();
    return true;
}

// ---- pending list ---------------------------------------------------------------------

// pending add <conv> <text> | remove <conv> | clear | move <conv> <row> | list
bool SimApp::CmdPending(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring action = TakeWord(&rest);
    if (action == L"move") {
        const std::wstring id = TakeWord(&rest);
        const std::wstring word = TakeWord(&rest);
        wchar_t* end = nullptr;
        const long to = std::wcstol(word.c_str(), &end, 10);
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRow& r) { return r.conv == id; });
        // An empty word has to be tested separately: it converts to 0 with nothing left over and
        // would pass as row 0. The end check refuses input such as "3x".
        if (it == pending_.end() || word.empty() || *end != 0 || to < 0 || !rest.empty()) {
            return Fail(error, L"usage: pending move <listed conv> <row>");
        }
        MovePendingRow(static_cast<size_t>(it - pending_.begin()), static_cast<size_t>(to), L"command");
    } else if (action == L"list") {
        std::wstring convs;
        for (const PendingRow& r : pending_) convs += (convs.empty() ? L"" : L" ") + r.conv;
        log_->Write("pending_list", {{"convs", convs}});
        // Returns early because listing changes nothing that would need a redraw.
        return true;
    } else if (action == L"clear") {
        while (!pending_.empty()) RemovePendingRow(pending_.front().conv, L"command");
    } else if (action == L"remove") {
        RemovePendingRow(TakeWord(&rest), L"command");
    } else if (action == L"add") {
        const std::wstring id = TakeWord(&rest);
        if (!Find(id) || rest.empty()) return Fail(error, L"usage: pending add <conv> <text>");
        // A full list refuses only new conversations; one already listed can still have its row
        // updated.
        const bool listed =
            std::any_of(pending_.begin(), pending_.end(), [&](const PendingRow& r) { return r.conv == id; });
        if (!listed && static_cast<int>(pending_.size()) >= kPendingMaxRows)
            return Fail(error, L"pending list is full");
        UpsertPendingRow(id, UnescapeText(rest), 0);
    } else {
        return Fail(error, L"usage: pending add <conv> <text> | remove <conv> | clear | move <conv> <row> | list");
    }
    Redraw();
    return true;
}

// Resets the state only and closes no window. Clearing prompt_passed_ matters because a leftover
// pass would let the next repeated reply through without a prompt.
void SimApp::ResetFeatures() {
    popup_conv_.clear();
    popup_lines_.clear();
    popup_preview_.clear();
    popup_deadline_ = 0;
    popup_shown_seconds_ = -2;
    notice_convs_.clear();
    badges_.clear();
    pending_.clear();
    relogin_mode_.clear();
    prompt_mode_ = L"off";
    prompt_passed_ = false;
}

// ---- clicks on the main window --------------------------------------------------------

int SimApp::PendingRowAt(int x, int y) const {
    // Points above the first row belong to the panel but to no row. Refusing them here also keeps
    // the difference below from being negative when it is cast to an unsigned type.
    if (!kPendingPanel.Contains(x, y) || y < kPendingRowY) return -1;
    // Whole-number division: with a step of 40, a point 85 below the first row's top gives row 2.
    const size_t row = static_cast<size_t>((y - kPendingRowY) / kPendingRowStep);
    return row < pending_.size() && row < static_cast<size_t>(kPendingMaxRows) ? static_cast<int>(row) : -1;
}

void SimApp::ClickPendingRow(int x, int y) {
    const int row = PendingRowAt(x, y);
    log_->Write("click", {{"window", L"main"},
                          {"x", std::to_wstring(x)},
                          {"y", std::to_wstring(y)},
                          {"target", row >= 0 ? L"pending_row" : L"pending_panel"},
                          {"origin", InputOrigin()}});
    // A click on the panel outside the listed rows gives -1, so it is logged but opens nothing.
    if (row >= 0) OpenConversation(pending_[static_cast<size_t>(row)].conv, input_merchant_ ? L"merchant" : L"row");
}

// The id is taken by value on purpose: ClickPendingRow passes on the conv of a pending row, and
// removing that row below would destroy a string that was only referred to.
void SimApp::AfterOpen(std::wstring id) {
    // The badge goes on every open, even with auto_signs off; the setting governs only the pending
    // row and the popup.
    ClearBadge(id, L"open");
    if (!SettingOn(L"auto_signs")) return;
    // The workbench's own signs of that conversation go once it is looked at (the pending
    // row, with rows_until_reply, only once it is answered).
    if (!SettingOn(L"rows_until_reply")) RemovePendingRow(id, L"open");
    // Only a popup for this same conversation is hidden. One announcing another conversation stays
    // up.
    ExtraWindow* popup = FindExtra(kPopupName);
    if (popup && popup_conv_ == id && IsWindowVisible(popup->hwnd)) {
        ShowWindow(popup->hwnd, SW_HIDE);
        log_->Write("popup_hidden", {{"conv", id}, {"by", L"open"}});
    }
}

// A conversation that was answered leaves the pending list.
void SimApp::AfterSend(const Conversation& conv) { RemovePendingRow(conv.id, L"sent"); }

// ---- logged-out dialog ----------------------------------------------------------------

// relogin show | sticky | reappear <ms> | hide
bool SimApp::CmdRelogin(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring mode = TakeWord(&rest);
    if (mode == L"hide") {
        ExtraWindow* dialog = FindExtra(kReloginName);
        const bool was_shown = dialog && IsWindowVisible(dialog->hwnd);
        CloseExtra(kReloginName);
        if (was_shown) log_->Write("relogin_hidden", {{"by", L"command"}});
        return true;
    }
    if (mode == L"reappear") {
        relogin_reappear_ms_ = std::wcstol(TakeWord(&rest).c_str(), nullptr, 10);
        if (relogin_reappear_ms_ <= 0) return Fail(error, L"usage: relogin reappear <ms>");
    } else if (mode != L"show" && mode != L"sticky") {
        return Fail(error, L"usage: relogin show | sticky | reappear <ms> | hide");
    }
    // The stored mode says what the button does: after "show" it hides the dialog for good, after
    // "sticky" nothing happens, after "reappear" the dialog comes back later.
    relogin_mode_ = mode == L"show" ? L"hide" : mode;
    ShowReloginDialog();
    return FindExtra(kReloginName) != nullptr || Fail(error, L"cannot create the dialog");
}

void SimApp::ShowReloginDialog() {
    std::wstring error;
    ExtraWindow* dialog = MakeExtra(kReloginName, L"ChatLoginInOtherPlaceWnd", kReloginBox.x, kReloginBox.y,
                                    kReloginBox.w, kReloginBox.h, L"客服账号登录状态失效提醒", &error);
    if (!dialog) return;
    dialog->paint = [this](HDC dc, HWND hwnd, const RECT& client) { PaintReloginDialog(dc, hwnd, client); };
    // OnReloginClick looks the dialog up again inside the event, so a "before" reaction that hides
    // it turns the click into nothing.
    dialog->on_click = [this](int x, int y) { OnInputEvent(L"relogin_click", [&] { OnReloginClick(x, y); }); };
    InvalidateRect(dialog->hwnd, nullptr, TRUE);
    UpdateWindow(dialog->hwnd);
    log_->Write("relogin_shown", {{"mode", relogin_mode_}});
}

void SimApp::OnReloginClick(int x, int y) {
    ExtraWindow* dialog = FindExtra(kReloginName);
    if (!dialog) return;
    // The button's box is in screen coordinates, so the click is converted before it is compared.
    const POINT p = ScreenPoint(dialog->hwnd, x, y);
    const bool on_button = kReloginButton.Contains(p.x, p.y);
    log_->Write("relogin_click", {{"x", std::to_wstring(p.x)},
                                  {"y", std::to_wstring(p.y)},
                                  {"target", on_button ? L"button" : L"dialog"},
                                  {"mode", relogin_mode_}});
    if (!on_button || relogin_mode_ == L"sticky") return;
    RetireExtra(kReloginName);
    log_->Write("relogin_hidden", {{"by", L"click"}});
    if (relogin_mode_ == L"reappear") {
        // After "relogin reappear 5000" a click queues that same command for 5000 ms later.
        // Running it shows the dialog and sets the mode again, so each further click on the button
        // starts another round.
        scheduled_[{GetTickCount64() + static_cast<ULONGLONG>(relogin_reappear_ms_), schedule_seq_++}] =
            Scheduled{L"relogin reappear " + std::to_wstring(relogin_reappear_ms_)};
        ArmScheduleTimer();
    }
}

// ---- service-attitude prompt ----------------------------------------------------------

// prompt on | blue | cover | off | show <conv>
bool SimApp::CmdPrompt(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring mode = TakeWord(&rest);
    if (mode == L"show") {
        const std::wstring id = TakeWord(&rest);
        if (!Find(id) || !rest.empty()) return Fail(error, L"usage: prompt show <conv>");
        // Brings the tracked text up to date with the input box before it is read.
        SyncOrigins();
        ShowPrompt(id, WithoutCr(origins_.text()), L"command");
        return true;
    }
    if ((mode != L"on" && mode != L"blue" && mode != L"cover" && mode != L"off") || !rest.empty()) {
        return Fail(error, L"usage: prompt on | blue | cover | off | show <conv>");
    }
    // A new mode affects the next prompt. One already on screen keeps its place, except that "off"
    // closes it.
    prompt_mode_ = mode;
    if (mode == L"off") CloseExtra(kPromptName);
    return true;
}

void SimApp::ShowPrompt(const std::wstring& conv, const std::wstring& text, const std::wstring& by) {
    // "cover" lays it over the input box; the buttons keep their place within the prompt.
    const Box box = prompt_mode_ == L"cover" ? kPromptCoverBox : kPromptBox;
    std::wstring error;
    ExtraWindow* prompt = MakeExtra(kPromptName, L"SimServicePrompt", box.x, box.y, box.w, box.h, L"", &error);
    if (!prompt) return;
    prompt->paint = [this](HDC dc, HWND hwnd, const RECT& client) { PaintPrompt(dc, hwnd, client); };
    prompt->on_click = [this](int x, int y) { OnPromptClick(x, y); };
    InvalidateRect(prompt->hwnd, nullptr, TRUE);
    UpdateWindow(prompt->hwnd);
    log_->Write("prompt_shown", {{"conv", conv},
                                 {"text", text},
                                 {"mode", prompt_mode_},
                                 {"by", by},
                                 {"x", std::to_wstring(box.x)},
                                 {"y", std::to_wstring(box.y)},
                                 {"w", std::to_wstring(box.w)},
                                 {"h", std::to_wstring(box.h)}});
}

// Returns true when the send must not happen. A visible prompt blocks any send, then a pass from
// the continue button is used up, and only then is the text compared with the last side 1 message.
// An exact match raises the prompt.
bool SimApp::PromptStopsSend(const Conversation& conv, const std::wstring& text) {
    if (ExtraWindow* prompt = FindExtra(kPromptName)) {
        if (IsWindowVisible(prompt->hwnd)) {
            log_->Write("send_skipped", {{"conv", conv.id}, {"reason", L"prompt"}});
            return true;
        }
    }
    if (prompt_passed_) {
        // The pass is good for one send, so the same reply sent again later is stopped once more.
        prompt_passed_ = false;
        return false;
    }
    if (prompt_mode_ == L"off" || text != LastText(conv, 1)) return false;
    ShowPrompt(conv.id, text, L"send");
    // If the prompt could not be created the send goes ahead, as nobody could then confirm it.
    return FindExtra(kPromptName) != nullptr;
}

void SimApp::OnPromptClick(int x, int y) {
    ExtraWindow* prompt = FindExtra(kPromptName);
    if (!prompt) return;
    const POINT p = ScreenPoint(prompt->hwnd, x, y);
    // The buttons' place within the prompt, wherever the prompt is.
    const POINT in_box = {kPromptBox.x + x, kPromptBox.y + y};
    if (kPromptEdit.Contains(in_box.x, in_box.y)) {
        RetireExtra(kPromptName);
        log_->Write("prompt_edit", {{"conv", open_id_}, {"x", std::to_wstring(p.x)}, {"y", std::to_wstring(p.y)}});
        // Gives the keyboard back to the input box so that the text can be edited without another
        // click.
        SetFocus(edit_);
    } else if (kPromptContinue.Contains(in_box.x, in_box.y)) {
        // Must come before the send: PromptStopsSend would still find the visible prompt under its
        // name and skip the message.
        RetireExtra(kPromptName);
        log_->Write("prompt_continue", {{"conv", open_id_}});
        // Set before sending, because the text still equals the last reply and would otherwise
        // raise the prompt again.
        prompt_passed_ = true;
        SendFromInput(L"prompt");
    }
}

}  // namespace sim
}  // namespace lmj
