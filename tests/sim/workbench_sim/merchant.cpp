// The merchant as a second actor beside the assistant: they open conversations, type into the
// input box, send and clear it, and each conversation keeps its unsent text (and who typed it)
// while another is open. Reactions let a test make the merchant act at an exact moment of the
// assistant's own input: when its next click into the input box, paste, Enter, popup click or
// row click arrives, before or after the simulator acts on it, or a given time after it.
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
    static const std::set<std::wstring> events = {L"input_click", L"paste",     L"enter",
                                                  L"popup_click", L"row_click", L"list_click"};
    return events;
}

}  // namespace

// merchant open <conv> | type <text> | send | clear
bool SimApp::CmdMerchant(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring action = TakeWord(&rest);
    if (action == L"open") {
        const std::wstring id = TakeWord(&rest);
        if (!Find(id) || !rest.empty()) return Fail(error, L"usage: merchant open <conv>");
        log_->Write("merchant", {{"action", L"open"}, {"conv", id}});
        OpenConversation(id, L"merchant");
        return true;
    }
    const bool known = (action == L"type" && !rest.empty()) || ((action == L"send" || action == L"clear") && rest.empty());
    if (!known) return Fail(error, L"usage: merchant open <conv> | type <text> | send | clear");
    if (!Open()) return Fail(error, L"no conversation is open");
    if (action == L"type") {
        const std::wstring text = UnescapeText(rest);
        log_->Write("merchant", {{"action", L"type"}, {"conv", open_id_}, {"text", text}});
        std::wstring keys;  // as the edit control holds a typed line break
        for (wchar_t c : text) {
            if (c == L'\n') {
                keys += L"\r\n";
            } else if (c != L'\r') {
                keys += c;
            }
        }
        // Where typing puts it: over the selection, else at the caret.
        actor_ = kByMerchant;
        SendMessageW(edit_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(keys.c_str()));
        actor_ = kByAssistant;
    } else if (action == L"send") {
        log_->Write("merchant", {{"action", L"send"}, {"conv", open_id_}});
        SendFromInput(L"merchant");
    } else {
        SyncOrigins();
        log_->Write("merchant", {{"action", L"clear"}, {"conv", open_id_}, {"text", WithoutCr(origins_.text())}});
        SetInputText(L"", L"");
    }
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
        log_->Write("input", {{"conv", c.id},
                              {"text", WithoutCr(box.text())},
                              {"origin", box.Label()},
                              {"open", open ? L"1" : L"0"}});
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
        return Fail(error, L"usage: on input_click|paste|enter|popup_click|row_click|list_click "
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
