/*
 * Edits three keys of a running configuration in a small window of its own. One frame object,
 * shared through Frame(), holds the window, its fonts and the pointer to the configuration being
 * edited. Open stores that pointer before the window is created, OnCreate fills the controls from
 * it, Save writes them back, and the last window message clears it. Saving and closing both end in
 * a posted WM_CLOSE, after which the message loop started by ShowModal returns.
 */
#include "shell/reply_settings_window.h"

#include <string>

#include "core/config.h"
#include "core/log.h"
#include "engine/engine.h"
#include "shell/settings_rules.h"
#include "ui/modal_frame.h"
#include "ui/window_seams.h"

namespace lmj {

namespace {

// What the open window edits.
struct ReplyWindowState {
    // Borrowed, not owned: it must outlive the window. When null, the controls show the defaults
    // and Save does nothing.
    Config* config = nullptr;
};

// The frame is built on the first call and the same one is returned from then on, so the
// description below is filled in once per process.
WindowFrame<ReplyWindowState>& Frame() {
    static WindowFrame<ReplyWindowState> frame([] {
        FrameSpec spec;
        spec.class_name = L"LmjCsReplySettings";
        spec.window_proc = ReplySettingsDialog::WndProc;
        spec.title = L"回复设置";
        spec.style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
        spec.client_width = 520;
        spec.client_height = 410;
        spec.paint = ReplySettingsDialog::OnPaint;
        spec.disables_owner = false;
        return spec;
    }());
    return frame;
}

HWND CreateControl(const wchar_t* class_name, const wchar_t* caption, int x, int y, int width, int height, DWORD style,
                   int id) {
    return Frame().AddControl(class_name, caption, x, y, width, height, style, id, Frame().fonts().body);
}

void OnCreate() {
    // Without the key the engine waits its own default; show that, not another number.
    double delay = kEngineDefaultReplyDelaySec;
    bool skip = false;
    bool relay = true;
    // The fallbacks match those Save uses for its log line; change them in both places, or a
    // missing key would be shown one way and logged another.
    if (const Config* config = Frame().state().config) {
        delay = config->GetDouble("reply_delay_sec", kEngineDefaultReplyDelaySec);
        skip = config->GetBool("reply.skip_if_others_replied", false);
        relay = config->GetBool("yorin.agent_reply_enabled", true);
    }
    HWND edit = CreateControl(L"EDIT", ReplyDelayDisplay(delay).c_str(), 38, 88, 56, 26,
                              ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, kIdReplyDelay);
    // At most three digits can be typed, so 0 to 999. The box can also be left empty, and
    // ParseReplyDelay decides what that means.
    if (edit != nullptr) SendMessageW(edit, EM_SETLIMITTEXT, 3, 0);
    SetChecked(CreateControl(L"BUTTON", L"其他客服/机器人已回复时不再重复回复", 38, 196, 444, 24,
                             BS_AUTOCHECKBOX | WS_TABSTOP, kIdSkipIfOthersReplied),
               skip);
    SetChecked(CreateControl(L"BUTTON", L"耀林云坐席回复自动转发给买家", 38, 266, 444, 24, BS_AUTOCHECKBOX | WS_TABSTOP,
                             kIdAgentReplyRelay),
               relay);
    CreateControl(L"BUTTON", L"保存", 38, 328, 100, 32, BS_PUSHBUTTON | WS_TABSTOP, kIdReplySave);
    CreateControl(L"BUTTON", L"关闭", 150, 328, 100, 32, BS_PUSHBUTTON | WS_TABSTOP, kIdReplyClose);
}

// Draws one note line, 18 units high and as wide as the check boxes. Sums are scaled as a whole,
// so each edge is rounded once.
void PaintLine(HDC dc, int y, const wchar_t* text) {
    const ModalFrame& f = Frame();
    const RECT r = {f.Scale(38), f.Scale(y), f.Scale(38 + 444), f.Scale(y + 18)};
    DrawTextIn(dc, r, text, kUiSecondaryText, f.fonts().note, DT_SINGLELINE | DT_VCENTER);
}

}  // namespace

HWND ReplySettingsDialog::Handle() { return Frame().window(); }

void ReplySettingsDialog::ShowModal(HWND owner, Engine* engine) {
    if (Frame().FrontIfOpen()) return;
    // The loop is entered only for a window that was really created.
    if (Open(owner, engine != nullptr ? &engine->config() : nullptr) != nullptr) RunLoop();
}

HWND ReplySettingsDialog::Open(HWND owner, Config* config) {
    // The state has to be in place before the window is created, because WM_CREATE arrives during
    // creation and OnCreate reads it.
    if (!Frame().Begin(ReplyWindowState{config})) return nullptr;
    return Frame().Open(owner);
}

void ReplySettingsDialog::RunLoop() { Frame().RunLoop(); }

// Puts the values into the running configuration first and writes the file afterwards, so a failed
// write still leaves them in force until the program ends. The window closes in both cases.
void ReplySettingsDialog::Save(HWND window) {
    Config* config = Frame().state().config;
    if (config == nullptr) return;
    // A control that does not exist leaves its key as it is.
    HWND edit = GetDlgItem(window, kIdReplyDelay);
    if (edit != nullptr) config->Set("reply_delay_sec", JsonValue(ParseReplyDelay(WindowText(edit))));
    const std::optional<bool> skip = CheckState(GetDlgItem(window, kIdSkipIfOthersReplied));
    // Tests whether the box could be read, not whether it is ticked: an unticked box is stored as
    // false.
    if (skip) config->Set("reply.skip_if_others_replied", JsonValue(*skip));
    const std::optional<bool> relay = CheckState(GetDlgItem(window, kIdAgentReplyRelay));
    if (relay) config->Set("yorin.agent_reply_enabled", JsonValue(*relay));
    const bool saved = config->Save();
    // Read back from the configuration rather than from the controls, so the line also shows the
    // value of a key that was left alone.
    const std::wstring line = ReplySettingsSavedLine(
        config->GetInt("reply_delay_sec", static_cast<int>(kEngineDefaultReplyDelaySec)),
        config->GetBool("reply.skip_if_others_replied", false), config->GetBool("yorin.agent_reply_enabled", true));
    if (saved) {
        LogInfo(line);
    } else {
        LogWarn(L"回复设置已在本次运行生效，但保存 config.json 失败（重启后会丢失）：" + config->PathW());
    }
    // Posted, not sent, so that this handler returns before the window is closed.
    PostMessageW(window, WM_CLOSE, 0, 0);
}

void ReplySettingsDialog::OnPaint(HDC dc, const RECT& layout) {
    const ModalFrame& f = Frame();
    const UiFonts& fonts = f.fonts();
    // The layout is already in scaled pixels; only the margins taken from it need scaling.
    const int w = layout.right;
    DrawTextIn(dc, RECT{f.Scale(22), f.Scale(10), w - f.Scale(22), f.Scale(36)}, L"回复时机与等待时长",
               kUiSecondaryText, fonts.note, DT_SINGLELINE | DT_VCENTER);
    // Drawn before the texts that lie on it. It ends at 316, above the buttons, which start at
    // 328.
    DrawCard(dc, RECT{f.Scale(22), f.Scale(44), w - f.Scale(22), f.Scale(316)}, 10);
    DrawTextIn(dc, RECT{f.Scale(38), f.Scale(60), f.Scale(38 + 200), f.Scale(60 + 22)}, L"回复延迟（秒）", kUiText,
               fonts.body_bold, 0);
    DrawTextIn(dc, RECT{f.Scale(38 + 150), f.Scale(88), f.Scale(38 + 250), f.Scale(88 + 26)}, L"秒", kUiSecondaryText,
               fonts.body, 0);
    // Note lines follow each other at 19 units, one more than their height, so they do not
    // overlap. The gaps between the groups hold the controls placed by OnCreate; move both
    // together.
    PaintLine(dc, 120, L"买家发来消息后先等这么久；这段时间里如果其他客服");
    PaintLine(dc, 139, L"或机器人已经回复，我们就不再重复回复；");
    PaintLine(dc, 158, L"只在没人回的时候，我们才自动回复。");
    PaintLine(dc, 226, L"填 0 表示不等，买家消息一到就立刻回复（不推荐）；");
    PaintLine(dc, 245, L"否则容易和真人客服撞车、两人同时回同一条消息。");
    PaintLine(dc, 292, L"坐席回复会自动发给对应买家；认不出当前会话时只存草稿。");
}

LRESULT CALLBACK ReplySettingsDialog::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // The frame sees each message first, and what it handles does not reach the switch below.
    if (Frame().Handle(window, message, wparam, lparam, &result)) return result;
    switch (message) {
        case WM_CREATE:
            OnCreate();
            return 0;
        case WM_COMMAND:
            if (LOWORD(wparam) == kIdReplySave) Save(window);
            // Esc (IDCANCEL) closes without saving, as the close button does.
            if (LOWORD(wparam) == kIdReplyClose || LOWORD(wparam) == IDCANCEL) PostMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        case WM_NCDESTROY:
            // The window's last message: the borrowed pointer is dropped here so that it cannot
            // outlast the window.
            Frame().state().config = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace lmj
