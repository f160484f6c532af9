#include "shell/reply_settings_window.h"

#include <string>

#include "core/config.h"
#include "core/log.h"
#include "engine/engine.h"
#include "shell/settings_rules.h"
#include "shell/ui_kit.h"

namespace lmj {

namespace {

const wchar_t kClassName[] = L"LmjCsReplySettings";
constexpr int kClientWidth = 520;
constexpr int kClientHeight = 410;

// The window's state: one window per process.
struct DialogState {
    HWND window = nullptr;
    HWND owner = nullptr;
    Config* config = nullptr;
    int dpi = 96;
    UiFonts fonts;
    bool class_registered = false;
};

DialogState& State() {
    static DialogState state;
    return state;
}

int S(int value) { return ScaleForDpi(value, State().dpi); }

// The check box's state, or no value when the control does not exist.
std::optional<bool> CheckState(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    if (control == nullptr) return std::nullopt;
    return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The closing message of a window that is already gone, so no loop outside takes it for its own.
void DropClosedMessage() {
    MSG ended;
    PeekMessageW(&ended, reinterpret_cast<HWND>(-1), kMsgReplySettingsClosed, kMsgReplySettingsClosed,
                 PM_REMOVE);
}

}  // namespace

void BringWindowToFront(HWND window) {
    if (window == nullptr) return;
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

HWND ReplySettingsDialog::Handle() { return State().window; }

void ReplySettingsDialog::ShowModal(HWND owner, Engine* engine) {
    if (State().window != nullptr) {
        // Its state exists once: a second window would share it.
        BringWindowToFront(State().window);
        return;
    }
    if (Open(owner, engine != nullptr ? &engine->config() : nullptr) == nullptr) return;
    RunLoop();
}

HWND ReplySettingsDialog::Open(HWND owner, Config* config) {
    DialogState& s = State();
    if (s.window != nullptr) return nullptr;
    s.dpi = PrimaryMonitorDpi();
    s.owner = owner;
    s.config = config;
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (!s.class_registered) {
        WNDCLASSEXW wc = {sizeof(wc)};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = WndProc;
        wc.hInstance = module;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        s.class_registered = RegisterClassExW(&wc) != 0;
    }
    const DWORD style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
    const SIZE outer = OuterSizeForDpi(kClientWidth, kClientHeight, style, WS_EX_DLGMODALFRAME, s.dpi);
    HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, L"回复设置", style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, outer.cx, outer.cy, owner, nullptr, module, nullptr);
    if (window == nullptr) return nullptr;
    SizeWindowForDpi(window, kClientWidth, kClientHeight, s.dpi);  // the DPI it opened with
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    return window;
}

void ReplySettingsDialog::RunLoop() {
    if (State().window == nullptr) return;
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The program is ending (or the queue failed): close this window and leave the
            // quit message for the loop outside, which must end too.
            if (State().window != nullptr) DestroyWindow(State().window);
            DropClosedMessage();
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (msg.hwnd == nullptr && msg.message == kMsgReplySettingsClosed && State().window == nullptr) {
            return;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && State().window != nullptr) {
            PostMessageW(State().window, WM_CLOSE, 0, 0);
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (State().window == nullptr) {
            // Closed while a loop nested in this one ran, which took the closing message: the
            // window is gone all the same.
            DropClosedMessage();
            return;
        }
    }
}

HWND ReplySettingsDialog::CreateControl(const wchar_t* class_name, const wchar_t* caption, int x,
                                        int y, int width, int height, DWORD style, int id) {
    const DialogState& s = State();
    return CreateUiControl(s.window, GetModuleHandleW(nullptr), s.dpi, class_name, caption, x, y,
                           width, height, style, id, s.fonts.body);
}

void ReplySettingsDialog::OnCreate(HWND window) {
    DialogState& s = State();
    s.window = window;
    s.dpi = WindowDpi(window);
    UiFonts::Create(s.fonts, s.dpi);
    // Without the key the engine waits its own default; show that, not another number.
    double delay = kEngineDefaultReplyDelaySec;
    bool skip = false;
    bool relay = true;
    if (s.config != nullptr) {
        delay = s.config->GetDouble("reply_delay_sec", kEngineDefaultReplyDelaySec);
        skip = s.config->GetBool("reply.skip_if_others_replied", false);
        relay = s.config->GetBool("yorin.agent_reply_enabled", true);
    }
    HWND edit = CreateControl(L"EDIT", ReplyDelayDisplay(delay).c_str(), 38, 88, 56, 26,
                              ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, kIdReplyDelay);
    if (edit != nullptr) SendMessageW(edit, EM_SETLIMITTEXT, 3, 0);
    HWND skip_box = CreateControl(L"BUTTON", L"其他客服/机器人已回复时不再重复回复", 38, 196, 444, 24,
                                  BS_AUTOCHECKBOX | WS_TABSTOP, kIdSkipIfOthersReplied);
    if (skip_box != nullptr) SendMessageW(skip_box, BM_SETCHECK, skip ? BST_CHECKED : BST_UNCHECKED, 0);
    HWND relay_box = CreateControl(L"BUTTON", L"耀林云坐席回复自动转发给买家", 38, 266, 444, 24,
                                   BS_AUTOCHECKBOX | WS_TABSTOP, kIdAgentReplyRelay);
    if (relay_box != nullptr) SendMessageW(relay_box, BM_SETCHECK, relay ? BST_CHECKED : BST_UNCHECKED, 0);
    CreateControl(L"BUTTON", L"保存", 38, 328, 100, 32, BS_PUSHBUTTON | WS_TABSTOP, kIdReplySave);
    CreateControl(L"BUTTON", L"关闭", 150, 328, 100, 32, BS_PUSHBUTTON | WS_TABSTOP, kIdReplyClose);
}

void ReplySettingsDialog::Save(HWND window) {
    Config* config = State().config;
    if (config == nullptr) return;
    // A control that does not exist leaves its key as it is.
    HWND edit = GetDlgItem(window, kIdReplyDelay);
    if (edit != nullptr) {
        wchar_t text[32] = {};
        GetWindowTextW(edit, text, 32);
        config->Set("reply_delay_sec", JsonValue(ParseReplyDelay(text)));
    }
    const std::optional<bool> skip = CheckState(window, kIdSkipIfOthersReplied);
    if (skip) config->Set("reply.skip_if_others_replied", JsonValue(*skip));
    const std::optional<bool> relay = CheckState(window, kIdAgentReplyRelay);
    if (relay) config->Set("yorin.agent_reply_enabled", JsonValue(*relay));
    const bool saved = config->Save();
    const std::wstring line = ReplySettingsSavedLine(
        config->GetInt("reply_delay_sec", static_cast<int>(kEngineDefaultReplyDelaySec)),
        config->GetBool("reply.skip_if_others_replied", false),
        config->GetBool("yorin.agent_reply_enabled", true));
    if (saved) {
        LogInfo(line);
    } else {
        LogWarn(L"回复设置已在本次运行生效，但保存 config.json 失败（重启后会丢失）：" + config->PathW());
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
}

void ReplySettingsDialog::PaintLine(HDC dc, int y, const wchar_t* text) {
    const DialogState& s = State();
    const RECT r = {S(38), S(y), S(38 + 444), S(y + 18)};
    DrawTextIn(dc, r, text, kUiSecondaryText, s.fonts.note, DT_SINGLELINE | DT_VCENTER);
}

void ReplySettingsDialog::OnPaint(HWND window) {
    const DialogState& s = State();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    const int w = client.right;
    FillSolid(dc, client, kUiBackground);
    DrawTextIn(dc, RECT{S(22), S(10), w - S(22), S(36)}, L"回复时机与等待时长", kUiSecondaryText,
               s.fonts.note, DT_SINGLELINE | DT_VCENTER);
    DrawCard(dc, RECT{S(22), S(44), w - S(22), S(316)}, 10);
    DrawTextIn(dc, RECT{S(38), S(60), S(38 + 200), S(60 + 22)}, L"回复延迟（秒）", kUiText,
               s.fonts.body_bold, 0);
    DrawTextIn(dc, RECT{S(38 + 150), S(88), S(38 + 250), S(88 + 26)}, L"秒", kUiSecondaryText,
               s.fonts.body, 0);
    PaintLine(dc, 120, L"买家发来消息后先等这么久；这段时间里如果其他客服");
    PaintLine(dc, 139, L"或机器人已经回复，我们就不再重复回复；");
    PaintLine(dc, 158, L"只在没人回的时候，我们才自动回复。");
    PaintLine(dc, 226, L"填 0 表示不等，买家消息一到就立刻回复（不推荐）；");
    PaintLine(dc, 245, L"否则容易和真人客服撞车、两人同时回同一条消息。");
    PaintLine(dc, 292, L"坐席回复会自动发给对应买家；认不出当前会话时只存草稿。");
    EndPaint(window, &ps);
}

LRESULT CALLBACK ReplySettingsDialog::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        OnCreate(window);
        return 0;
    case WM_PAINT:
        OnPaint(window);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_COMMAND:
        if (LOWORD(wparam) == kIdReplySave) Save(window);
        if (LOWORD(wparam) == kIdReplyClose) PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DPICHANGED:
        FollowDpiChange(window, wparam, lparam, &State().dpi, &State().fonts);
        return 0;
    case WM_NCDESTROY: {
        DialogState& s = State();
        UiFonts::Destroy(s.fonts);
        s.window = nullptr;
        s.config = nullptr;
        PostThreadMessageW(GetCurrentThreadId(), kMsgReplySettingsClosed, 0, 0);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace lmj
