// The merchant as a second actor beside the assistant: they open conversations, type into the
// input box, send and clear it, copy and paste, all with real keys and clicks (merchant_input.cpp),
// and each conversation keeps its unsent text (and who typed it) while another is open. Reactions let a test make the
// merchant act at an exact moment of the assistant's own input: when its next click into the input box, paste, Enter,
// popup click or row click arrives, before or after the simulator acts on it, or a given time after it.
#include <cstdlib>
#include <set>

#include "workbench_sim/sim_app.h"

namespace lmj {
namespace sim {
namespace {

bool Fail(std::wstring* error, const std::wstring& text) {
    *error = text;
    return false;
}

// The assistant's input events a reaction can wait for.
const std::set<std::wstring>& InputEvents() {
    static const std::set<std::wstring> events = {L"input_click", L"paste",      L"enter",        L"popup_click",
                                                  L"row_click",   L"list_click", L"relogin_click"};
    return events;
}

}  // namespace

// merchant open <conv> | click input | type [--ms <N>] <text> | send | clear | copy <text> | paste
bool SimApp::CmdMerchant(const std::wstring& args, std::wstring* error) {
    static const wchar_t kUsage[] =
        L"usage: merchant open <conv> | click input | type [--ms <N>] <text> | send | clear | copy <text> | paste";
    std::wstring rest = args;
    MerchantAction a;
    a.action = TakeWord(&rest);
    if (a.action == L"open") {
        a.conv = TakeWord(&rest);
        if (!Find(a.conv) || !rest.empty()) return Fail(error, L"usage: merchant open <conv>");
    } else if (a.action == L"click") {
        if (TakeWord(&rest) != L"input" || !rest.empty()) return Fail(error, L"usage: merchant click input");
    } else if (a.action == L"type") {
        std::wstring probe = rest;
        if (TakeWord(&probe) == L"--ms") {
            wchar_t* end = nullptr;
            const std::wstring ms = TakeWord(&probe);
            const long n = std::wcstol(ms.c_str(), &end, 10);
            if (ms.empty() || *end != 0 || n < 0 || n > 60000) return Fail(error, L"bad --ms " + ms);
            a.ms = static_cast<int>(n);
            rest = probe;
        }
        a.text = UnescapeText(rest);
        if (a.text.empty()) return Fail(error, L"usage: merchant type [--ms <N>] <text>");
    } else if (a.action == L"copy") {
        a.text = UnescapeText(rest);
        if (a.text.empty()) return Fail(error, L"usage: merchant copy <text>");
    } else if (a.action != L"send" && a.action != L"clear" && a.action != L"paste") {
        return Fail(error, kUsage);
    } else if (!rest.empty()) {
        return Fail(error, kUsage);
    }
    // One hand: an action waits for the one under way (a slow typing) to end.
    merchant_queue_.push_back(a);
    RunMerchantQueue();
    return true;
}

void SimApp::RunMerchantQueue() {
    while (!merchant_busy_ && !merchant_queue_.empty() && !quitting_) {
        const MerchantAction a = merchant_queue_.front();
        merchant_queue_.pop_front();
        merchant_busy_ = true;
        if (a.action == L"type" && a.ms > 0) {
            BringKeysToInputBox();
            typing_ = a;
            typing_next_ = 0;
            typing_conv_ = open_id_;
            TypeNextCharacter();
            return;
        }
        const Fields fields = DoMerchantAction(a);
        log_->Write("merchant", fields);
        merchant_busy_ = false;
    }
}

Fields SimApp::DoMerchantAction(const MerchantAction& a) {
    if (a.action == L"open") {
        // A click on the conversation's row in the list, when the list shows it.
        for (size_t row = 0; row < conversations_.size(); ++row) {
            if (conversations_[row].id != a.conv) continue;
            const int top = kListTop + static_cast<int>(row) * kRowHeight;
            if (top + kRowHeight > kScreenH)
                return {{"action", a.action}, {"conv", a.conv}, {"error", L"no row on screen"}};
            ClickAt(kMerchantRowX, top + kRowHeight / 2);
            break;
        }
        return {{"action", a.action}, {"conv", a.conv}};
    }
    if (a.action == L"click") {
        ClickIntoInputBox();
        return {{"action", a.action}, {"conv", open_id_}, {"target", L"input"}};
    }
    if (a.action == L"copy") {
        // The merchant's Ctrl+C of a text elsewhere: what matters is that it is on the clipboard.
        const bool ok = WriteClipboardText(main_, a.text);
        Fields fields = {{"action", a.action}, {"conv", open_id_}, {"text", a.text}};
        if (!ok) fields.push_back({"error", L"clipboard busy"});
        return fields;
    }
    BringKeysToInputBox();
    if (a.action == L"type") {
        const std::wstring conv = open_id_;
        TypeCharacters(a.text);
        return {{"action", a.action}, {"conv", conv}, {"text", a.text}};
    }
    if (a.action == L"send") {
        const std::wstring conv = open_id_;
        if (SettingIs(L"send_key", L"ctrl_enter")) {
            PressKeys({VK_CONTROL, VK_RETURN});
        } else {
            PressKeys({VK_RETURN});
        }
        return {{"action", a.action}, {"conv", conv}};
    }
    if (a.action == L"clear") {
        SyncOrigins();
        const std::wstring conv = open_id_;
        const std::wstring was = WithoutCr(origins_.text());
        PressKeys({VK_CONTROL, 'A'});
        PressKeys({VK_DELETE});
        return {{"action", a.action}, {"conv", conv}, {"text", was}};
    }
    // paste: whatever the clipboard holds now
    last_paste_.clear();
    const std::wstring conv = open_id_;
    PressKeys({VK_CONTROL, 'V'});
    return {{"action", a.action}, {"conv", conv}, {"text", last_paste_}};
}

void SimApp::TypeNextCharacter() {
    KillTimer(main_, kTypingTimer);
    if (!merchant_busy_ || typing_.action.empty()) return;
    if (typing_next_ < typing_.text.size()) {
        // Wherever the keyboard focus is now: if the assistant opened another conversation
        // meanwhile, the next keys land in that one's box.
        TypeCharacters(typing_.text.substr(typing_next_++, 1));
        if (typing_next_ < typing_.text.size()) {
            SetTimer(main_, kTypingTimer, static_cast<UINT>(typing_.ms), nullptr);
            return;
        }
    }
    log_->Write("merchant", {{"action", L"type"},
                             {"conv", typing_conv_},
                             {"text", typing_.text},
                             {"ms", std::to_wstring(typing_.ms)},
                             {"last_conv", open_id_}});
    typing_ = MerchantAction();
    merchant_busy_ = false;
    RunMerchantQueue();
}

void SimApp::ResetMerchant() {
    KillTimer(main_, kTypingTimer);
    merchant_queue_.clear();
    if (!typing_.action.empty()) {
        typing_ = MerchantAction();
        merchant_busy_ = false;
    }
}

// clipboard: a "clipboard" event with the clipboard's text now.
bool SimApp::CmdClipboard(const std::wstring& args, std::wstring* error) {
    if (!args.empty()) return Fail(error, L"usage: clipboard");
    std::wstring text;
    const bool found = ReadClipboardText(main_, &text);
    log_->Write("clipboard", {{"text", text}, {"format", found ? L"text" : L"none"}});
    return true;
}

// inputs: one "input" event per conversation whose input box holds text.
bool SimApp::CmdInputs(const std::wstring& args, std::wstring* error) {
    if (!args.empty()) return Fail(error, L"usage: inputs");
    SyncOrigins();
    for (const Conversation& c : conversations_) {
        const bool open = c.id == open_id_;
        InputOrigins kept;
        kept.Set(c.draft, c.draft_who);
        const InputOrigins& box = open ? origins_ : kept;
        if (box.text().empty()) continue;
        log_->Write(
            "input",
            {{"conv", c.id}, {"text", WithoutCr(box.text())}, {"origin", box.Label()}, {"open", open ? L"1" : L"0"}});
    }
    return true;
}

// on <event> [before|after|+<ms>] <command> | on clear
bool SimApp::CmdOn(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    Reaction r;
    r.event = TakeWord(&rest);
    if (r.event == L"clear" && rest.empty()) {
        ClearReactions();
        return true;
    }
    if (!InputEvents().count(r.event)) {
        return Fail(error,
                    L"usage: on input_click|paste|enter|popup_click|row_click|list_click|relogin_click "
                    L"[before|after|+<ms>] <command> | on clear");
    }
    std::wstring after_when = rest;
    const std::wstring when = TakeWord(&after_when);
    r.when = L"after";
    if (when == L"before" || when == L"after") {
        r.when = when;
        rest = after_when;
    } else if (when.size() > 1 && when[0] == L'+') {
        wchar_t* end = nullptr;
        const long ms = std::wcstol(when.c_str() + 1, &end, 10);
        if (*end != 0 || ms < 0 || ms > 600000) return Fail(error, L"bad delay " + when);
        r.when = when;
        r.delay_ms = static_cast<int>(ms);
        rest = after_when;
    }
    std::wstring probe = rest;
    const std::wstring verb = TakeWord(&probe);
    if (!CommandTable().count(verb)) return Fail(error, L"unknown command to run: " + verb);
    r.command = rest;
    reactions_.push_back(r);
    return true;
}

// fire <event> <command>: a trigger from outside (the OCR service's capture hooks).
bool SimApp::CmdFire(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring event = TakeWord(&rest);
    if (event.empty() || rest.empty()) return Fail(error, L"usage: fire <event> <command>");
    std::wstring reason;
    if (RunTriggered(event, L"fire", rest, &reason)) return true;
    return Fail(error, L"the command failed: " + reason);
}

void SimApp::ClearReactions() {
    size_t delayed = 0;
    for (auto it = scheduled_.begin(); it != scheduled_.end();) {
        if (it->second.event.empty()) {
            ++it;
        } else {
            it = scheduled_.erase(it);
            ++delayed;
        }
    }
    ArmScheduleTimer();
    const size_t armed = reactions_.size();
    reactions_.clear();
    if (armed || delayed) {
        log_->Write("reactions_cleared", {{"armed", std::to_wstring(armed)}, {"delayed", std::to_wstring(delayed)}});
    }
}

void SimApp::OnInputEvent(const wchar_t* event, const std::function<void()>& act) {
    // The reactions wait for the assistant's input; the merchant's own input triggers none.
    if (input_merchant_) {
        act();
        return;
    }
    // Taken out first: a reaction armed by one of these commands waits for the next event.
    std::vector<Reaction> due;
    for (auto it = reactions_.begin(); it != reactions_.end();) {
        if (it->event == event) {
            due.push_back(*it);
            it = reactions_.erase(it);
        } else {
            ++it;
        }
    }
    for (const Reaction& r : due) {
        if (r.when == L"before") RunTriggered(r.event, r.when, r.command, nullptr);
    }
    act();
    for (const Reaction& r : due) {
        if (r.when == L"after") {
            RunTriggered(r.event, r.when, r.command, nullptr);
        } else if (r.delay_ms >= 0) {
            scheduled_[{GetTickCount64() + static_cast<ULONGLONG>(r.delay_ms), schedule_seq_++}] =
                Scheduled{r.command, r.event, r.when};
        }
    }
    ArmScheduleTimer();
}

bool SimApp::RunTriggered(const std::wstring& event, const std::wstring& when, const std::wstring& command,
                          std::wstring* error) {
    log_->Write("trigger", {{"event", event}, {"when", when}, {"command", command}});
    return RunCommand(command, error, L"trigger");
}

}  // namespace sim
}  // namespace lmj
