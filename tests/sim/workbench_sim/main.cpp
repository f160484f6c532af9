// Workbench simulator: a stand-in for the marketplace's chat workbench that tests and the demo
// drive through commands and observe through its event log. See tests/sim/README.md.
#include "workbench_sim/sim_app.h"

#include <shellapi.h>

#include <cwchar>

namespace lmj {
namespace sim {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// ---- event log ------------------------------------------------------------------------

EventLog::~EventLog() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool EventLog::Open(const std::wstring& path, bool append) {
    file_ =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    start_ = GetTickCount64();
    if (file_ == INVALID_HANDLE_VALUE) return false;
    if (append) {
        // Go on from the last event of the earlier runs; count their "ready" events.
        std::string bytes;
        char buf[8192];
        DWORD got = 0;
        while (ReadFile(file_, buf, sizeof(buf), &got, nullptr) && got > 0) bytes.append(buf, got);
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t end = bytes.find('\n', pos);
            if (end == std::string::npos) end = bytes.size();
            RawEvent e;
            if (ParseEventLine(bytes.substr(pos, end - pos), &e)) {
                seq_ = e.seq;
                if (e.name == "ready") ++run_;
            }
            pos = end + 1;
        }
        // A torn last line (an earlier run killed while writing) must not swallow the next event.
        if (!bytes.empty() && bytes.back() != '\n') {
            DWORD written = 0;
            WriteFile(file_, "\n", 1, &written, nullptr);
        }
    }
    return true;
}

void EventLog::Write(const std::string& name, const Fields& fields) {
    RawEvent e;
    e.seq = ++seq_;
    e.ms = static_cast<long>(GetTickCount64() - start_);
    e.name = name;
    for (const auto& f : fields) e.fields.emplace_back(f.first, ToUtf8(f.second));
    const std::string line = FormatEventLine(e) + "\n";
    if (file_ == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    SetFilePointer(file_, 0, nullptr, FILE_END);
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// ---- inbox ----------------------------------------------------------------------------

bool Inbox::Open(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    GetFileSizeEx(f, &size);
    CloseHandle(f);
    path_ = path;
    offset_ = static_cast<unsigned long long>(size.QuadPart);  // what is there already is not for this run
    return true;
}

std::vector<std::wstring> Inbox::TakeLines() {
    std::vector<std::wstring> lines;
    HANDLE f = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return lines;
    LARGE_INTEGER size = {};
    GetFileSizeEx(f, &size);
    const unsigned long long end = static_cast<unsigned long long>(size.QuadPart);
    if (end < offset_) {  // the file was started afresh
        offset_ = 0;
        partial_.clear();
    }
    if (end > offset_) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset_);
        SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
        char buf[8192];
        DWORD got = 0;
        while (offset_ < end && ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) {
            partial_.append(buf, got);
            offset_ += got;
        }
    }
    CloseHandle(f);
    size_t pos = 0;
    for (size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n', pos)) {
        std::string line = partial_.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(FromUtf8(line));
        pos = nl + 1;
    }
    partial_.erase(0, pos);
    return lines;
}

// ---- application ----------------------------------------------------------------------

namespace {

SimApp* g_app = nullptr;

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return g_app ? g_app->MainProc(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK EditWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return g_app->EditProc(hwnd, msg, wp, lp); }

bool CtrlDown() { return GetKeyState(VK_CONTROL) < 0; }

}  // namespace

SimApp::SimApp(HINSTANCE instance, EventLog* log) : instance_(instance), log_(log) {
    g_app = this;
    settings_[L"ctrl_enter"] = L"newline";
    settings_[L"send_key"] = L"enter";
    settings_[L"auto_signs"] = L"on";
    settings_[L"countdown"] = L"180";
    settings_[L"switch_delay"] = L"0";
    settings_[L"switch_two_step"] = L"off";
    settings_[L"chat_contrast"] = L"normal";
    settings_[L"chat_font"] = L"normal";
    settings_[L"read_marks"] = L"off";
    settings_[L"pending_order"] = L"arrival";
    settings_[L"rows_until_reply"] = L"off";
    CreateFonts();
}

SimApp::~SimApp() {
    for (auto& f : fonts_) DeleteObject(f.second);
    g_app = nullptr;
}

bool SimApp::CreateMainWindow(const std::wstring& title) {
    WNDCLASSEXW wc = {sizeof(wc)};
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kMainClass;
    if (!RegisterClassExW(&wc)) return false;
    // A popup exactly covering the screen: window rectangle = client rectangle, so the
    // assistant's region fractions land on exact pixels.
    main_ = CreateWindowExW(0, kMainClass, title.c_str(), WS_POPUP | WS_CLIPCHILDREN, 0, 0, kScreenW, kScreenH, nullptr,
                            nullptr, instance_, nullptr);
    if (!main_) return false;
    edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, kInputBox.x,
                            kInputBox.y, kInputBox.w, kInputBox.h, main_, nullptr, instance_, nullptr);
    SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(Font(kChatFontPx)), TRUE);
    edit_base_proc_ =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditWndProc)));
    SetTimer(main_, kTickTimer, 250, nullptr);
    ShowWindow(main_, SW_SHOW);
    UpdateWindow(main_);
    SetForegroundWindow(main_);
    SetFocus(edit_);
    return true;
}

