/*
 * Runs the assistant's main window: it shows the engine's state and turns clicks, tray commands
 * and messages from other processes into engine calls. Create builds the window, WndProc passes
 * messages to the handlers, and Refresh updates the controls from one engine snapshot, on a timer
 * and after many commands. The handlers share the one WindowState held by Frame() without a lock,
 * so they belong on the UI thread. Stops and draft sends are not waited for here: EngineWaits
 * polls for their end, and with an engine present an exit destroys the window only after that.
 */
#include "shell/main_window.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/json_value.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "engine/engine.h"
#include "shell/engine_waits.h"
#include "shell/main_window_texts.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "ui/exit_request.h"
#include "ui/modal_frame.h"
#include "ui/window_seams.h"
#include "win/autorun.h"
#include "win/module_path.h"
#include "workbench/window_helpers.h"

namespace lmj {

namespace {

constexpr int kIconResource = 101;
constexpr int kClientWidth = 560;
constexpr int kClientHeight = 620;
constexpr int kMargin = 16;
constexpr DWORD kStyle = WS_VISIBLE | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW;

// Timers.
constexpr UINT_PTR kTimerRefresh = 1;
// These ids share one number space with EngineWaits::kTimerId, which is 7 on the same window. A
// new timer needs a number that is still free, or SetTimer would replace the other one.
constexpr UINT_PTR kTimerAutoStart = 2;
constexpr UINT_PTR kTimerUpdateCheck = 3;
constexpr UINT_PTR kTimerTipRestore = 5;
constexpr UINT_PTR kTimerHiddenIconHint = 6;

// Button looks.
const ButtonStyle kStartStyle = {RGB(30, 158, 88), RGB(40, 176, 100), RGB(20, 128, 68), true};
const ButtonStyle kStopStyle = {RGB(222, 84, 74), RGB(236, 104, 94), RGB(190, 62, 54), true};
const ButtonStyle kPauseStyle = {RGB(235, 150, 40), RGB(244, 166, 62), RGB(200, 122, 26), true};
const ButtonStyle kSendStyle = {RGB(30, 158, 88), RGB(40, 176, 100), RGB(20, 128, 68), false};
const ButtonStyle kDismissStyle = {RGB(150, 156, 166), RGB(166, 172, 182), RGB(132, 138, 148), false};

// Declared ahead because Frame() names it as the paint callback, while its own body needs Frame().
void OnPaint(HDC dc, const RECT& layout);

// What the window keeps besides its controls; fresh at every creation.
struct WindowState {
    // Not owned: RunMainWindow keeps the engine alive until the window has closed. It may be null,
    // so handlers test it before use.
    Engine* engine = nullptr;
    MainWindowOptions options;
    // The system assigns this number at run time, so it cannot be a case label; WndProc compares
    // it in its default branch. 0 means it was not registered.
    UINT taskbar_created = 0;
    // Sequence number of the newest log entry already taken into the list. A negative value makes
    // the next refresh empty the list and fill it from the snapshot.
    int64_t last_log_seq = -1;
    // The draft list's rows as last drawn: a command on a row means the draft drawn there, and
    // the list is drawn again whenever the pending drafts differ from these rows.
    std::vector<DraftRow> drawn_drafts;
    bool draft_list_stale = true;  // drawn anew at the next refresh, changed or not
    bool drafts_visible = false;
    // False until ApplyDraftLayout has run once. drafts_visible also starts false, so without this
    // flag a first call with no drafts would look like no change and leave the controls as they
    // were created.
    bool layout_done = false;
    HWND draft_hint = nullptr;
    HWND draft_list = nullptr;
    HWND send_button = nullptr;
    HWND dismiss_button = nullptr;
    HWND no_draft_note = nullptr;
    HWND run_log = nullptr;
};

// The window sizes and places itself beside the workbench.
WindowFrame<WindowState>& Frame() {
    // The spec is filled once, on first use. Later calls return the same frame, which WndProc also
    // reaches while the window is still being created.
    static WindowFrame<WindowState> frame([] {
        FrameSpec spec;
        spec.class_name = kMainWindowClass;
        spec.window_proc = MainWindow::WndProc;
        spec.title = kMainWindowTitle;
        spec.style = kStyle;
        spec.ex_style = WS_EX_APPWINDOW;
        spec.client_width = kClientWidth;
        spec.client_height = kClientHeight;
        spec.icon = MAKEINTRESOURCEW(kIconResource);
        spec.paint = OnPaint;
        spec.ends_program = true;
        spec.fits_work_area = false;
        return spec;
    }());
    return frame;
}

int Ask(const std::wstring& text, const std::wstring& caption, UINT flags) { return Frame().Ask(text, caption, flags); }

MessageFilterFn& FilterHook() {
    static MessageFilterFn hook;
    return hook;
}

// An elevated assistant runs at a higher integrity level than the shell, the setup and a
// second, unelevated start; the system drops their messages unless the window lets them
// through: the setup's exit request, the shell's "TaskbarCreated" after it restarted (without
// it the tray icon never comes back) and a second start's show request.
void AllowCrossIntegrityMessages(HWND window) {
    const struct {
        UINT message;
        const wchar_t* name;
    } allowed[] = {{kExitRequestMessage, L"安装程序退出请求"},
                   {Frame().state().taskbar_created, L"TaskbarCreated"},
                   {kShowRequestMessage, L"激活已有窗口请求"}};
    for (const auto& a : allowed) {
        // RegisterWindowMessageW returns 0 when it fails, and 0 is no message of ours to let
        // through.
        if (a.message == 0) continue;
        const bool ok = FilterHook() ? FilterHook()(window, a.message)
                                     : ChangeWindowMessageFilterEx(window, a.message, MSGFLT_ALLOW, nullptr) != FALSE;
        if (!ok) LogWarn(FormatW(L"消息过滤未能放行%s err=%lu", a.name, GetLastError()));
    }
}

HWND Control(int id) { return Frame().Item(id); }

HWND CreateControl(const wchar_t* class_name, const wchar_t* caption, int x, int y, int width, int height, DWORD style,
                   int id, HFONT font) {
    return Frame().AddControl(class_name, caption, x, y, width, height, style, id, font);
}

HWND CreateStyledButton(const wchar_t* caption, int x, int y, int width, int height, int id, HFONT font,
                        const ButtonStyle& style) {
    // Owner-drawn buttons are not painted by Windows. The colours are filed under the control's
    // id, so two buttons must not share an id.
    HWND button = CreateControl(L"Button", caption, x, y, width, height, BS_OWNERDRAW | WS_TABSTOP, id, font);
    ButtonStyles::Set(id, style);
    return button;
}

void CreateControls() {
    // Handles are kept for the controls that are filled, hidden or moved later; the others are
    // reached by id. The draft hint (308 to 324) and the no-draft note (312 to 334) overlap on
    // purpose of the layout: ApplyDraftLayout shows one or the other.
    WindowState& s = Frame().state();
    const UiFonts& f = Frame().fonts();
    const DWORD check = BS_AUTOCHECKBOX | WS_TABSTOP;
    CreateControl(L"Static", L"■ 已停止", 20, 74, 520, 24, SS_NOPREFIX, kIdStatusLine, f.body_bold);
    CreateControl(L"Static", L"正在检查权限…", 20, 98, 520, 44, SS_NOPREFIX, kIdModeLines, f.note);
    CreateStyledButton(L"▶  启动全自动", 16, 178, 240, 44, kIdStart, f.button_large, kStartStyle);
    CreateStyledButton(L"■  停止", 264, 178, 132, 44, kIdStop, f.button, kStopStyle);
    CreateStyledButton(L"❚❚  暂停", 404, 178, 132, 44, kIdPause, f.button, kPauseStyle);
    CreateControl(L"Button", L"窗口置顶", 16, 230, 92, 24, check, kIdTopmost, f.body);
    CreateControl(L"Button", L"开机自启", 116, 230, 92, 24, check, kIdAutorun, f.body);
    CreateControl(L"Button", L"关闭到托盘", 216, 230, 106, 24, check, kIdCloseToTray, f.body);
    CreateControl(L"Button", L"掉线自动重连", 330, 230, 120, 24, check, kIdRelogin, f.body);
    CreateControl(L"Static", L"已回复 0 · 草稿 0 · 拦截 0 · 错误 0 · 今日 0 ｜ 耀林云 0 条", 16, 258, 528, 18,
                  SS_NOPREFIX, kIdStatsLine, f.note);
    s.draft_hint = CreateControl(L"Static", L"双击某条可直接发送（会二次确认）", 16, 308, 528, 16, SS_NOPREFIX,
                                 kIdDraftHint, f.note);
    s.draft_list =
        CreateControl(L"ListBox", L"", 16, 328, 528, 62, WS_VSCROLL | WS_BORDER | LBS_NOTIFY, kIdDraftList, f.body);
    s.send_button = CreateStyledButton(L"发送选中", 16, 394, 120, 28, kIdSendDraft, f.button, kSendStyle);
    s.dismiss_button = CreateStyledButton(L"忽略选中", 144, 394, 120, 28, kIdDismissDraft, f.button, kDismissStyle);
    s.no_draft_note = CreateControl(L"Static", L"当前没有待确认的草稿（所有回复都由耀林云端返回）。", 18, 312, 524, 22,
                                    SS_NOPREFIX, kIdNoDraftNote, f.note);
    s.run_log = CreateControl(L"ListBox", L"", 16, 446, 528, 132, WS_VSCROLL | WS_BORDER | LBS_NOINTEGRALHEIGHT,
                              kIdRunLog, f.note);
    CreateControl(L"Static", L"点 X 只缩到右下角托盘（继续自动回复）；右键托盘图标可打开设置与退出。", 16, 588, 528, 18,
                  SS_NOPREFIX, kIdHintLine, f.note);
}

void SetCheck(int id, bool checked) { SetChecked(Control(id), checked); }

// A control whose state cannot be read counts as unchecked.
bool IsChecked(HWND control) { return CheckState(control).value_or(false); }

bool ConfigBool(const char* key, bool def) {
    // Without an engine there is no configuration, so the caller's default applies.
    Engine* engine = Frame().state().engine;
    return engine != nullptr ? engine->config().GetBool(key, def) : def;
}

// When the configured automatic start comes after the window opened: 1.5 s. The key is not in
// the built-in document; it lets the end-to-end tests, which start the program many times, take
// the start without the wait.
UINT AutoStartDelayMs() {
    Engine* engine = Frame().state().engine;
    const int ms = engine != nullptr ? engine->config().GetInt("auto_start_delay_ms", 1500) : 1500;
    // Kept between 0 and 60000 ms before the cast to unsigned: -5 becomes 0 and 90000 becomes
    // 60000. A negative value cast directly would turn into a huge delay.
    return static_cast<UINT>(std::min(std::max(ms, 0), 60000));
}

// Sets and saves one switch of the engine's configuration.
void SaveConfigBool(const char* key, bool value) {
    Engine* engine = Frame().state().engine;
    if (engine == nullptr) return;
    engine->config().Set(key, JsonValue(value));
    engine->config().Save();
}

void OnCreate(HWND window) {
    WindowState& s = Frame().state();
    // Both hold process-wide state that outlives a window. They are cleared before the controls
    // are created, because CreateStyledButton files the new looks and a wait left over from an
    // earlier window would block new ones.
    ButtonStyles::Clear();
    EngineWaits::Reset();
    CreateControls();
    SetCheck(kIdAutorun, StartWithWindowsEnabled());
    SetCheck(kIdCloseToTray, MainWindow::CloseToTrayEnabled());
    SetCheck(kIdRelogin, ConfigBool("relogin.enabled", true));
    SetTimer(window, kTimerRefresh, 800, nullptr);
    // The main-window probe sets suppress_auto_start because it needs the engine to stay stopped.
    // The configuration is not touched for that.
    if (!s.options.suppress_auto_start && ConfigBool("auto_start_on_launch", false)) {
        SetTimer(window, kTimerAutoStart, AutoStartDelayMs(), nullptr);
    }
    SetTimer(window, kTimerUpdateCheck, 6000, nullptr);
    if (!s.options.upgrade_note.empty()) {
        MainWindow::SetItemText(kIdHintLine, s.options.upgrade_note);
        // Called after the note has been put on the window. In the normal run this deletes the
        // update record, so a start that ends before this point leaves the record for the next
        // one.
        if (s.options.upgrade_note_shown) s.options.upgrade_note_shown();
        LogInfo(L"升级完成提示已显示：" + s.options.upgrade_note);
    }
    MainWindow::Refresh();
}

void PaintCaption(HDC dc, int width, int y, const std::wstring& text) {
    const ModalFrame& f = Frame();
    const int m = f.Scale(kMargin);
    const RECT r = {m, f.Scale(y), width - m, f.Scale(y + 18)};
    DrawTextIn(dc, r, text, kUiSecondaryText, f.fonts().note, DT_SINGLELINE | DT_VCENTER);
    // The start of the rule is estimated from the text length, not measured: a gap of 10 plus 13
    // for each character. At a scale of 1, a six-character caption gives 16 + 10 + 78 = 104, and
    // in a window 560 wide the rule runs from there to 544. A caption that leaves no room gets no
    // rule.
    const int x0 = m + f.Scale(10) + f.Scale(13 * static_cast<int>(text.size()));
    if (x0 < width - m) FillSolid(dc, RECT{x0, f.Scale(y + 9), width - m, f.Scale(y + 10)}, kUiCardBorder);
}

void OnPaint(HDC dc, const RECT& layout) {
    const ModalFrame& f = Frame();
    const int width = layout.right;
    const int m = f.Scale(kMargin);
    FillGradient(dc, RECT{0, 0, width, f.Scale(62)}, kUiHeaderTop, kUiHeaderBottom);
    DrawTextIn(dc, RECT{m, f.Scale(6), width - m, f.Scale(38)}, kProductName, kUiWhite, f.fonts().title,
               DT_SINGLELINE | DT_VCENTER);
    DrawTextIn(dc, RECT{m + f.Scale(2), f.Scale(36), width - m, f.Scale(60)}, L"耀林云智能客服 · v" + CurrentVersion(),
               kUiVersionLine, f.fonts().small, DT_SINGLELINE | DT_VCENTER);
    // The card lies behind the status line and the mode lines, which span 74 to 142. ControlColour
    // gives those two a white background to match, so a control added on the card needs the same
    // treatment there.
    DrawCard(dc, RECT{m - f.Scale(4), f.Scale(68), width - m + f.Scale(4), f.Scale(150)}, 10);
    PaintCaption(dc, width, 156, L"自动回复控制");
    // The captions depend on drafts_visible, so a change of that flag has to invalidate the whole
    // window. Without drafts the log caption moves up from 426 to 288, where the draft caption
    // was.
    if (Frame().state().drafts_visible) {
        PaintCaption(dc, width, 288, L"未发出去的草稿");
        PaintCaption(dc, width, 426, L"运行日志");
    } else {
        PaintCaption(dc, width, 288, L"运行日志");
    }
}

void OnClose(HWND window) {
    if (MainWindow::CloseToTrayEnabled()) {
        // When the tray icon cannot be added, hiding the window would leave the user nothing to
        // bring it back with. It is minimised to the taskbar instead.
        if (!Tray::Add()) {
            ShowWindow(window, SW_MINIMIZE);
            return;
        }
        ShowWindow(window, SW_HIDE);
        if (Tray::TakeCloseNotice()) {
            Tray::Balloon(
                L"仍在后台运行",
                L"窗口已缩到右下角托盘，自动回复没有停。托盘图标会一直保留，双击可重新打开，右键可看菜单或退出。",
                kBalloonInfo);
        }
        LogInfo(L"窗口已最小化到托盘，引擎保持原状态");
        return;
    }
    // Asked just when closing does not go to the tray. Exit merely begins the shutdown: the window
    // stays until the engine's threads have ended or the wait has run out.
    if (Ask(L"确定退出客服助手？\n退出后将不再自动回复。", L"退出", MB_ICONQUESTION | MB_YESNO) == IDYES) {
        MainWindow::Exit();
    }
}

// The tray icon is hidden in the overflow area (or the shell gives no rectangle): tell the user
// once where it went.
void HiddenIconHint(HWND window) {
    if (Tray::IconAdded()) {
        NOTIFYICONIDENTIFIER id = {};
        id.cbSize = sizeof(id);
        id.hWnd = window;
        id.uID = 1;
        RECT r = {};
        // A rectangle with some width is taken as a visible icon, and no hint follows. The window
        // and uID must be the pair the icon was added with, or the lookup fails and the code goes
        // on to the hint.
        if (SUCCEEDED(Shell_NotifyIconGetRect(&id, &r)) && r.right - r.left > 0) return;
    }
    if (!Tray::TakeHiddenIconHint()) return;
    Tray::Balloon(
        L"客服助手 · 托盘图标",
        L"客服助手已启动并在后台运行。Windows 11 "
        L"把图标收进了右下角的「^ 隐藏图标」里，点那个小箭头就能看到；拖出来固定即可，以后直接点图标就能打开。",
        kBalloonInfo);
    LogInfo(L"托盘图标当前在「隐藏图标」区，已提示用户");
}

// While a draft is being sent the send button says so and takes no second click.
void ShowDraftSending(bool sending) {
    HWND button = Frame().state().send_button;
    if (button == nullptr) return;
    SetTextIfChanged(button, sending ? L"发送中…" : L"发送选中");
    EnableWindow(button, sending ? FALSE : TRUE);
}

// A stop, a reconnect or a draft send the engine finished: do what was to follow.
void OnEngineWaitTick(HWND window, const EngineWaitTick& tick) {
    WindowState& s = Frame().state();
    if (tick.reconnected) {
        Tray::Balloon(L"客服助手 · 账号重连", tick.reconnect.message,
                      tick.reconnect.clicked ? kBalloonInfo : kBalloonWarning);
        // Makes the refresh at the end of this function rebuild the run log from the snapshot.
        s.last_log_seq = -1;
    }
    if (tick.draft_send_done) {
        // The button is given back before the message box, which blocks this handler until it is
        // answered.
        ShowDraftSending(false);
        if (!tick.draft_sent && !EngineWaits::Exiting()) {
            Ask(L"发送失败，请看运行日志（多半是权限或工作台窗口问题）。", L"发送失败", MB_ICONWARNING | MB_OK);
        }
    }
    if (tick.stopped && tick.after == AfterStop::kExit) {
        // The controls go with the window, so nothing below may run: neither a restart nor a
        // refresh has a window to work on any more.
        DestroyWindow(window);
        return;
    }
    // A restart waits for this tick because the engine thread of the former run has ended by now.
    // Starting straight from the click would overlap with it.
    if (tick.stopped && tick.after == AfterStop::kStart && s.engine != nullptr) s.engine->Start();
    if (tick.stopped || tick.reconnected || tick.draft_send_done) MainWindow::Refresh();
}

void OnTimer(HWND window, UINT_PTR id) {
    WindowState& s = Frame().state();
    switch (id) {
        case kTimerRefresh:
            MainWindow::Refresh();
            break;
        case kTimerAutoStart:
            // A one-shot timer: it is killed before the work, so it does not fire again. The user
            // may have started the engine during the delay, hence the IsRunning test. This path
            // skips the question that StartEngineConfirmed asks in auto mode.
            KillTimer(window, id);
            if (s.engine != nullptr && !s.engine->IsRunning()) {
                LogInfo(L"按配置 auto_start_on_launch 自动启动引擎");
                s.engine->Start();
                MainWindow::Refresh();
            }
            break;
        case kTimerUpdateCheck:
            // Also killed at its first tick, whether or not a check is started. The check
            // therefore runs at most once for each window, 6 seconds after its creation.
            KillTimer(window, id);
            if (ConfigBool("update.enabled", true) && s.options.hooks.start_update_check) {
                s.options.hooks.start_update_check(window);
            }
            break;
        case kTimerTipRestore:
            KillTimer(window, id);
            Tray::UpdateTip();
            break;
        case kTimerHiddenIconHint:
            KillTimer(window, id);
            HiddenIconHint(window);
            break;
        case EngineWaits::kTimerId:
            OnEngineWaitTick(window, EngineWaits::OnTimer(window, s.engine));
            break;
        default:
            break;
    }
}

// Ends the program as the exit command does, for a request that came from outside.
void EndFromOutside(const wchar_t* why) {
    // Unlike the close button this asks no question, so the program that sent the request is not
    // held up by a message box.
    LogInfo(why);
    MainWindow::Exit();
}

void RefreshRunLog(const EngineSnapshot& snap) {
    WindowState& s = Frame().state();
    if (s.run_log == nullptr) return;
    // Read before last_log_seq is moved on below, since it decides whether the list is emptied
    // first. FirstLogEntryToTake gives the index of the first entry to add. When that is past the
    // end, the list is not touched, and the user's scroll position stays.
    const bool refill = s.last_log_seq < 0;
    std::vector<int64_t> seqs;
    seqs.reserve(snap.log_entries.size());
    for (const LogEntry& e : snap.log_entries) seqs.push_back(e.seq);
    const size_t first = FirstLogEntryToTake(seqs, s.last_log_seq, kRunLogCap);
    if (first < snap.log_entries.size()) {
        // With redraw off, a batch of added lines causes one repaint. It must be switched on
        // again, and the list invalidated, or the new lines would not show.
        SendMessageW(s.run_log, WM_SETREDRAW, FALSE, 0);
        if (refill) SendMessageW(s.run_log, LB_RESETCONTENT, 0, 0);
        for (size_t i = first; i < snap.log_entries.size(); ++i) {
            const LogEntry& e = snap.log_entries[i];
            int h = 0, m = 0, sec = 0;
            LocalClock(e.time, &h, &m, &sec);
            const std::wstring line = LogListLineText(h, m, sec, e.level, e.text);
            SendMessageW(s.run_log, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        LRESULT count = SendMessageW(s.run_log, LB_GETCOUNT, 0, 0);
        while (count > static_cast<LRESULT>(kRunLogCap)) {
            // Lines go from the top, so the oldest leave first. LB_DELETESTRING returns the number
            // of lines left, which drives the loop, and its error value of -1 ends the loop too.
            count = SendMessageW(s.run_log, LB_DELETESTRING, 0, 0);
        }
        // Asks for the last line at the top, which scrolls the list to its end so the newest entry
        // is in view. An empty list uses 0.
        SendMessageW(s.run_log, LB_SETTOPINDEX, count > 0 ? count - 1 : 0, 0);
        SendMessageW(s.run_log, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(s.run_log, nullptr, TRUE);
    }
    if (!snap.log_entries.empty()) {
        // Moves on even when nothing was added, so the next refresh compares against the newest
        // entry of this snapshot.
        s.last_log_seq = snap.log_entries.back().seq;
    } else if (refill) {
        s.last_log_seq = -1;
    }
}

void ApplyDraftLayout(bool has_drafts) {
    WindowState& s = Frame().state();
    // Refresh comes here every 800 ms. Going on only when drafts appear or disappear keeps the
    // controls from being moved and repainted each time.
    if (s.layout_done && has_drafts == s.drafts_visible) return;
    s.layout_done = true;
    s.drafts_visible = has_drafts;
    for (HWND control : {s.draft_hint, s.draft_list, s.send_button, s.dismiss_button}) {
        if (control != nullptr) ShowWindow(control, has_drafts ? SW_SHOW : SW_HIDE);
    }
    if (s.no_draft_note != nullptr) ShowWindow(s.no_draft_note, has_drafts ? SW_HIDE : SW_SHOW);
    InvalidateRect(Frame().window(), nullptr, FALSE);
    if (s.run_log != nullptr) {
        // The lower edge of the log stays at 578 in both layouts: 446 + 132 with drafts, 334 + 244
        // without. Change a position and its height together, or the log will run into the hint
        // line at 588.
        MoveUiControl(s.run_log, Frame().dpi(), 16, has_drafts ? 446 : 334, 528, has_drafts ? 132 : 244);
        InvalidateRect(s.run_log, nullptr, TRUE);
    }
}

std::vector<DraftRow> PendingDraftRows(const EngineSnapshot& snap) {
    std::vector<DraftRow> rows;
    rows.reserve(snap.pending_drafts.size());
    for (const Draft& d : snap.pending_drafts) rows.push_back({d.id, DraftListLineText(d.context, d.reply)});
    return rows;
}

// The selected row of the draft list, -1 for none.
int SelectedDraftRow() {
    HWND list = Frame().state().draft_list;
    if (list == nullptr) return -1;
    const LRESULT row = SendMessageW(list, LB_GETCURSEL, 0, 0);
    return row == LB_ERR ? -1 : static_cast<int>(row);
}

void RefreshDraftList(const EngineSnapshot& snap) {
    WindowState& s = Frame().state();
    if (s.draft_list == nullptr) return;
    std::vector<DraftRow> rows = PendingDraftRows(snap);
    if (!s.draft_list_stale && !DraftListChanged(s.drawn_drafts, rows)) return;
    // The selection goes with its draft to the draft's new row; once that draft is gone nothing
    // is selected, rather than whatever took its place.
    const int selected = SelectedDraftRow();
    // The selected index belongs to the list as drawn, so the id comes from drawn_drafts and not
    // from the new rows. With A, B and C drawn and B selected, the index is 1; if A is then sent,
    // the new rows are B and C, and the selection moves to row 0.
    const std::wstring selected_id = selected >= 0 && static_cast<size_t>(selected) < s.drawn_drafts.size()
                                         ? s.drawn_drafts[static_cast<size_t>(selected)].id
                                         : std::wstring();
    SendMessageW(s.draft_list, WM_SETREDRAW, FALSE, 0);
    // Emptying the list drops its selection, so the selection had to be read before this.
    SendMessageW(s.draft_list, LB_RESETCONTENT, 0, 0);
    for (const DraftRow& row : rows) {
        SendMessageW(s.draft_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.line.c_str()));
    }
    const int reselect = RowOfDraft(rows, selected_id);
    if (reselect >= 0) SelectListRow(s.draft_list, reselect);
    SendMessageW(s.draft_list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(s.draft_list, nullptr, TRUE);
    // Replaced last, once the list box shows the same rows. Later commands turn a row index into a
    // draft through drawn_drafts, so the two must match line for line.
    s.drawn_drafts = std::move(rows);
    s.draft_list_stale = false;
}

// The draft area (layout and list) from one snapshot.
void ShowDrafts(const EngineSnapshot& snap) {
    // The layout comes first, because it decides whether the list is visible at all before its
    // rows are filled.
    ApplyDraftLayout(!snap.pending_drafts.empty());
    RefreshDraftList(snap);
}

// What a command on the draft list acts on: the draft the merchant sees on the selected row,
// by its id. A list that no longer shows the pending drafts is drawn again first, so that what
// follows (the send question) is asked over the list as it now stands.
DraftCommandTarget TargetDraft(const EngineSnapshot& snap) {
    const DraftCommandTarget target =
        TargetOfDraftCommand(Frame().state().drawn_drafts, SelectedDraftRow(), PendingDraftRows(snap));
    // The target was worked out above from the rows as the user saw them. Redrawing first would
    // change what the selected index means, and the command could hit another draft.
    if (target.redraw) ShowDrafts(snap);
    return target;
}

// Opens a window built elsewhere (nothing when the hook is empty, as in a test's window).
void OpenHooked(const std::function<void(HWND, Engine*)>& hook) {
    WindowState& s = Frame().state();
    if (!hook) return;
    hook(Frame().window(), s.engine);
    // Run after the hook returns, so that settings changed there show without waiting for the
    // timer.
    MainWindow::Refresh();
}

// The engine reads its settings again; the run log and the draft list are filled anew.
void ReloadSettings() {
    WindowState& s = Frame().state();
    if (s.engine != nullptr) s.engine->ReloadSettings();
    s.last_log_seq = -1;
    s.draft_list_stale = true;
    MainWindow::Refresh();
}

// The lists and the status card are white, everything else sits on the window's background.
LRESULT ControlColour(UINT message, WPARAM wparam, LPARAM lparam) {
    const ModalFrame& f = Frame();
    HDC dc = reinterpret_cast<HDC>(wparam);
    // Windows fills the control's background with the returned brush after this call, so the brush
    // has to outlive it. These brushes are taken from the frame and are not created per message.
    if (message == WM_CTLCOLORLISTBOX) return ControlColours(wparam, kUiText, kUiWhite, f.white_brush());
    if (message == WM_CTLCOLORBTN) {
        SetBkMode(dc, TRANSPARENT);
        SetBkColor(dc, kUiBackground);
        return reinterpret_cast<LRESULT>(f.background_brush());
    }
    SetBkMode(dc, OPAQUE);
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
    if (id == kIdStatusLine || id == kIdModeLines) return ControlColours(wparam, kUiText, kUiWhite, f.white_brush());
    return ControlColours(wparam, kUiText, kUiBackground, f.background_brush());
}

void OnTrayCallback(LPARAM lparam) {
    switch (LOWORD(lparam)) {
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            Tray::ShowMenu();
            break;
        case WM_LBUTTONDBLCLK:
            MainWindow::ShowAndActivate();
            break;
        default:
            break;
    }
}

// The shell restarted: the icon it forgot comes back.
void OnTaskbarCreated() {
    LogInfo(L"任务栏已重建，重新添加托盘图标");
    // The record of an added icon belongs to the shell that has ended. It is cleared before Add,
    // and the tip is set again on the new icon.
    Tray::MarkAbsent();
    Tray::Add();
    Tray::UpdateTip();
}

}  // namespace

// ---- creation and the message loop ---------------------------------------------------------

bool MainWindow::Run(HINSTANCE instance, int show_command, Engine* engine, const MainWindowOptions& options) {
    // False means that no window was created and no loop has run. Otherwise this call blocks until
    // the message loop ends, so what the window uses has to live at least that long.
    if (!Create(instance, show_command, engine, options)) return false;
    RunMessageLoop();
    Finish();
    return true;
}

bool MainWindow::Create(HINSTANCE instance, int show_command, Engine* engine, const MainWindowOptions& options) {
    WindowState fresh;
    fresh.engine = engine;
    fresh.options = options;
    fresh.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // The state goes into the frame before the window is created, because WM_CREATE arrives inside
    // that call and OnCreate already reads the engine and the options.
    if (!Frame().Begin(std::move(fresh))) return false;
    // The window opens on the primary monitor, sized for its DPI, and is laid out again when it
    // moves to a monitor of another DPI.
    HWND window = Frame().Create(nullptr, instance);
    if (window == nullptr) {
        const wchar_t* call = Frame().failure() == FrameFailure::kClass ? L"RegisterClassEx" : L"CreateWindowEx";
        LogError(FormatW(L"%s 失败 err=%lu", call, GetLastError()));
        return false;
    }
    // The filter is set per window handle, so this cannot come before the creation. A failure is
    // logged, and the window works on without those messages.
    AllowCrossIntegrityMessages(window);
    LogInfo(L"主窗口已创建");
    // WM_CREATE took the DPI of the monitor the window opened on.
    const SIZE outer = OuterSizeForDpi(kClientWidth, kClientHeight, kStyle, WS_EX_APPWINDOW, Frame().dpi());
    PlaceBesideWorkbench(window, outer.cx, outer.cy);
    // Anything but maximised is shown as a normal window, so a shortcut set to start minimised
    // does not hide the assistant.
    ShowWindow(window, show_command == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    // The first ShowWindow call of a process can take its mode from the launcher's start-up
    // settings and not from the argument. A window that came up minimised all the same is restored
    // here.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    ForegroundOwnWindow(window);
    UpdateWindow(window);
    RECT r = {};
    GetWindowRect(window, &r);
    LogInfo(FormatW(L"主窗口已显示 (%ld,%ld)-(%ld,%ld) 最小化=%d，进入消息循环", r.left, r.top, r.right, r.bottom,
                    IsIconic(window) ? 1 : 0));
    Tray::Add();
    SetTimer(window, kTimerHiddenIconHint, 3000, nullptr);
    return true;
}

void MainWindow::RunMessageLoop() { Frame().RunLoop(); }

void MainWindow::Finish() { LogInfo(L"消息循环结束"); }

HWND MainWindow::Handle() { return Frame().window(); }

Engine* MainWindow::CurrentEngine() { return Frame().state().engine; }

// ---- the window procedure --------------------------------------------------------------------

LRESULT CALLBACK MainWindow::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // The frame sees each message first. What it reports as handled does not reach the switch
    // below, so a new case works only for messages the frame passes on.
    if (Frame().Handle(window, message, wparam, lparam, &result)) return result;
    WindowState& s = Frame().state();
    switch (message) {
        case WM_CREATE:
            OnCreate(window);
            return 0;
        case WM_SHOWWINDOW:
            if (wparam) Tray::UpdateTip();
            break;
        case WM_CLOSE:
            OnClose(window);
            return 0;
        case WM_DESTROY:
            Tray::Remove();
            return 0;
        case WM_COMMAND: {
            const int id = LOWORD(wparam);
            const int code = HIWORD(wparam);
            // The list's double-click has to be caught here, because OnCommand drops notification
            // codes other than BN_CLICKED.
            if (id == kIdDraftList && code == LBN_DBLCLK) {
                SendSelectedDraft();
            } else {
                OnCommand(id, reinterpret_cast<HWND>(lparam), code);
            }
            return 0;
        }
        case WM_TIMER:
            OnTimer(window, wparam);
            return 0;
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
            return ControlColour(message, wparam, lparam);
        case kMsgProbeExit:
            MainWindow::Exit();
            return 0;
        case kExitRequestMessage:
            // The message number alone is not enough: without the expected value in wparam the
            // message is dropped. The show request below follows the same rule.
            if (wparam == kExitRequestMagic) EndFromOutside(L"安装程序请求退出，正在退出");
            return 0;
        case kShowRequestMessage:
            if (wparam == kShowRequestMagic) ShowAndActivate();
            return 0;
        case kMsgTrayCallback:
            OnTrayCallback(lparam);
            return 0;
        case kMsgUpdateCheckDone:
            if (wparam == 0 && s.options.hooks.update_check_done) s.options.hooks.update_check_done(window, lparam);
            return 0;
        case kMsgUpdatePrepared:
            if (s.options.hooks.update_prepared) s.options.hooks.update_prepared(window, wparam == 1);
            return 0;
        default:
            if (s.taskbar_created != 0 && message == s.taskbar_created) {
                OnTaskbarCreated();
                return 0;
            }
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// ---- refresh -----------------------------------------------------------------------------------

void MainWindow::Refresh() {
    WindowState& s = Frame().state();
    // Without an engine there is nothing to show, so a window opened without one keeps its initial
    // texts.
    if (s.engine == nullptr || Frame().window() == nullptr) return;
    // One snapshot serves the whole refresh: it looked the workbench up once and described it
    // without any input.
    const EngineSnapshot snap = s.engine->GetSnapshot();
    // While a stop is under way the fixed text wins, because the engine's thread may still be
    // ending and its snapshot may still say it is running.
    SetItemText(kIdStatusLine, EngineWaits::Stopping()
                                   ? std::wstring(kStoppingText)
                                   : StatusLineText(snap.running, snap.guard_paused, snap.pause_reason, snap.status));
    Tray::UpdateTip(snap);
    std::wstring alert;
    // Exiting is tested first, so that an alert is not taken from the engine when no balloon would
    // follow.
    if (!EngineWaits::Exiting() && s.engine->TakeUserAlert(&alert) && !alert.empty()) {
        Tray::Balloon(L"客服助手·需要你处理", alert, kBalloonWarning);
    }
    SetItemText(kIdModeLines, ModeLinesText(snap.workbench_description, snap.relogin_status));
    StatsFigures figures;
    figures.replied = snap.counters[kCounterReplied];
    figures.drafts = snap.counters[kCounterDrafts];
    figures.blocked = snap.counters[kCounterBlocked];
    figures.errors = snap.counters[kCounterErrors];
    figures.sent_today = snap.sent_today;
    figures.cloud_enabled = snap.cloud_enabled;
    figures.cloud_ready = snap.cloud_ready;
    figures.cloud_messages = snap.counters[kCounterCloudPosts];
    SetItemText(kIdStatsLine, StatsLineText(figures));
    RefreshRunLog(snap);
    ShowDrafts(snap);
    SetTextIfChanged(Frame().window(), kMainWindowTitle);
}

// ---- commands --------------------------------------------------------------------------------

void MainWindow::OnCommand(int id, HWND control, int code) {
    WindowState& s = Frame().state();
    // An owner-drawn button reports a double-click as BN_CLICKED and then BN_DBLCLK: only the
    // click is a command (a double-click on pause must not pause and resume).
    if (code != BN_CLICKED) return;
    // A caller may pass no handle. It is looked up by id then, because the check box cases below
    // read their state from the control.
    if (control == nullptr) control = Control(id);
    switch (id) {
        case kIdStart:
            StartEngineConfirmed();
            break;
        case kIdStop:
            StopEngine(AfterStop::kNothing);
            break;
        case kIdPause:
            if (s.engine != nullptr) s.engine->TogglePause(L"手动暂停");
            Refresh();
            break;
        case kIdTopmost:
            // An automatic check box has already flipped when its click is reported, so IsChecked
            // gives the new state here and in the cases below.
            if (IsChecked(control)) {
                SetWindowPos(Frame().window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
                Ask(L"已开启窗口置顶。\n\n注意：鹿鸣集工作台是全屏的，置顶后本窗口会压在\n聊天区上面，程序截图会截到自己、点击也会落到自己窗口上，\n容易造成识别乱码或「点了没反应」。\n\n建议取消置顶。要在观察日志时临时看，点一下任务栏图标即可。",
                    L"建议不要置顶", MB_ICONWARNING | MB_OK);
            } else {
                SetWindowPos(Frame().window(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            }
            break;
        case kIdAutorun:
            SetStartWithWindows(IsChecked(control));
            break;
        case kIdCloseToTray:
            SaveConfigBool("close_to_tray", IsChecked(control));
            LogInfo(IsChecked(control) ? L"关闭窗口改为最小化到托盘" : L"关闭窗口将直接退出程序");
            break;
        case kIdRelogin:
            SaveConfigBool("relogin.enabled", IsChecked(control));
            LogInfo(IsChecked(control) ? L"已开启：账号掉线时自动点击「立即重连」"
                                       : L"已关闭：账号掉线时只提示、不自动点击");
            break;
        case kIdSendDraft:
            SendSelectedDraft();
            break;
        case kIdDismissDraft:
            DismissSelectedDraft();
            break;
        case kIdTriggerMode:
            ChooseTriggerMode();
            break;
        case kIdProbeRegion:
            ProbeNotifyRegion();
            break;
        case kIdAiSettings:
            OpenHooked(s.options.hooks.ai_settings);
            break;
        case kIdReload:
            ReloadSettings();
            break;
        case kIdUpdateWindow:
            OpenHooked(s.options.hooks.update_window);
            break;
        case kIdReplySettings:
            OpenHooked(s.options.hooks.reply_settings);
            break;
        default:
            break;
    }
}

void MainWindow::StartEngineConfirmed() {
    WindowState& s = Frame().state();
    // A stop under way finishes first; its thread may still be ending.
    if (s.engine == nullptr || EngineWaits::Stopping()) return;
    const EngineSnapshot snap = s.engine->GetSnapshot();
    if (snap.running) {
        Ask(L"引擎已经在运行了。", L"提示", MB_ICONINFORMATION | MB_OK);
        return;
    }
    // Only the auto mode asks; the others start at once. The workbench is described just for this
    // question, since the right side is not evaluated in another mode. An answer other than Yes
    // leaves the engine stopped.
    if (snap.mode == L"auto" &&
        Ask(AutoStartQuestion(s.engine->DescribeWorkbench()), L"确认开启全自动", MB_ICONWARNING | MB_YESNO) != IDYES) {
        return;
    }
    s.engine->Start();
    Refresh();
}

void MainWindow::SendSelectedDraft() {
    WindowState& s = Frame().state();
    if (s.engine == nullptr) return;
    const wchar_t busy[] = L"上一条草稿还在发送，请等它发完再发下一条。";
    if (EngineWaits::SendingDraft()) {
        Ask(busy, L"提示", MB_ICONINFORMATION | MB_OK);
        return;
    }
    const EngineSnapshot snap = s.engine->GetSnapshot();
    // The same snapshot serves the target, the redraw and the lookup below, so the three cannot
    // disagree about which drafts are pending.
    const DraftCommandTarget target = TargetDraft(snap);
    if (snap.pending_drafts.empty()) {
        Ask(L"当前没有待确认的草稿。", L"提示", MB_ICONINFORMATION | MB_OK);
        return;
    }
    // The draft the merchant chose has gone meanwhile (sent or dismissed): no other draft is
    // sent in its place, the merchant chooses again from the list as it now stands.
    const auto chosen = std::find_if(snap.pending_drafts.begin(), snap.pending_drafts.end(),
                                     [&](const Draft& d) { return d.id == target.id; });
    if (chosen == snap.pending_drafts.end()) {
        Ask(L"草稿列表刚有变化，已重新显示，请再选一次要发送的草稿。", L"提示", MB_ICONINFORMATION | MB_OK);
        return;
    }
    // Refers into the local snapshot, so it stays valid while the question is open, even if the
    // refresh timer redraws the list behind it in the meantime.
    const Draft& draft = *chosen;
    const std::wstring buyer =
        DraftBuyerLabel(draft.display_name, draft.identity.shop_name, draft.identity.buyer_nickname, draft.visitor_id);
    if (Ask(SendDraftQuestion(buyer, draft.context, draft.reply, draft.reason), L"发送草稿",
            MB_ICONWARNING | MB_YESNO) != IDYES) {
        return;
    }
    // The send waits for the input lock, which the engine thread holds while it types, and
    // pauses after the paste: a worker of the engine does it, the timer brings the result.
    if (!EngineWaits::BeginDraftSend(Frame().window(), s.engine, draft.id)) {
        // The send is turned down when another one is still running or the program is ending. Only
        // the first is worth telling the user.
        if (!EngineWaits::Exiting()) Ask(busy, L"提示", MB_ICONINFORMATION | MB_OK);
        return;
    }
    ShowDraftSending(true);
    Refresh();
}

void MainWindow::DismissSelectedDraft() {
    WindowState& s = Frame().state();
    if (s.engine == nullptr) return;
    // The list drawn again shows the dismissed draft gone; a draft that had gone before is not
    // replaced by the one now on its row.
    const DraftCommandTarget target = TargetDraft(s.engine->GetSnapshot());
    if (target.pending) s.engine->DismissDraft(target.id);
    Refresh();
}

void MainWindow::ChooseTriggerMode() {
    WindowState& s = Frame().state();
    if (s.engine == nullptr) return;
    const std::wstring current = s.engine->config().GetString("trigger_mode", L"notify");
    const int answer = Ask(TriggerModeQuestion(current), L"触发方式", MB_ICONQUESTION | MB_YESNOCANCEL | MB_DEFBUTTON1);
    std::wstring chosen;
    // Yes means notify and No means hybrid, whichever of them is set now. Cancel, or closing the
    // box, leaves the configuration as it was.
    if (answer == IDYES) {
        chosen = L"notify";
    } else if (answer == IDNO) {
        chosen = L"hybrid";
    } else {
        return;
    }
    JsonValue patch = JsonValue::MakeObject();
    patch.Set("trigger_mode", JsonValue(chosen));
    // Applied before the stop below, so the new mode is in place when the engine starts again. An
    // engine that is not running is left stopped.
    s.engine->ApplyConfig(patch);
    if (s.engine->IsRunning()) StopEngine(AfterStop::kStart);
    LogInfo(L"触发方式切换为：" + chosen);
    Refresh();
}

void MainWindow::ProbeNotifyRegion() {
    WindowState& s = Frame().state();
    if (s.engine == nullptr) return;
    const std::wstring report = s.engine->ProbeNotifyRegion();
    Ask(ProbeRegionText(report), L"捕获弹窗", MB_ICONINFORMATION | MB_OK);
}

void MainWindow::OnTrayCommand(int id) {
    WindowState& s = Frame().state();
    switch (id) {
        case kTrayShow:
            ShowAndActivate();
            break;
        case kTrayToggleRun:
            if (s.engine == nullptr) break;
            // Stopping works with the window hidden. Starting brings the window up first, because
            // StartEngineConfirmed may have a question to ask.
            if (s.engine->IsRunning()) {
                StopEngine(AfterStop::kNothing);
            } else {
                ShowAndActivate();
                StartEngineConfirmed();
            }
            Refresh();
            break;
        case kTrayTriggerMode:
            ShowAndActivate();
            ChooseTriggerMode();
            Refresh();
            break;
        case kTrayProbeRegion:
            ShowAndActivate();
            ProbeNotifyRegion();
            Refresh();
            break;
        case kTrayAiSettings:
        case kTrayUpdate:
            ShowAndActivate();
            OpenHooked(id == kTrayAiSettings ? s.options.hooks.ai_settings : s.options.hooks.update_window);
            break;
        case kTrayReconnect:
            // The click waits for the input lock and the dialog: a worker does it, the balloon
            // comes when it is done.
            EngineWaits::BeginReconnect(Frame().window(), s.engine);
            break;
        case kTrayReplySettings:
            if (s.engine == nullptr) break;
            ShowAndActivate();
            OpenHooked(s.options.hooks.reply_settings);
            break;
        case kTrayPreventSleep: {
            if (s.engine == nullptr) break;
            // Read before the change, so it names the old state. That is why the balloon below
            // says "off" when it is true.
            const bool was = s.engine->PreventSleepEnabled();
            s.engine->SetPreventSleep(!was);
            Tray::Balloon(L"客服助手 · 防息屏",
                          was ? L"已关闭：恢复 Windows 原有电源策略。"
                              : L"已开启：阻止系统因空闲自动息屏 / 进入新型待机。手动按电源键或合盖仍会息屏。",
                          kBalloonInfo);
            Refresh();
            break;
        }
        case kTrayReload:
            ReloadSettings();
            break;
        case kTrayExit:
            Exit();
            break;
        default:
            break;
    }
}

// ---- window operations -----------------------------------------------------------------------

void MainWindow::Exit() {
    WindowState& s = Frame().state();
    // The tray icon goes with the window (WM_DESTROY): until then it says the program is still
    // there, and removing it can keep the UI thread waiting for the shell.
    if (Frame().window() == nullptr) return;
    // With no engine there are no threads to wait for, and the window goes at once. Otherwise the
    // stop is begun here, and OnEngineWaitTick destroys the window when it is done or after 10
    // seconds at most.
    if (s.engine == nullptr) {
        DestroyWindow(Frame().window());
        return;
    }
    StopEngine(AfterStop::kExit);
}

void MainWindow::StopEngine(AfterStop after) {
    WindowState& s = Frame().state();
    if (Frame().window() == nullptr) return;
    // Returns without waiting for the engine. The refresh that follows puts the stopping text on
    // the status line straight away.
    EngineWaits::BeginStop(Frame().window(), s.engine, after);
    Refresh();
}

void MainWindow::ShowAndActivate() {
    HWND window = Frame().window();
    if (window == nullptr) return;
    BringWindowToFront(window);
    UpdateWindow(window);
    LogInfo(L"从托盘恢复主窗口");
}

void MainWindow::SetItemText(int id, const std::wstring& text) {
    // An id without a control is ignored.
    if (HWND control = Control(id)) SetTextIfChanged(control, text);
}

bool MainWindow::CloseToTrayEnabled() { return ConfigBool("close_to_tray", true); }

void MainWindow::PlaceBesideWorkbench(HWND window, int width, int height) {
    // An empty work area (no taskbar, as on a bare X display) means the whole primary screen.
    const RECT work = PrimaryWorkArea();
    // First choice is the right edge, 10 pixels in and 30 down. In a work area of 1920 by 1040, a
    // window of 576 by 659 gets x = 1334 and y = 30. If it does not fit, the left and top edges
    // win, so the title bar stays reachable.
    int x = work.right - width - 10;
    if (x < work.left) x = work.left;
    int y = work.top + 30;
    if (work.top + 30 + height > work.bottom) {
        y = work.bottom - height;
        if (y < work.top) y = work.top;
    }
    RECT bench = {};
    HWND workbench = FindWindowByTitle(L"鹿鸣集工作台");
    if (workbench != nullptr && GetUsableWindowRect(workbench, &bench) && bench.right + 6 + width <= work.right) {
        // Used when the window fits to the right of the workbench. Continuing the example, a
        // workbench ending at 1200 gives 1206 + 576 = 1782, which is within 1920, so x = 1206. One
        // ending at 1400 would need 1982, and the first choice stays. A workbench top of 500 would
        // push the bottom to 1159, so y becomes 1040 - 659 = 381.
        x = bench.right + 6;
        y = bench.top;
        if (bench.top + height > work.bottom) y = work.bottom - height;
        if (y < work.top) y = work.top;
    }
    // Places the window without activating it; Create brings it to the foreground afterwards.
    SetWindowPos(window, HWND_NOTOPMOST, x, y, width, height, SWP_NOACTIVATE);
    LogInfo(FormatW(L"摆放主窗口 px=%d py=%d w=%d h=%d 工作区=(%ld,%ld,%ld,%ld)", x, y, width, height, work.left,
                    work.top, work.right, work.bottom));
}

void MainWindow::SetMessageBoxForTesting(MessageBoxAnswerFn fn) { Frame().SetMessageBoxForTesting(std::move(fn)); }

void MainWindow::SetMessageFilterForTesting(MessageFilterFn fn) { FilterHook() = std::move(fn); }

// ---- autorun -----------------------------------------------------------------------------------

void SetStartWithWindows(bool enable) {
    // Without the program's path nothing is written: a value that starts nothing would only
    // make the check box look on at the next start.
    const std::wstring exe = enable ? ExecutablePath() : std::wstring();
    // Turning the start off needs no path, so an empty one is a failure only when enabling.
    if (enable && exe.empty()) {
        LogError(L"开机自启未设置：读不到本程序的路径");
    } else if (!SetAutorun(enable, exe)) {
        LogError(enable ? L"开机自启未设置：写不进注册表" : L"取消开机自启失败：注册表值删不掉");
    }
}

bool StartWithWindowsEnabled() { return AutorunPresent(); }

}  // namespace lmj
