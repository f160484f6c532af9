/*
 * Runs the modal update window, from building its controls to starting background jobs and showing
 * their outcome. ShowModal puts fresh state into the one shared frame, and WndProc offers a
 * message to that frame before its own switch picks a handler. A check or install is started with
 * the window's handle and ends as a message to WndProc, whose handler reads the details from
 * UpdateState. Settings go through the config file, and the engine then reloads them. After a
 * prepared install the window closes first and ShowModal then ends the program.
 */
#include "shell/update_window.h"

#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "engine/engine.h"
#include "shell/main_window.h"
#include "shell/shell_platform.h"
#include "ui/modal_frame.h"
#include "ui/window_seams.h"
#include "update/update_files.h"
#include "update/update_jobs.h"
#include "update/update_settings.h"
#include "update/update_state.h"
#include "update/update_window_text.h"

namespace lmj {

namespace {

constexpr COLORREF kHeaderTop = RGB(112, 84, 190);
constexpr COLORREF kHeaderBottom = RGB(84, 60, 150);
constexpr COLORREF kSubtitle = RGB(226, 216, 250);

// What the window shows and does besides its controls; fresh at every opening.
struct WindowState {
    // Borrowed from the caller of ShowModal. ConfigPath uses it without a null test, so loading
    // and saving need a window opened through ShowModal.
    Engine* engine = nullptr;
    // True from the start of a check or install until its done message; closing is refused
    // meanwhile.
    bool busy = false;
    // Set by OnInstallDone and read by ShowModal once the window is gone.
    bool exit_for_update = false;
    // The log as it was passed in, with bare \n line ends; the edit box gets \r\n instead.
    std::wstring log_text;
    std::wstring status_text;
};

// The frame is made on the first call and then reused for later openings; only its WindowState is
// replaced, by Begin in ShowModal.
WindowFrame<WindowState>& Frame() {
    static WindowFrame<WindowState> frame([] {
        FrameSpec spec;
        spec.class_name = kUpdateWindowClass;
        spec.window_proc = UpdateWindow::WndProc;
        spec.title = kUpdateWindowTitle;
        spec.client_width = 620;
        spec.client_height = 600;
        spec.icon = IDI_APPLICATION;  // the program has none of that name: the system's
        spec.paint = UpdateWindow::OnPaint;
        return spec;
    }());
    return frame;
}

HWND Item(int id) { return Frame().Item(id); }

HWND CreateControl(const wchar_t* class_name, const wchar_t* caption, int x, int y, int width, int height, DWORD style,
                   int id, HFONT font) {
    return Frame().AddControl(class_name, caption, x, y, width, height, style, id, font);
}

void Label(const wchar_t* text, int x, int y, int width, int height) {
    // Labels share id 0 because nothing looks them up again. SS_NOPREFIX shows an ampersand as it
    // is instead of underlining the next letter.
    CreateControl(L"Static", text, x, y, width, height, SS_NOPREFIX, 0, Frame().fonts().note);
}

void CheckBox(const wchar_t* caption, int x, int y, int width, int id) {
    // Unthemed, so the window's colours reach the box and its caption.
    Frame().AddUnthemedCheckBox(caption, x, y, width, 24, id, Frame().fonts().body);
}

void PushButton(const wchar_t* caption, int x, int y, int width, int height, int id) {
    CreateControl(L"Button", caption, x, y, width, height, WS_TABSTOP, id, Frame().fonts().button);
}

void CreateControls() {
    const UiFonts& f = Frame().fonts();
    // The version and status labels lie on the card that OnPaint draws from y 66 to 138, so moving
    // one means moving the other.
    CreateControl(L"Static", L"", 24, 74, 260, 24, SS_NOPREFIX, kUpdIdVersion, f.body_bold);
    CreateControl(L"Static", kUpdateWindowNotChecked, 308, 74, 300, 24, SS_NOPREFIX, kUpdIdStatus, f.body);
    Label(L"更新源（update.json 的地址，https 网址或本地/共享盘路径）", 18, 150, 584, 22);
    CreateControl(L"Edit", L"", 18, 174, 584, 28, WS_BORDER | ES_AUTOHSCROLL, kUpdIdSource, f.body);
    Label(L"检查间隔（小时）", 18, 212, 130, 22);
    // ES_NUMBER only filters typing, so pasted text can still hold other characters; OnSaveClicked
    // parses the field again. The 6 is a placeholder until LoadSettings fills in the stored
    // interval.
    CreateControl(L"Edit", L"6", 156, 210, 52, 26, WS_BORDER | ES_NUMBER, kUpdIdInterval, f.body);
    CheckBox(L"启用自动检查", 228, 210, 140, kUpdIdAutoCheck);
    CheckBox(L"发现新版直接升级并重启", 368, 210, 220, kUpdIdAutoInstall);
    Label(L"安全：只接受 https 更新源，明文 http 一律拒绝", 18, 240, 500, 22);
    PushButton(L"立即检查", 18, 276, 130, 34, kUpdIdCheck);
    PushButton(L"下载并安装", 158, 276, 140, 34, kUpdIdInstall);
    PushButton(L"跳过此版本", 308, 276, 130, 34, kUpdIdSkip);
    PushButton(L"保存设置", 18, 320, 120, 32, kUpdIdSave);
    PushButton(L"打开升级日志", 148, 320, 140, 32, kUpdIdOpenLog);
    PushButton(L"关闭", 478, 320, 120, 32, kUpdIdClose);
    Label(L"检查结果 / 更新说明", 18, 364, 584, 22);
    CreateControl(L"Edit", L"", 18, 388, 584, 190, WS_VSCROLL | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                  kUpdIdLog, f.mono);
}

// A state that cannot be read counts as unchecked.
bool IsChecked(int id) { return CheckState(Item(id)).value_or(false); }

void EnableOffer(bool enable) {
    Frame().EnableItem(kUpdIdInstall, enable);
    Frame().EnableItem(kUpdIdSkip, enable);
}

// The file the engine reads: config.json beside the executable.
std::wstring ConfigPath() { return Frame().state().engine->config().PathW(); }

void ReloadEngineSettings() {
    if (Frame().state().engine != nullptr) Frame().state().engine->ReloadSettings();
}

void OnCreate() {
    // The controls have to exist before LoadSettings and SetLog look them up to fill them.
    CreateControls();
    UpdateWindow::LoadSettings();
    // Install and skip wait for an available version reported by a check made here.
    EnableOffer(false);
    UpdateWindow::SetLog(UpdateWindowIntroText(VersionLabel()));
}

void OnCloseRequest(HWND window) {
    // The running job reports to this window, so it has to stay until the done message arrives.
    // OnInstallDone does not pass through here: it clears busy and destroys the window itself.
    if (Frame().state().busy) {
        Frame().Ask(kUpdateWindowWaitText, kUpdateWindowWaitCaption, MB_ICONINFORMATION | MB_OK);
        return;
    }
    DestroyWindow(window);
}

// Editable fields get white behind their text. Labels and check boxes draw transparently over the
// window's background colour.
LRESULT ColourControl(WPARAM dc, bool edit) {
    if (edit) return ControlColours(dc, kUiText, kUiWhite, Frame().white_brush());
    SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
    return ControlColours(dc, kUiText, kUiBackground, Frame().background_brush());
}

}  // namespace

void UpdateWindow::ShowModal(HWND owner, Engine* engine) {
    if (engine == nullptr || Frame().FrontIfOpen()) return;
    // Naming only the engine resets the other fields to their defaults, so no busy flag, exit
    // request or log text carries over from the last opening.
    Frame().Begin(WindowState{engine});
    if (!Frame().ShowModal(owner)) {
        LogError(FormatW(L"升级窗口创建失败 err=%lu", GetLastError()));
        return;
    }
    // Read after the modal loop has ended, so the program is told to exit only when this window no
    // longer exists.
    if (Frame().state().exit_for_update) MainWindow::Exit();
}

LRESULT CALLBACK UpdateWindow::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (Frame().Handle(window, message, wparam, lparam, &result)) return result;
    switch (message) {
        case WM_CREATE:
            OnCreate();
            return 0;
        case WM_CLOSE:
            OnCloseRequest(window);
            return 0;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                // Esc in a dialog-style message loop arrives as IDCANCEL, so it follows the same
                // path as the close button and is refused while busy.
                case IDCANCEL:
                case kUpdIdClose:
                    OnCloseRequest(window);
                    break;
                case kUpdIdCheck:
                    OnCheckClicked();
                    break;
                case kUpdIdInstall:
                    OnInstallClicked();
                    break;
                case kUpdIdSkip:
                    OnSkipClicked();
                    break;
                case kUpdIdSave:
                    OnSaveClicked();
                    break;
                case kUpdIdOpenLog:
                    ShellOpen(PathJoin(GetExeDir(), L"logs"));
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CTLCOLOREDIT:
            return ColourControl(wparam, true);
        case WM_CTLCOLORBTN:
        // A read-only edit sends this message rather than WM_CTLCOLOREDIT, so the log box takes
        // the label colours.
        case WM_CTLCOLORSTATIC:
            return ColourControl(wparam, false);
        case kWmUpdateCheckDone:
            OnCheckDone();
            return 0;
        case kWmUpdateInstallDone:
            // Only a wparam of exactly 1 means the install was prepared; any other value is
            // handled as a failure.
            OnInstallDone(wparam == 1);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Reads the file again rather than asking the engine for its values, so the controls show what is
// stored on disk.
void UpdateWindow::LoadSettings() {
    const UpdateSettings settings = UpdateSettings::Load(ConfigPath());
    if (HWND source = Item(kUpdIdSource)) SetTextIfChanged(source, settings.url);
    if (HWND interval = Item(kUpdIdInterval)) {
        SetTextIfChanged(interval, std::to_wstring(settings.check_interval_hours));
    }
    SetChecked(Item(kUpdIdAutoCheck), settings.enabled);
    SetChecked(Item(kUpdIdAutoInstall), settings.auto_install);
    if (HWND version = Item(kUpdIdVersion)) SetTextIfChanged(version, VersionLabel());
}

void UpdateWindow::OnCheckClicked() {
    // This asks the shared update state, not the window's own busy field, so a job started
    // elsewhere can also cause the refusal.
    if (UpdateState::Get().IsBusy()) {
        SetLog(kUpdateWindowBusyRefusal);
        return;
    }
    // Set before the job starts, so the buttons are already off and closing is refused while it
    // runs.
    SetBusy(true);
    SetLog(kUpdateWindowChecking);
    // True marks a check the user asked for; the main window's automatic check passes false.
    StartUpdateCheck(Frame().window(), true);
}

void UpdateWindow::OnCheckDone() {
    // Must come before EnableOffer: SetBusy(false) also switches install and skip on, and the
    // branches below then set them to match the result. In the other order they would stay enabled
    // with nothing to install.
    SetBusy(false);
    const UpdateCheckResult result = UpdateState::Get().LastResult();
    SetLog(CheckDoneLogText(result, VersionLabel(), UpdateTempRoot()));
    // A version marked as skipped is still offered to a manual check.
    if (result.type == kUpdateAvailable) {
        SetStatus(AvailableStatusText(result.info));
        EnableOffer(true);
    } else {
        EnableOffer(false);
    }
}

void UpdateWindow::OnInstallClicked() {
    const UpdateCheckResult result = UpdateState::Get().LastResult();
    // The result is tested again at the click, because the shared state may have changed since the
    // buttons were enabled.
    if (result.type != kUpdateAvailable) {
        SetLog(kUpdateWindowNothingToInstall);
        return;
    }
    if (Frame().Ask(InstallConfirmText(result.info.version, CurrentVersion()), kUpdateWindowConfirmCaption,
                    MB_ICONQUESTION | MB_YESNO) != IDYES) {
        return;
    }
    SetBusy(true);
    SetLog(kUpdateWindowDownloading);
    // Exactly the version the user just confirmed, whatever a later check stores meanwhile.
    StartUpdateInstall(Frame().window(), result.info);
}

void UpdateWindow::OnInstallDone(bool ok) {
    // On failure this leaves install and skip enabled too, so the user can try the same version
    // again.
    SetBusy(false);
    if (ok) {
        // Has to be set before DestroyWindow, which ends the modal loop and lets ShowModal look at
        // the flag.
        Frame().state().exit_for_update = true;
        SetLog(kUpdateWindowInstallReady);
        DestroyWindow(Frame().window());
        return;
    }
    SetLog(InstallNotStartedText(UpdateState::Get().LastInstall().message));
}

void UpdateWindow::OnSaveClicked() {
    // Starts from the stored settings, so a value that has no control here survives the save.
    UpdateSettings settings = UpdateSettings::Load(ConfigPath());
    settings.url = TrimWhitespace(GetItemText(kUpdIdSource));
    settings.enabled = IsChecked(kUpdIdAutoCheck);
    settings.auto_install = IsChecked(kUpdIdAutoInstall);
    // Forced off at each save, whatever the file held, in keeping with the label that says plain
    // http is refused.
    settings.allow_http = false;
    settings.check_interval_hours = ParseIntervalHoursField(GetItemText(kUpdIdInterval));
    // Shows the interval that will really be stored, which can differ from what was typed.
    if (HWND interval = Item(kUpdIdInterval)) {
        SetTextIfChanged(interval, std::to_wstring(settings.check_interval_hours));
    }
    // Asked at every save with the box ticked, not just when it changes. Any answer but yes
    // unticks the box, and the other settings are still saved.
    if (settings.auto_install && Frame().Ask(kUpdateWindowAutoInstallQuestion, kUpdateWindowAutoInstallCaption,
                                             MB_ICONQUESTION | MB_YESNO) != IDYES) {
        SetChecked(Item(kUpdIdAutoInstall), false);
        settings.auto_install = false;
    }
    // After a failed write the engine is not reloaded and keeps its present settings.
    if (!settings.Save(ConfigPath())) {
        LogWarn(L"自动更新设置保存失败（config.json 无法写入）：" + ConfigPath());
        SetLog(SettingsNotSavedText(ConfigPath()));
        return;
    }
    // The engine writes its whole document back on its own saves: it must hold these keys too.
    ReloadEngineSettings();
    LogInfo(SettingsSavedLogLine(settings.url, settings.auto_install));
    SetLog(SettingsSavedText(VersionLabel(), settings.url));
}

// Only records the version and reports it. The buttons are left alone, so the same version can
// still be installed from this window.
void UpdateWindow::OnSkipClicked() {
    const UpdateCheckResult result = UpdateState::Get().LastResult();
    if (result.type != kUpdateAvailable) return;
    if (!SaveSkippedVersion(result.info.version, ConfigPath())) {
        LogWarn(L"跳过版本保存失败（config.json 无法写入）：" + ConfigPath());
        SetLog(VersionNotSkippedText(result.info.version, ConfigPath()));
        return;
    }
    ReloadEngineSettings();
    SetLog(VersionSkippedText(result.info.version));
}

void UpdateWindow::OnPaint(HDC dc, const RECT& layout) {
    const ModalFrame& f = Frame();
    // The right edge comes from the layout as it is, while the fixed offsets go through Scale;
    // scaling the edge as well would push the drawing out of the window.
    const int right = layout.right;
    FillGradient(dc, RECT{0, 0, right, f.Scale(58)}, kHeaderTop, kHeaderBottom);
    DrawTextIn(dc, RECT{f.Scale(18), f.Scale(8), right - f.Scale(18), f.Scale(38)}, L"自动更新 · 版本管理与升级",
               kUiWhite, f.fonts().title, DT_SINGLELINE | DT_VCENTER);
    DrawTextIn(dc, RECT{f.Scale(20), f.Scale(36), right - f.Scale(18), f.Scale(56)},
               L"只替换主程序，配置 / 话术库 / 日志全部保留", kSubtitle, f.fonts().note, DT_SINGLELINE | DT_VCENTER);
    DrawCard(dc, RECT{f.Scale(12), f.Scale(66), right - f.Scale(12), f.Scale(138)}, 10);
}

// A multi-line edit breaks lines only at \r\n, so a \r is put before each \n: "a\nb" becomes
// "a\r\nb". Callers should pass bare \n, since an existing \r\n would get a second \r.
void UpdateWindow::SetLog(const std::wstring& text) {
    WindowState& s = Frame().state();
    s.log_text = text;
    std::wstring crlf;
    crlf.reserve(text.size() + 16);
    for (wchar_t c : text) {
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    if (HWND log = Item(kUpdIdLog)) SetTextIfChanged(log, crlf);
    if (Frame().window() != nullptr) InvalidateRect(Frame().window(), nullptr, FALSE);
}

void UpdateWindow::SetStatus(const std::wstring& text) {
    WindowState& s = Frame().state();
    s.status_text = text;
    if (HWND status = Item(kUpdIdStatus)) {
        // Empty text shows the "not checked" wording, while status_text, and so StatusText, stays
        // empty.
        SetTextIfChanged(status, text.empty() ? kUpdateWindowNotChecked : text);
    }
    if (Frame().window() != nullptr) InvalidateRect(Frame().window(), nullptr, FALSE);
}

void UpdateWindow::SetBusy(bool busy) {
    Frame().state().busy = busy;
    // The close button is not in the list: it stays clickable and OnCloseRequest explains the
    // wait. Passing false enables install and skip as well, so a caller with nothing to offer must
    // call EnableOffer(false) afterwards.
    for (int id : {kUpdIdCheck, kUpdIdInstall, kUpdIdSkip, kUpdIdSave, kUpdIdOpenLog}) Frame().EnableItem(id, !busy);
}

std::wstring UpdateWindow::GetItemText(int id) { return WindowText(Item(id)); }

std::wstring UpdateWindow::LogText() { return Frame().state().log_text; }
std::wstring UpdateWindow::StatusText() { return Frame().state().status_text; }
HWND UpdateWindow::Handle() { return Frame().window(); }

void UpdateWindow::SetMessageBoxForTesting(MessageBoxAnswerFn fn) { Frame().SetMessageBoxForTesting(std::move(fn)); }

}  // namespace lmj