void SimApp::Redraw() {
    if (!main_) return;
    // Paint now rather than at the next idle moment: when a command returns, the screen
    // already shows its effect.
    RedrawWindow(main_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void SimApp::RedrawBox(const Box& box) {
    if (!main_) return;
    RECT r = {box.x, box.y, box.right(), box.bottom()};
    RedrawWindow(main_, &r, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

bool SimApp::SettingIs(const std::wstring& key, const std::wstring& value) const {
    auto it = settings_.find(key);
    return it != settings_.end() && it->second == value;
}

bool SimApp::SettingOn(const std::wstring& key) const { return SettingIs(key, L"on"); }

int SimApp::SettingInt(const std::wstring& key) const {
    auto it = settings_.find(key);
    return it == settings_.end() ? 0 : static_cast<int>(std::wcstol(it->second.c_str(), nullptr, 10));
}

const Conversation* SimApp::Displayed() { return Find(shown_id_); }

void SimApp::FinishSwitch() {
    KillTimer(main_, kSwitchTimer);
    if (shown_id_ == open_id_ && !shown_partial_) return;
    shown_id_ = open_id_;
    shown_partial_ = false;
    log_->Write("drawn", {{"conv", open_id_}});
    Redraw();
}

void SimApp::SetInbox(Inbox* inbox) {
    inbox_ = inbox;
    if (inbox_ && inbox_->active()) SetTimer(main_, kInboxTimer, 50, nullptr);
}

void SimApp::OnTimer(UINT_PTR id) {
    if (id == kScheduleTimer) {
        RunDueCommands();
    } else if (id == kTickTimer) {
        TickCountdowns();
    } else if (id == kSwitchTimer) {
        FinishSwitch();
    } else if (id == kTypingTimer) {
        TypeNextCharacter();
    } else if (id == kInboxTimer && inbox_) {
        for (const std::wstring& line : inbox_->TakeLines()) {
            if (quitting_) break;
            RunScript(line, L"inbox");
        }
    }
}

std::wstring SimApp::InputText() const {
    if (!edit_) return std::wstring();
    const int n = GetWindowTextLengthW(edit_);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(edit_, &text[0], n + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

void SimApp::SetInputText(const std::wstring& text, const std::wstring& who) {
    if (!edit_) return;
    setting_input_ = true;
    SetWindowTextW(edit_, text.c_str());
    // The caret after the text, where a chat client leaves it when it brings a draft back.
    const int end = GetWindowTextLengthW(edit_);
    SendMessageW(edit_, EM_SETSEL, end, end);
    setting_input_ = false;
    origins_.Set(InputText(), who);
}

void SimApp::SyncOrigins() {
    const std::wstring now = InputText();
    if (now != origins_.text()) origins_.Change(now, std::wstring::npos, std::wstring::npos, kByAssistant);
}

namespace {

// Messages after which the edit control may hold another text.
bool ChangesText(UINT msg) {
    switch (msg) {
        case WM_CHAR:
        case WM_KEYDOWN:
        case WM_PASTE:
        case WM_CUT:
        case WM_CLEAR:
        case WM_UNDO:
        case EM_UNDO:
        case EM_REPLACESEL:
        case WM_SETTEXT:
        case WM_IME_CHAR:
        case WM_IME_COMPOSITION:
            return true;
    }
    return false;
}

}  // namespace

std::wstring WithoutCr(const std::wstring& text) {
    std::wstring plain;
    for (wchar_t c : text) {
        if (c != L'\r') plain += c;
    }
    return plain;
}

LRESULT SimApp::CallEditBase(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (setting_input_ || !ChangesText(msg)) return CallWindowProcW(edit_base_proc_, hwnd, msg, wp, lp);
    DWORD start = 0, end = 0;
    CallWindowProcW(edit_base_proc_, hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const LRESULT result = CallWindowProcW(edit_base_proc_, hwnd, msg, wp, lp);
    const std::wstring now = InputText();
    if (now != origins_.text()) origins_.Change(now, start, end, input_merchant_ ? kByMerchant : kByAssistant);
    return result;
}

void SimApp::OpenConversation(std::wstring id, const std::wstring& trigger) {
    Conversation* next = Find(id);
    if (!next) return;
    if (id != open_id_) {
        // Each conversation keeps its unsent text, and who typed it, while another is open.
        if (Conversation* current = Open()) {
            SyncOrigins();
            current->draft = origins_.text();
            current->draft_who = origins_.who();
        }
        open_id_ = id;
        SetInputText(next->draft, next->draft_who);
    }
    next->unread = 0;
    Fields fields = {{"conv", id}, {"nick", next->nickname}, {"trigger", trigger}};
    const int delay = SettingInt(L"switch_delay");
    if (delay > 0 && (id != shown_id_ || shown_partial_)) {
        // The workbench is slow to draw the conversation: first the old one stays (or, in two
        // steps, the new header shows over an empty chat), the full picture comes later.
        shown_partial_ = SettingOn(L"switch_two_step");
        if (shown_partial_) shown_id_ = id;
        SetTimer(main_, kSwitchTimer, static_cast<UINT>(delay), nullptr);
        fields.push_back({"shown", shown_partial_ ? L"partial" : L"stale"});
    } else {
        KillTimer(main_, kSwitchTimer);
        shown_id_ = id;
        shown_partial_ = false;
    }
    log_->Write("opened", fields);
    AfterOpen(id);
    Redraw();
}

void SimApp::SendFromInput(const std::wstring& via) {
    Conversation* conv = Open();
    SyncOrigins();
    const std::wstring plain = WithoutCr(origins_.text());
    const std::wstring origin = origins_.Label();
    const bool blank = plain.find_first_not_of(L" \t\n\x3000") == std::wstring::npos;
    if (!conv || blank) {
        log_->Write("send_skipped", {{"conv", open_id_}, {"reason", conv ? L"empty" : L"no conversation"}});
        return;
    }
    if (PromptStopsSend(*conv, plain)) return;
    conv->messages.push_back(Message{1, plain});
    SetInputText(L"", L"");
    log_->Write("sent",
                {{"conv", conv->id}, {"nick", conv->nickname}, {"text", plain}, {"via", via}, {"origin", origin}});
    AfterSend(*conv);
    Redraw();
}

void SimApp::Quit(const std::wstring& reason) {
    if (quitting_) return;
    quitting_ = true;
    log_->Write("quit", {{"reason", reason}});
    PostQuitMessage(0);
}

bool ReadClipboardText(HWND owner, std::wstring* text) {
    text->clear();
    // Another program (the assistant setting its reply) may hold the clipboard for a moment.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (OpenClipboard(owner)) {
            bool found = false;
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(data))) {
                    *text = p;
                    found = true;
                    GlobalUnlock(data);
                }
            }
            CloseClipboard();
            return found;
        }
        Sleep(20);
    }
    return false;
}

bool WriteClipboardText(HWND owner, const std::wstring& text) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (OpenClipboard(owner)) {
            bool ok = false;
            EmptyClipboard();
            const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
            if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
                if (void* p = GlobalLock(mem)) {
                    memcpy(p, text.c_str(), bytes);
                    GlobalUnlock(mem);
                    ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
                }
                if (!ok) GlobalFree(mem);
            }
            CloseClipboard();
            return ok;
        }
        Sleep(20);
    }
    return false;
}

