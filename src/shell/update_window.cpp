#include "shell/update_window.h"

#include <uxtheme.h>

#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "engine/engine.h"
#include "shell/main_window.h"
#include "shell/shell_platform.h"
#include "shell/ui_kit.h"
#include "shell/window_seams.h"
#include "update/update_files.h"
#include "update/update_jobs.h"
#include "update/update_settings.h"
#include "update/update_state.h"
#include "update/update_window_text.h"

namespace lmj {

namespace {

constexpr int kClientWidth = 620;
constexpr int kClientHeight = 600;
constexpr COLORREF kHeaderTop = RGB(112, 84, 190);
constexpr COLORREF kHeaderBottom = RGB(84, 60, 150);
constexpr COLORREF kSubtitle = RGB(226, 216, 250);

// One set for the process, reset at every opening.
struct WindowState {
    HWND window = nullptr;
    HWND owner = nullptr;
    HINSTANCE instance = nullptr;
    Engine* engine = nullptr;
    int dpi = 96;
    UiFonts fonts;
    HBRUSH background_brush = nullptr;
    HBRUSH edit_brush = nullptr;
    bool busy = false;
    bool exit_for_update = false;
    std::wstring log_text;
    std::wstring status_text;
};

WindowState& State() {
    static WindowState state;
    return state;
}

MessageBoxSeam& Boxes() {
    static MessageBoxSeam seam;
    return seam;
}

int Ask(const std::wstring& text, const std::wstring& caption, UINT flags) {
    return Boxes().Ask(State().window, text, caption, flags);
}

HWND Item(int id) {
    HWND window = State().window;
    return window != nullptr ? GetDlgItem(window, id) : nullptr;
}

HWND CreateControl(const wchar_t* class_name, const wchar_t* caption, int x, int y, int width,
                   int height, DWORD style, int id, HFONT font) {
    const WindowState& s = State();
    return CreateLoggedControl(s.window, s.instance, s.dpi, class_name, caption, x, y, width, height, style,
                               id, font);
}

void Label(const wchar_t* text, int x, int y, int width, int height) {
    CreateControl(L"Static", text, x, y, width, height, SS_NOPREFIX, 0, State().fonts.note);
}

void CheckBox(const wchar_t* caption, int x, int y, int width, int id) {
    HWND box = CreateControl(L"Button", caption, x, y, width, 24, WS_TABSTOP | BS_AUTOCHECKBOX, id,
                             State().fonts.body);
    // Unthemed, so the window's colours reach the box and its caption.
    if (box != nullptr) SetWindowTheme(box, L"", L"");
}

void PushButton(const wchar_t* caption, int x, int y, int width, int height, int id) {
    CreateControl(L"Button", caption, x, y, width, height, WS_TABSTOP, id, State().fonts.button);
}

void CreateControls() {
    const UiFonts& f = State().fonts;
    CreateControl(L"Static", L"", 24, 74, 260, 24, SS_NOPREFIX, kUpdIdVersion, f.body_bold);
    CreateControl(L"Static", kUpdateWindowNotChecked, 308, 74, 300, 24, SS_NOPREFIX, kUpdIdStatus, f.body);
    Label(L"更新源（update.json 的地址，https 网址或本地/共享盘路径）", 18, 150, 584, 22);
    CreateControl(L"Edit", L"", 18, 174, 584, 28, WS_BORDER | ES_AUTOHSCROLL, kUpdIdSource, f.body);
    Label(L"检查间隔（小时）", 18, 212, 130, 22);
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
    CreateControl(L"Edit", L"", 18, 388, 584, 190,
                  WS_VSCROLL | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, kUpdIdLog, f.mono);
}

void SetChecked(int id, bool checked) {
    if (HWND box = Item(id)) SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool IsChecked(int id) {
    HWND box = Item(id);
    return box != nullptr && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void EnableItem(int id, bool enable) {
    if (HWND item = Item(id)) EnableWindow(item, enable ? TRUE : FALSE);
}

void EnableOffer(bool enable) {
    EnableItem(kUpdIdInstall, enable);
    EnableItem(kUpdIdSkip, enable);
}

// The file the engine reads: config.json beside the executable.
std::wstring ConfigPath() { return State().engine->config().PathW(); }

void ReloadEngineSettings() {
    if (State().engine != nullptr) State().engine->ReloadSettings();
}

void OnCreate(HWND window) {
    WindowState& s = State();
    s.window = window;
    s.dpi = WindowDpi(window);
    UiFonts::Create(s.fonts, s.dpi);
    s.background_brush = CreateSolidBrush(kUiBackground);
    s.edit_brush = CreateSolidBrush(kUiWhite);
    CreateControls();
    UpdateWindow::LoadSettings();
    // Install and skip wait for an available version reported by a check made here.
    EnableOffer(false);
    UpdateWindow::SetLog(UpdateWindowIntroText(VersionLabel()));
}

void OnCloseRequest(HWND window) {
    if (State().busy) {
        Ask(kUpdateWindowWaitText, kUpdateWindowWaitCaption, MB_ICONINFORMATION | MB_OK);
        return;
    }
    DestroyWindow(window);
}

LRESULT ColourControl(HDC dc, bool edit) {
    WindowState& s = State();
    SetTextColor(dc, kUiText);
    if (edit) {
        SetBkColor(dc, kUiWhite);
        return reinterpret_cast<LRESULT>(s.edit_brush);
    }
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, kUiBackground);
    return reinterpret_cast<LRESULT>(s.background_brush);
}

bool RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = UpdateWindow::WndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = kUpdateWindowClass;
    // A later opening finds the class registered: that is no failure.
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void FreeResources() {
    WindowState& s = State();
    if (s.background_brush != nullptr) DeleteObject(s.background_brush);
    if (s.edit_brush != nullptr) DeleteObject(s.edit_brush);
    s.background_brush = nullptr;
    s.edit_brush = nullptr;
    UiFonts::Destroy(s.fonts);
}

}  // namespace

void UpdateWindow::ShowModal(HWND owner, Engine* engine) {
    if (engine == nullptr) return;
    WindowState& s = State();
    if (s.window != nullptr && IsWindow(s.window)) {
        // The tray menu stays usable while the owner is disabled: show the open window.
        ShowWindow(s.window, IsIconic(s.window) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(s.window);
        return;
    }
    s = WindowState();
    s.owner = owner;
    s.engine = engine;
    s.instance = GetModuleHandleW(nullptr);
    s.dpi = PrimaryMonitorDpi();
    RegisterWindowClass(s.instance);

    const SIZE outer =
        OuterSizeForDpi(kClientWidth, kClientHeight, WS_OVERLAPPEDWINDOW, WS_EX_DLGMODALFRAME, s.dpi);
    HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, kUpdateWindowClass, kUpdateWindowTitle,
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, owner,
                                  nullptr, s.instance, nullptr);
    if (window == nullptr) {
        LogError(FormatW(L"升级窗口创建失败 err=%lu", GetLastError()));
        FreeResources();
        s.window = nullptr;
        return;
    }
    SizeWindowForDpi(window, kClientWidth, kClientHeight, s.dpi);  // the DPI it opened with
    CenterInWorkArea(window);
    ShowWindow(window, SW_SHOW);
    ModalOwner modal_owner;
    modal_owner.Disable(owner);

    MSG msg;
    while (IsWindow(window)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got < 1) {
            // The program is quitting: hand the quit on to the outer loop.
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (IsWindow(window)) DestroyWindow(window);
    s.window = nullptr;
    modal_owner.Restore();
    FreeResources();
    if (s.exit_for_update) MainWindow::Exit();
}

LRESULT CALLBACK UpdateWindow::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            OnCreate(window);
            return 0;
        case WM_PAINT:
            OnPaint(window);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_CLOSE:
            OnCloseRequest(window);
            return 0;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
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
            return ColourControl(reinterpret_cast<HDC>(wparam), true);
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
            return ColourControl(reinterpret_cast<HDC>(wparam), false);
        case WM_DPICHANGED:
            FollowDpiChange(window, wparam, lparam, &State().dpi, &State().fonts);
            return 0;
        case kWmUpdateCheckDone:
            OnCheckDone();
            return 0;
        case kWmUpdateInstallDone:
            OnInstallDone(wparam == 1);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void UpdateWindow::LoadSettings() {
    const UpdateSettings settings = UpdateSettings::Load(ConfigPath());
    if (HWND source = Item(kUpdIdSource)) SetWindowTextW(source, settings.url.c_str());
    if (HWND interval = Item(kUpdIdInterval)) {
        SetWindowTextW(interval, std::to_wstring(settings.check_interval_hours).c_str());
    }
    SetChecked(kUpdIdAutoCheck, settings.enabled);
    SetChecked(kUpdIdAutoInstall, settings.auto_install);
    if (HWND version = Item(kUpdIdVersion)) SetWindowTextW(version, VersionLabel().c_str());
}

void UpdateWindow::OnCheckClicked() {
    if (UpdateState::Get().IsBusy()) {
        SetLog(kUpdateWindowBusyRefusal);
        return;
    }
    SetBusy(true);
    SetLog(kUpdateWindowChecking);
    StartUpdateCheck(State().window, true);
}

void UpdateWindow::OnCheckDone() {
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
    if (result.type != kUpdateAvailable) {
        SetLog(kUpdateWindowNothingToInstall);
        return;
    }
    if (Ask(InstallConfirmText(result.info.version, CurrentVersion()), kUpdateWindowConfirmCaption,
            MB_ICONQUESTION | MB_YESNO) != IDYES) {
        return;
    }
    SetBusy(true);
    SetLog(kUpdateWindowDownloading);
    // Exactly the version the user just confirmed, whatever a later check stores meanwhile.
    StartUpdateInstall(State().window, result.info);
}

void UpdateWindow::OnInstallDone(bool ok) {
    SetBusy(false);
    if (ok) {
        State().exit_for_update = true;
        SetLog(kUpdateWindowInstallReady);
        DestroyWindow(State().window);
        return;
    }
    SetLog(InstallNotStartedText(UpdateState::Get().LastInstall().message));
}

void UpdateWindow::OnSaveClicked() {
    UpdateSettings settings = UpdateSettings::Load(ConfigPath());
    settings.url = TrimWhitespace(GetItemText(kUpdIdSource));
    settings.enabled = IsChecked(kUpdIdAutoCheck);
    settings.auto_install = IsChecked(kUpdIdAutoInstall);
    settings.allow_http = false;
    settings.check_interval_hours = ParseIntervalHoursField(GetItemText(kUpdIdInterval));
    if (HWND interval = Item(kUpdIdInterval)) {
        SetWindowTextW(interval, std::to_wstring(settings.check_interval_hours).c_str());
    }
    if (settings.auto_install &&
        Ask(kUpdateWindowAutoInstallQuestion, kUpdateWindowAutoInstallCaption, MB_ICONQUESTION | MB_YESNO) !=
            IDYES) {
        SetChecked(kUpdIdAutoInstall, false);
        settings.auto_install = false;
    }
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

void UpdateWindow::OnPaint(HWND window) {
    WindowState& s = State();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client = {};
    GetClientRect(window, &client);
    const int right = client.right;
    auto px = [&](int value) { return ScaleForDpi(value, s.dpi); };
    FillSolid(dc, client, kUiBackground);
    FillGradient(dc, RECT{0, 0, right, px(58)}, kHeaderTop, kHeaderBottom);
    DrawTextIn(dc, RECT{px(18), px(8), right - px(18), px(38)}, L"自动更新 · 版本管理与升级", kUiWhite,
               s.fonts.title, DT_SINGLELINE | DT_VCENTER);
    DrawTextIn(dc, RECT{px(20), px(36), right - px(18), px(56)}, L"只替换主程序，配置 / 话术库 / 日志全部保留",
               kSubtitle, s.fonts.note, DT_SINGLELINE | DT_VCENTER);
    DrawCard(dc, RECT{px(12), px(66), right - px(12), px(138)}, 10);
    EndPaint(window, &ps);
}

void UpdateWindow::SetLog(const std::wstring& text) {
    WindowState& s = State();
    s.log_text = text;
    std::wstring crlf;
    crlf.reserve(text.size() + 16);
    for (wchar_t c : text) {
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    if (HWND log = Item(kUpdIdLog)) SetWindowTextW(log, crlf.c_str());
    if (s.window != nullptr) InvalidateRect(s.window, nullptr, FALSE);
}

void UpdateWindow::SetStatus(const std::wstring& text) {
    WindowState& s = State();
    s.status_text = text;
    if (HWND status = Item(kUpdIdStatus)) {
        SetWindowTextW(status, text.empty() ? kUpdateWindowNotChecked : text.c_str());
    }
    if (s.window != nullptr) InvalidateRect(s.window, nullptr, FALSE);
}

void UpdateWindow::SetBusy(bool busy) {
    State().busy = busy;
    for (int id : {kUpdIdCheck, kUpdIdInstall, kUpdIdSkip, kUpdIdSave, kUpdIdOpenLog}) EnableItem(id, !busy);
}

std::wstring UpdateWindow::GetItemText(int id) {
    HWND item = Item(id);
    if (item == nullptr) return std::wstring();
    const int length = GetWindowTextLengthW(item);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int copied = GetWindowTextW(item, &text[0], static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

std::wstring UpdateWindow::LogText() { return State().log_text; }
std::wstring UpdateWindow::StatusText() { return State().status_text; }
HWND UpdateWindow::Handle() { return State().window; }

void UpdateWindow::SetMessageBoxForTesting(MessageBoxAnswerFn fn) { Boxes().SetForTesting(std::move(fn)); }

}  // namespace lmj
