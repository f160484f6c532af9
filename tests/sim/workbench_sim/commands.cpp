// The simulator's control commands. Every command is one line: a verb and its arguments.
// Adding a command = one handler and one row in CommandTable().
#include <cstdlib>

#include "workbench_sim/sim_app.h"

namespace lmj {
namespace sim {

// Splits the first word off *rest and returns it. *rest is left starting at the next word, so a
// handler peels off its arguments one by one and what remains is free text with its inner spaces
// kept. From "c1 hello  there" it returns "c1" and leaves "hello  there". When only spaces and
// tabs are left it returns an empty word and empties *rest, which is how handlers notice a missing
// argument.
std::wstring TakeWord(std::wstring* rest) {
    size_t start = rest->find_first_not_of(L" \t");
    if (start == std::wstring::npos) {
        rest->clear();
        return std::wstring();
    }
    size_t end = rest->find_first_of(L" \t", start);
    std::wstring word = rest->substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    const size_t next = end == std::wstring::npos ? std::wstring::npos : rest->find_first_not_of(L" \t", end);
    *rest = next == std::wstring::npos ? std::wstring() : rest->substr(next);
    return word;
}

// Lets a one-line command carry line breaks: backslash and n become a newline, and a backslash
// before another character yields that character, so a doubled backslash gives one. A lone
// backslash at the very end stays as it is. Apply it after the words are split off, once per text,
// because a second pass would eat backslashes that were meant to stay.
std::wstring UnescapeText(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size()) {
            const wchar_t n = text[++i];
            out += n == L'n' ? L'\n' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// Accepts a word only if the whole of it is a decimal number, so "12px" fails while "-5" passes;
// range checks are left to the caller. On failure *out is not written.
bool ParseInt(const std::wstring& word, int* out) {
    // An empty word needs its own test: wcstol would stop at the terminator at once, and the check
    // on *end would take that for a valid 0.
    if (word.empty()) return false;
    wchar_t* end = nullptr;
    const long v = std::wcstol(word.c_str(), &end, 10);
    if (*end != 0) return false;
    *out = static_cast<int>(v);
    return true;
}

// Sets the reason and returns false, so a handler can reject its input in one return statement. It
// writes through error without a test; handlers therefore need a real pointer, which RunCommand
// gives them by passing its own local string.
bool Fail(std::wstring* error, const std::wstring& text) {
    *error = text;
    return false;
}

}  // namespace

// Maps each verb to its handler as a member function pointer, built once on the first call.
// Handlers receive the line without its verb, and return false with a reason set when they refuse
// it.
const std::map<std::wstring, SimApp::Handler>& SimApp::CommandTable() {
    static const std::map<std::wstring, Handler> table = {
        {L"buyer", &SimApp::CmdBuyer},
        {L"seller", &SimApp::CmdSeller},
        {L"note", &SimApp::CmdNote},
        {L"open", &SimApp::CmdOpen},
        {L"conv", &SimApp::CmdConv},
        {L"lookalike", &SimApp::CmdLookalike},
        {L"clear", &SimApp::CmdClear},
        {L"reset", &SimApp::CmdReset},
        {L"set", &SimApp::CmdSet},
        {L"window", &SimApp::CmdWindow},
        {L"close", &SimApp::CmdClose},
        {L"show", &SimApp::CmdShow},
        {L"hide", &SimApp::CmdHide},
        {L"minimize", &SimApp::CmdMinimize},
        {L"restore", &SimApp::CmdRestore},
        {L"move", &SimApp::CmdMove},
        {L"retitle", &SimApp::CmdRetitle},
        {L"mark", &SimApp::CmdMark},
        {L"after", &SimApp::CmdAfter},
        {L"quit", &SimApp::CmdQuit},
        // notifications and dialogs (notify_features.cpp)
        {L"popup", &SimApp::CmdPopup},
        {L"notice", &SimApp::CmdNotice},
        {L"badge", &SimApp::CmdBadge},
        {L"pending", &SimApp::CmdPending},
        {L"relogin", &SimApp::CmdRelogin},
        {L"prompt", &SimApp::CmdPrompt},
        // the workbench's own signs and chat clutter (signs.cpp, here)
        {L"countdown", &SimApp::CmdCountdown},
        {L"card", &SimApp::CmdCard},
        {L"robot", &SimApp::CmdRobot},
        // the merchant and the reactions (merchant.cpp)
        {L"merchant", &SimApp::CmdMerchant},
        {L"inputs", &SimApp::CmdInputs},
        {L"on", &SimApp::CmdOn},
        {L"fire", &SimApp::CmdFire},
        {L"clipboard", &SimApp::CmdClipboard},
    };
    return table;
}

// Runs one line and logs it whether it worked or not. The "cmd" entry is written after the handler
// returns, so entries a handler writes itself, such as "mark", come before it. The logged text is
// the line as passed in, before trimming. error may be null; otherwise it receives the reason,
// which is empty if the handler set none.
bool SimApp::RunCommand(const std::wstring& line, std::wstring* error, const wchar_t* source) {
    std::wstring rest = line;
    while (!rest.empty() && (rest.back() == L'\r' || rest.back() == L' ')) rest.pop_back();
    const std::wstring verb = TakeWord(&rest);
    std::wstring reason;
    bool ok = false;
    const auto& table = CommandTable();
    auto it = table.find(verb);
    // An empty line lands here too, since no verb is empty. RunScript skips such lines before they
    // get this far.
    if (it == table.end()) {
        reason = L"unknown command";
    } else {
        ok = (this->*(it->second))(rest, &reason);
    }
    Fields fields = {{"text", line}, {"ok", ok ? L"1" : L"0"}};
    if (!ok) fields.push_back({"error", reason});
    fields.push_back({"source", source});
    log_->Write("cmd", fields);
    if (error) *error = reason;
    return ok;
}

// Runs the lines in order and returns true only if every command succeeded. Blank lines and lines
// whose first word starts with # are skipped, and a script with nothing to run counts as success.
bool SimApp::RunScript(const std::wstring& text, const wchar_t* source) {
    bool all = true;
    size_t pos = 0;
    // The test is <= so that the end of the text is handled like any other line end. For "a\n", of
    // size 2, the second pass starts at 2, finds an empty line, skips it and moves pos to 3, which
    // ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        pos = end + 1;
        // The first word is taken from a copy, because TakeWord consumes its input and RunCommand
        // needs the full line.
        std::wstring probe = line;
        const std::wstring first = TakeWord(&probe);
        if (first.empty() || first[0] == L'#') continue;
        // RunCommand stands to the left of && so that it still runs after an earlier line has
        // failed. Swapped, the first failure would stop the rest of the script.
        all = RunCommand(line, nullptr, source) && all;
    }
    return all;
}

void SimApp::LoadDefaultScenario() {
    // Four buyers of one shop, each with a little history, the first one open. History raises
    // no popup, pending row or badge.
    const std::wstring signs = settings_[L"auto_signs"];
    // AddMessage reads this setting for each buyer line in a conversation that is not open, so it
    // has to be off before the script starts and is put back afterwards.
    settings_[L"auto_signs"] = L"off";
    // The literals join into one script. The conv lines come first because messages to an unknown
    // id are refused.
    RunScript(
        L"conv c1 胡*** 棠溪家居生活专营店\n"
        L"conv c2 t***8 棠溪家居生活专营店\n"
        L"conv c3 林** 棠溪家居生活专营店\n"
        L"conv c4 王*明 棠溪家居生活专营店\n"
        L"note c1 昨天 12:30\n"
        L"buyer c1 你好，这款收纳盒有现货吗？\n"
        L"seller c1 亲，有现货的，今天下单明天就能发货。\n"
        L"buyer c1 好的，谢谢\n"
        L"buyer c2 请问尺寸是多大的？\n"
        L"seller c2 长30厘米，宽20厘米，高15厘米。\n"
        L"buyer c3 可以开发票吗\n"
        L"seller c3 可以的，下单时备注抬头和税号即可。\n"
        L"buyer c4 在吗\n"
        L"open c1 start\n",
        L"script");
    settings_[L"auto_signs"] = signs;
    // The history counts as read.
    for (Conversation& c : conversations_) c.unread = 0;
    Redraw();
}

// Searches by exact id and returns null if there is none. The pointer refers into conversations_,
// so do not hold it across an addition to the list; CmdLookalike copies its model for that reason.
Conversation* SimApp::Find(const std::wstring& id) {
    for (Conversation& c : conversations_) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// Null when no conversation is open, for example right after a plain reset, which empties
// open_id_.
Conversation* SimApp::Open() { return Find(open_id_); }

// The common path of buyer, seller, note and robot. side is 0 for the buyer, 1 for the seller and
// 2 for a grey note; CmdCard stores its cards directly as side 3. Nothing is changed if the id is
// unknown or the text is empty.
bool SimApp::AddMessage(const std::wstring& args, int side, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    Conversation* conv = Find(id);
    if (!conv) return Fail(error, L"no conversation " + id);
    if (rest.empty()) return Fail(error, L"no text");
    Message message;
    message.side = side;
    message.text = UnescapeText(rest);
    conv->messages.push_back(message);
    // Only a buyer's message in a conversation that is not open counts as unread and may raise
    // signs. The message is already in the list when RaiseSigns runs.
    if (side == 0 && conv->id != open_id_) {
        ++conv->unread;
        if (SettingOn(L"auto_signs")) RaiseSigns(*conv, message.text);
    }
    Redraw();
    return true;
}

// card <conv> buyer|seller <price> <title>: a product card with a picture, its title and "¥<price>".
bool SimApp::CmdCard(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    const std::wstring side = TakeWord(&rest);
    const std::wstring price = TakeWord(&rest);
    Conversation* conv = Find(id);
    // The title is whatever follows the price, so it may contain spaces. The price is kept as text
    // and only has to be present; "39.90" is stored exactly like that.
    if (!conv || (side != L"buyer" && side != L"seller") || price.empty() || rest.empty()) {
        return Fail(error, L"usage: card <conv> buyer|seller <price> <title>");
    }
    Message card;
    // The card skips AddMessage, so even a buyer's card adds no unread count and raises no signs.
    // card_side holds who sent it, since side is taken up by the card kind.
    card.side = 3;
    card.card_side = side == L"buyer" ? 0 : 1;
    card.price = price;
    card.text = UnescapeText(rest);
    conv->messages.push_back(card);
    Redraw();
    return true;
}

// robot <conv> <text>: a seller message sent by the workbench's robot, under its grey note.
bool SimApp::CmdRobot(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    // Both conditions are checked before anything is added. Otherwise a missing text would be
    // found only by the second AddMessage, leaving the grey note without its message.
    if (!Find(id) || rest.empty()) return Fail(error, L"usage: robot <conv> <text>");
    return AddMessage(id + L" " + kRobotNoteText, 2, error) && AddMessage(args, 1, error);
}

bool SimApp::CmdBuyer(const std::wstring& args, std::wstring* error) { return AddMessage(args, 0, error); }
bool SimApp::CmdSeller(const std::wstring& args, std::wstring* error) { return AddMessage(args, 1, error); }
bool SimApp::CmdNote(const std::wstring& args, std::wstring* error) { return AddMessage(args, 2, error); }

bool SimApp::CmdOpen(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    if (!Find(id)) return Fail(error, L"no conversation " + id);
    const std::wstring trigger = TakeWord(&rest);
    // The second word names what caused the opening and defaults to "command"; the default
    // scenario passes "start".
    OpenConversation(id, trigger.empty() ? L"command" : trigger);
    return true;
}

// Adds a conversation, or renames an existing one in place with its messages and unread count
// kept. The nickname is a single word, while the shop is the rest of the line and may contain
// spaces.
bool SimApp::CmdConv(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    const std::wstring nickname = TakeWord(&rest);
    std::wstring shop = rest;
    if (id.empty() || nickname.empty()) return Fail(error, L"usage: conv <id> <nickname> [shop]");
    Conversation* conv = Find(id);
    if (!conv) {
        conversations_.push_back(Conversation());
        conv = &conversations_.back();
        conv->id = id;
        // The number is the conversation's index at the moment it is added: the first gets 0, the
        // fourth 3. A later conv on the same id keeps it, so a rename does not change the pattern.
        conv->buyer_pattern = static_cast<int>(conversations_.size() - 1);
        if (shop.empty()) shop = L"棠溪家居生活专营店";
    }
    conv->nickname = nickname;
    // An existing conversation given no shop keeps the one it has; a new one has received the
    // default name above.
    if (!shop.empty()) {
        conv->shop = shop;
        auto it = shop_patterns_.find(shop);
        if (it == shop_patterns_.end()) {
            // Shops are numbered in the order they first appear, so conversations of the same shop
            // share a pattern. The first shop gets 0, the size of the map before the insertion.
            it = shop_patterns_.emplace(shop, static_cast<int>(shop_patterns_.size())).first;
        }
        conv->shop_pattern = it->second;
    }
    Redraw();
    return true;
}

// lookalike <conv> <of>: <conv> (added, or changed in place) shows the very identity regions of
// <of>: the same nickname, shop and grey strips, pixel for pixel. Only the chat tells them
// apart, as with two buyers who kept the default avatar and whose masked nicknames agree.
bool SimApp::CmdLookalike(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    const std::wstring of = TakeWord(&rest);
    if (id.empty() || of.empty() || !rest.empty()) return Fail(error, L"usage: lookalike <conv> <of>");
    if (id == of) return Fail(error, L"a conversation cannot look like itself");
    const Conversation* model = Find(of);
    if (!model) return Fail(error, L"no conversation " + of);
    const Conversation source = *model;  // the list may grow below
    Conversation* conv = Find(id);
    const bool added = conv == nullptr;
    if (added) {
        conversations_.push_back(Conversation());
        conv = &conversations_.back();
        conv->id = id;
    }
    conv->nickname = source.nickname;
    conv->shop = source.shop;
    conv->shop_pattern = source.shop_pattern;
    // Taking over the model's number, where CmdConv would give a new one, is what makes the two
    // match. Messages and unread count are not copied, so a conversation changed in place keeps
    // its own chat.
    conv->buyer_pattern = source.buyer_pattern;
    log_->Write("lookalike", {{"conv", id},
                              {"of", of},
                              {"nick", source.nickname},
                              {"shop", source.shop},
                              {"action", added ? L"added" : L"changed"}});
    Redraw();
    return true;
}

// Empties the chat but keeps the conversation itself, with its nickname, shop and patterns.
bool SimApp::CmdClear(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    Conversation* conv = Find(id);
    if (!conv) return Fail(error, L"no conversation " + id);
    conv->messages.clear();
    conv->unread = 0;
    Redraw();
    return true;
}

bool SimApp::CmdReset(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring mode = TakeWord(&rest);
    // The mode is checked first, so a mistyped word fails before anything has been torn down.
    if (!mode.empty() && mode != L"default") return Fail(error, L"usage: reset [default]");
    // Windows are destroyed while their entries still exist, because DestroyWindow sends messages
    // to the window procedure before it returns.
    for (auto& w : extras_) DestroyWindow(w->hwnd);
    extras_.clear();
    ResetFeatures();
    ClearReactions();
    ResetMerchant();
    conversations_.clear();
    shop_patterns_.clear();
    open_id_.clear();
    shown_id_.clear();
    shown_partial_ = false;
    // Stops further ticks for a switch that was under way before the reset.
    KillTimer(main_, kSwitchTimer);
    SetInputText(L"", L"");
    // The scenario has to load after the lists are emptied. With c1 to c4 still present, conv
    // would only update them and the history would be added to their old messages.
    if (mode == L"default") LoadDefaultScenario();
    Redraw();
    return true;
}

bool SimApp::CmdSet(const std::wstring& args, std::wstring* error) {
    // Each setting and the values it takes; no values: a number of 0 or more.
    static const std::map<std::wstring, std::vector<std::wstring>> known = {
        {L"ctrl_enter", {L"newline", L"send"}},
        {L"send_key", {L"enter", L"ctrl_enter"}},
        {L"auto_signs", {L"on", L"off"}},
        {L"countdown", {}},
        {L"switch_delay", {}},
        {L"switch_two_step", {L"on", L"off"}},
        {L"chat_contrast", {L"normal", L"low"}},
        {L"chat_font", {L"normal", L"small"}},
        {L"read_marks", {L"on", L"off"}},
        {L"pending_order", {L"arrival", L"newest_first"}},
        {L"rows_until_reply", {L"on", L"off"}},
    };
    std::wstring rest = args;
    const std::wstring key = TakeWord(&rest);
    const std::wstring value = TakeWord(&rest);
    auto it = known.find(key);
    if (it == known.end()) return Fail(error, L"unknown setting " + key);
    // An empty list marks a numeric setting, accepted from 0 to 600000. It is stored in normal
    // form, so "007" becomes "7". A missing value fails because ParseInt refuses an empty word.
    if (it->second.empty()) {
        int n = 0;
        if (!ParseInt(value, &n) || n < 0 || n > 600000) return Fail(error, L"bad value for " + key);
        settings_[key] = std::to_wstring(n);
        return true;
    }
    for (const std::wstring& v : it->second) {
        if (v == value) {
            settings_[key] = value;
            // The look of the chat changed: draw it so.
            if (key.compare(0, 5, L"chat_") == 0 || key == L"read_marks") Redraw();
            return true;
        }
    }
    return Fail(error, L"bad value for " + key);
}

// Creates an extra window, or replaces the one of the same name. "main" is refused because
// WindowByName and CmdClose reserve it for the main window.
bool SimApp::CmdWindow(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring name = TakeWord(&rest);
    const std::wstring cls = TakeWord(&rest);
    int x = 0, y = 0, w = 0, h = 0;
    // The || operators run left to right and stop at the first failure, which guarantees that the
    // four words are read in the order x, y, w, h.
    if (name.empty() || name == L"main" || cls.empty() || !ParseInt(TakeWord(&rest), &x) ||
        !ParseInt(TakeWord(&rest), &y) || !ParseInt(TakeWord(&rest), &w) || !ParseInt(TakeWord(&rest), &h)) {
        return Fail(error, L"usage: window <name> <class> <x> <y> <w> <h> [title]");
    }
    const std::wstring title = UnescapeText(rest);
    // Removing the old window first keeps names unique in extras_, as the lookups by name return
    // the first match.
    for (auto it = extras_.begin(); it != extras_.end(); ++it) {
        if ((*it)->name == name) {
            DestroyWindow((*it)->hwnd);
            extras_.erase(it);
            break;
        }
    }
    // Each class is registered once and then shared by the windows that name it. The lookup itself
    // creates a false entry, which turns true only after registration succeeds, so a failed class
    // is tried again next time.
    if (!extra_classes_[cls]) {
        WNDCLASSEXW wc = {sizeof(wc)};
        // A window procedure has no this, so the object travels as the last argument of
        // CreateWindowExW, is picked up in WM_NCCREATE and is kept in the window's user data.
        // Until then app is null and messages take the default handling.
        wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
            auto* app = reinterpret_cast<SimApp*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            if (msg == WM_NCCREATE) {
                auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
                app = static_cast<SimApp*>(cs->lpCreateParams);
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
            }
            return app ? app->ExtraProc(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
        };
        wc.hInstance = instance_;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = cls.c_str();
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return Fail(error, L"cannot register class " + cls);
        }
        extra_classes_[cls] = true;
    }
    auto extra = std::make_unique<ExtraWindow>();
    extra->name = name;
    extra->class_name = cls;
    // The name is captured by value because the callback outlives this call.
    extra->on_click = [this, name](int cx, int cy) {
        log_->Write(
            "click",
            {{"window", name}, {"x", std::to_wstring(cx)}, {"y", std::to_wstring(cy)}, {"origin", InputOrigin()}});
    };
    // Owned by the main window so that activating the workbench never hides it.
    extra->hwnd = CreateWindowExW(WS_EX_NOACTIVATE, cls.c_str(), title.c_str(), WS_POPUP | WS_BORDER, x, y, w, h, main_,
                                  nullptr, instance_, this);
    if (!extra->hwnd) return Fail(error, L"cannot create window");
    // Listed before it is shown: its first WM_PAINT looks it up to draw it.
    HWND hwnd = extra->hwnd;
    // After the move extra is empty, which is why the handle was copied out before.
    extras_.push_back(std::move(extra));
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    // Makes the first paint happen now, without waiting for the message loop.
    UpdateWindow(hwnd);
    return true;
}

// Turns a name into a handle. A null result means the error text is already set, so callers just
// return false and add no text of their own.
HWND SimApp::WindowByName(const std::wstring& name, std::wstring* error) {
    if (name == L"main") return main_;
    for (auto& w : extras_) {
        if (w->name == name) return w->hwnd;
    }
    Fail(error, L"no window " + name);
    return nullptr;
}

bool SimApp::CmdClose(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring name = TakeWord(&rest);
    if (name == L"main") {
        Quit(L"close main");
        return true;
    }
    for (auto it = extras_.begin(); it != extras_.end(); ++it) {
        if ((*it)->name == name) {
            DestroyWindow((*it)->hwnd);
            // The erase invalidates the iterator, so the function returns without going on with
            // the loop.
            extras_.erase(it);
            return true;
        }
    }
    return Fail(error, L"no window " + name);
}

namespace {

// Shared by show, hide, minimize and restore. A null handle passes straight through as failure,
// with the reason already given by WindowByName. The result of ShowWindow is ignored, since it
// tells whether the window was visible before and not whether the call worked.
bool ShowNamed(HWND hwnd, int how) {
    if (!hwnd) return false;
    ShowWindow(hwnd, how);
    UpdateWindow(hwnd);
    return true;
}

}  // namespace

bool SimApp::CmdShow(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    return ShowNamed(WindowByName(TakeWord(&rest), error), SW_SHOWNOACTIVATE);
}
bool SimApp::CmdHide(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    return ShowNamed(WindowByName(TakeWord(&rest), error), SW_HIDE);
}
bool SimApp::CmdMinimize(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    return ShowNamed(WindowByName(TakeWord(&rest), error), SW_SHOWMINNOACTIVE);
}
// SW_RESTORE also activates the window, unlike the modes used by show and minimize.
bool SimApp::CmdRestore(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    return ShowNamed(WindowByName(TakeWord(&rest), error), SW_RESTORE);
}

bool SimApp::CmdMove(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    HWND hwnd = WindowByName(TakeWord(&rest), error);
    int x = 0, y = 0, w = 0, h = 0;
    // The name is judged before the numbers, so an unknown window is reported as such even if the
    // numbers are bad too.
    if (!hwnd) return false;
    if (!ParseInt(TakeWord(&rest), &x) || !ParseInt(TakeWord(&rest), &y) || !ParseInt(TakeWord(&rest), &w) ||
        !ParseInt(TakeWord(&rest), &h)) {
        return Fail(error, L"usage: move <name> <x> <y> <w> <h>");
    }
    // SWP_NOZORDER makes the null second argument irrelevant: the window moves and resizes but
    // keeps its place in the stack.
    SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

bool SimApp::CmdRetitle(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    HWND hwnd = WindowByName(TakeWord(&rest), error);
    if (!hwnd) return false;
    SetWindowTextW(hwnd, UnescapeText(rest).c_str());
    // Extra windows are created without a caption bar, and changing the text does not repaint the
    // client area, so a repaint is requested here.
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

// Writes the text to the log and changes nothing else, which gives a script a point to find again
// among the other entries.
bool SimApp::CmdMark(const std::wstring& args, std::wstring* error) {
    log_->Write("mark", {{"text", args}});
    return true;
}

// Stores a command to be run later. It is not checked here: a bad one is accepted now and shows up
// as a failed "cmd" entry when it runs. The stored command may itself be an after, so "after 100
// after 50 mark x" marks roughly 150 ms from now.
bool SimApp::CmdAfter(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    int ms;
    if (!ParseInt(TakeWord(&rest), &ms) || ms < 0 || rest.empty()) {
        return Fail(error, L"usage: after <ms> <command>");
    }
    // The key is the due time and then a running number. The number keeps two commands due in the
    // same tick from overwriting each other and runs them in the order given.
    scheduled_[{GetTickCount64() + ms, schedule_seq_++}] = Scheduled{rest};
    ArmScheduleTimer();
    return true;
}

// One timer serves the whole schedule and is set for the earliest entry, which comes first because
// the map is sorted. Call it after each change to scheduled_; setting the timer again replaces its
// previous interval.
void SimApp::ArmScheduleTimer() {
    if (scheduled_.empty()) {
        KillTimer(main_, kScheduleTimer);
        return;
    }
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG due = scheduled_.begin()->first.first;
    // The times are unsigned, so an overdue entry would wrap to a huge delay without the
    // comparison. Due at 5000 with the clock at 4700 gives 300 ms; due at 4600 gives 0, which
    // Windows raises to its minimum interval.
    SetTimer(main_, kScheduleTimer, due > now ? static_cast<UINT>(due - now) : 0, nullptr);
}

// Runs the entries that are due, earliest first. The map and the clock are read again on each
// pass, because a command may schedule more; an "after 0" issued here is run in this same loop.
void SimApp::RunDueCommands() {
    while (!scheduled_.empty() && scheduled_.begin()->first.first <= GetTickCount64()) {
        // Copied and erased before it runs, since the command may change scheduled_ and must not
        // find itself still in it.
        const Scheduled due = scheduled_.begin()->second;
        scheduled_.erase(scheduled_.begin());
        // An entry with no event is a plain command and is logged with the source "after"; the
        // others go through RunTriggered with their event. Neither has a caller waiting for the
        // error, hence the null.
        if (due.event.empty()) {
            RunCommand(due.command, nullptr, L"after");
        } else {
            RunTriggered(due.event, due.when, due.command, nullptr);
        }
    }
    // Sets the timer for the next entry left, or stops it when none is.
    ArmScheduleTimer();
}

// Ends the same way as "close main", with a different reason passed to Quit.
bool SimApp::CmdQuit(const std::wstring& args, std::wstring* error) {
    Quit(L"command");
    return true;
}

}  // namespace sim
}  // namespace lmj