void SimApp::OnPaste(HWND edit) {
    ReadClipboardText(edit, &last_paste_);
    log_->Write("paste", {{"conv", open_id_}, {"text", last_paste_}, {"origin", InputOrigin()}});
}

void SimApp::OnMainClick(int x, int y) {
    // A click on a row is an input event: a reaction before it may move the rows, and the
    // click then hits whatever row is at that place.
    if (PendingRowAt(x, y) >= 0) {
        OnInputEvent(L"row_click", [&] { ClickPendingRow(x, y); });
        return;
    }
    if (ListRowAt(x, y) >= 0) {
        OnInputEvent(L"list_click", [&] { ClickListRow(x, y); });
        return;
    }
    if (kSendButton.Contains(x, y)) {
        log_->Write("click", {{"window", L"main"},
                              {"x", std::to_wstring(x)},
                              {"y", std::to_wstring(y)},
                              {"target", L"send_button"},
                              {"origin", InputOrigin()}});
        SendFromInput(input_merchant_ ? L"merchant" : L"button");
    }
}

int SimApp::ListRowAt(int x, int y) const {
    if (x < 0 || x >= kListRight || y < kListTop) return -1;
    const size_t row = static_cast<size_t>((y - kListTop) / kRowHeight);
    return row < conversations_.size() ? static_cast<int>(row) : -1;
}

void SimApp::ClickListRow(int x, int y) {
    const int row = ListRowAt(x, y);
    const std::wstring id = row >= 0 ? conversations_[static_cast<size_t>(row)].id : std::wstring();
    // A row with a badge opens with trigger "badge", as the unread-badge source clicks it.
    const bool badge = badges_.count(id) > 0;
    log_->Write("click", {{"window", L"main"},
                          {"x", std::to_wstring(x)},
                          {"y", std::to_wstring(y)},
                          {"target", row < 0 ? L"list"
                                     : badge ? L"badge_row"
                                             : L"list_row"},
                          {"origin", InputOrigin()}});
    if (row >= 0) OpenConversation(id, input_merchant_ ? L"merchant" : badge ? L"badge" : L"list");
}

LRESULT SimApp::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            HDC mem = CreateCompatibleDC(dc);
            HBITMAP bmp = CreateCompatibleBitmap(dc, kScreenW, kScreenH);
            HGDIOBJ old = SelectObject(mem, bmp);
            Paint(mem);
            BitBlt(dc, 0, 0, kScreenW, kScreenH, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteObject(bmp);
            DeleteDC(mem);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_CTLCOLOREDIT:
            SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
            SetTextColor(reinterpret_cast<HDC>(wp), RGB(0x22, 0x22, 0x22));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        case WM_SETFOCUS:
            SetFocus(edit_);
            return 0;
        case WM_LBUTTONDOWN:
            OnMainClick(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
            return 0;
        case WM_SYSCOMMAND:
            // A lone Alt press (which the assistant uses to take the foreground) must not open
            // a menu that would swallow the next keys.
            if ((wp & 0xFFF0) == SC_KEYMENU) return 0;
            break;
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            if (wp == VK_MENU) return 0;
            break;
        case WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            if (!cds || cds->dwData != kCopyDataCommand) return 0;
            const std::string bytes(static_cast<const char*>(cds->lpData), cds->cbData);
            // A command may arrive while the merchant's input is being handled (it is sent, so
            // it comes in whenever the queue is looked at): it is nobody's input.
            const bool merchant = input_merchant_;
            input_merchant_ = false;
            const bool ok = RunScript(FromUtf8(bytes), L"control");
            input_merchant_ = merchant;
            return ok ? 1 : 0;
        }
        case WM_TIMER:
            OnTimer(wp);
            return 0;
        case WM_CLOSE:
            Quit(L"close");
            return 0;
        case WM_DESTROY:
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT SimApp::EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Keys act on key-down only: stray key-ups (the assistant releases Enter, V, C, A, Esc and
    // Tab after every send) must do nothing.
    switch (msg) {
        case WM_KEYDOWN:
            if (wp == VK_RETURN) {
                // The send key is the workbench's setting: Enter (Ctrl+Enter then makes a new
                // line, or sends too) or Ctrl+Enter (a plain Enter then makes a new line).
                const bool ctrl = CtrlDown();
                const bool sends =
                    SettingIs(L"send_key", L"ctrl_enter") ? ctrl : !ctrl || SettingIs(L"ctrl_enter", L"send");
                if (!sends) {
                    SendMessageW(hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"\r\n"));
                    log_->Write(
                        "newline",
                        {{"conv", open_id_}, {"key", ctrl ? L"ctrl_enter" : L"enter"}, {"origin", InputOrigin()}});
                } else {
                    const wchar_t* via = input_merchant_ ? L"merchant" : ctrl ? L"ctrl_enter" : L"enter";
                    OnInputEvent(L"enter", [&] { SendFromInput(via); });
                }
                return 0;
            }
            if (CtrlDown() && wp == 'A') {
                SendMessageW(hwnd, EM_SETSEL, 0, -1);
                log_->Write("select_all", {{"conv", open_id_}, {"origin", InputOrigin()}});
                return 0;
            }
            if (CtrlDown() && wp == 'V') {
                SendMessageW(hwnd, WM_PASTE, 0, 0);
                return 0;
            }
            break;
        case WM_CHAR:
            // The characters of the keys handled above (Enter, Ctrl+Enter, Ctrl+A, Ctrl+V); a
            // line break typed as a character (a Unicode key event) is typed text.
            if ((wp == L'\r' || wp == L'\n' || wp == 0x01 || wp == 0x16) && last_key_vk_ != VK_PACKET) return 0;
            break;
        case WM_PASTE: {
            // A reaction before it may open another conversation: the paste lands there.
            LRESULT result = 0;
            OnInputEvent(L"paste", [&] {
                OnPaste(hwnd);
                result = CallEditBase(hwnd, msg, wp, lp);
            });
            return result;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {  // a second press soon after the first, at the same place
            LRESULT result = 0;
            OnInputEvent(L"input_click", [&] {
                POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
                ClientToScreen(hwnd, &p);
                log_->Write("click", {{"window", L"main"},
                                      {"x", std::to_wstring(p.x)},
                                      {"y", std::to_wstring(p.y)},
                                      {"target", L"input_box"},
                                      {"conv", open_id_},
                                      {"origin", InputOrigin()}});
                result = CallEditBase(hwnd, msg, wp, lp);
                // The button's release was handled already (by a reaction's wait for free
                // hands): the box must not keep the mouse captured for a press that is over.
                if (GetCapture() == hwnd && GetAsyncKeyState(VK_LBUTTON) >= 0) ReleaseCapture();
            });
            return result;
        }
        // A right-button release with no press before it (the assistant releases every button
        // after a send) must not open the edit's context menu, which would take the next keys.
        case WM_RBUTTONDOWN:
            right_button_down_ = true;
            break;
        case WM_RBUTTONUP:
            if (!right_button_down_) return 0;
            right_button_down_ = false;
            break;
    }
    return CallEditBase(hwnd, msg, wp, lp);
}

LRESULT SimApp::ExtraProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    ExtraWindow* w = nullptr;
    for (auto& e : extras_) {
        if (e->hwnd == hwnd) w = e.get();
    }
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client;
            GetClientRect(hwnd, &client);
            if (w) PaintExtra(dc, *w, client);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_LBUTTONDOWN:
            if (w && w->on_click) {
                // A copy: the click may close or replace this very window (a reaction's
                // command), which would destroy the handler while it runs.
                const auto on_click = w->on_click;
                on_click(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
            }
            return 0;
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace sim
}  // namespace lmj

namespace {

using lmj::sim::FromUtf8;
using lmj::sim::ToUtf8;

std::wstring ReadTextFile(const std::wstring& path, bool* ok) {
    *ok = false;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::wstring();
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) bytes.append(buf, got);
    CloseHandle(f);
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    *ok = true;
    return FromUtf8(bytes);
}

// Client mode: hand each command to the running simulator; exit code 0 when all were accepted.
int SendCommands(const std::vector<std::wstring>& commands) {
    HWND target = FindWindowW(lmj::sim::kMainClass, nullptr);
    if (!target) return 2;
    for (const std::wstring& command : commands) {
        const std::string bytes = ToUtf8(command);
        COPYDATASTRUCT cds = {};
        cds.dwData = lmj::sim::kCopyDataCommand;
        cds.cbData = static_cast<DWORD>(bytes.size());
        cds.lpData = const_cast<char*>(bytes.data());
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 10000,
                                 &result) ||
            result != 1) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring log_path = L"workbench_sim_events.log";
    std::wstring title = lmj::sim::kDefaultTitle;
    std::wstring inbox_path;
    std::vector<std::wstring> scripts, sends;
    bool empty = false;
    bool append = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == L"--log" && has_value) {
            log_path = argv[++i];
        } else if (arg == L"--script" && has_value) {
            scripts.push_back(argv[++i]);
        } else if (arg == L"--title" && has_value) {
            title = argv[++i];
        } else if (arg == L"--send" && has_value) {
            sends.push_back(argv[++i]);
        } else if (arg == L"--inbox" && has_value) {
            inbox_path = argv[++i];
        } else if (arg == L"--empty") {
            empty = true;
        } else if (arg == L"--append") {
            append = true;
        } else {
            LocalFree(argv);
            return 3;
        }
    }
    LocalFree(argv);
    if (!sends.empty()) return SendCommands(sends);

    lmj::sim::EventLog log;
    if (!log.Open(log_path, append)) return 4;
    lmj::sim::Inbox inbox;
    if (!inbox_path.empty() && !inbox.Open(inbox_path)) {
        log.Write("inbox_error", {{"path", inbox_path}});
        return 6;
    }
    lmj::sim::SimApp app(instance, &log);
    if (!app.CreateMainWindow(title)) return 5;
    if (!empty) app.LoadDefaultScenario();
    for (const std::wstring& path : scripts) {
        bool ok = false;
        const std::wstring text = ReadTextFile(path, &ok);
        if (!ok) {
            log.Write("script_error", {{"path", path}});
            continue;
        }
        app.RunScript(text, L"script");
    }
    app.SetInbox(&inbox);
    log.Write("ready", {{"pid", std::to_wstring(GetCurrentProcessId())},
                        {"title", title},
                        {"run", std::to_wstring(log.run())},
                        {"append", append ? L"1" : L"0"}});
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        app.OnRetrieved(msg);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        app.AfterDispatch();
    }
    // Not visible before it goes: without a window manager, hiding a managed window (the
    // full-screen main window is one) waits about 2 s for a manager to answer.
    SetWindowLongW(app.main(), GWL_STYLE, GetWindowLongW(app.main(), GWL_STYLE) & ~WS_VISIBLE);
    DestroyWindow(app.main());
    return 0;
}
