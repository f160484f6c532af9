/*
 * Keeps one notification-area icon for the main window and drives its tooltip, balloons and
 * context menu. All functions share one static TrayState, which has no lock. Its icon_added flag
 * gates the work: Add sets it, Balloon calls Add first, and tooltip changes and Remove do nothing
 * without it. The shown record keeps the last tip and balloon with their counts, and LastShown
 * returns a copy. A menu choice is passed on to MainWindow::OnTrayCommand.
 */
#include "shell/tray.h"

#include <shellapi.h>

#include <vector>

#include "core/log.h"
#include "core/text_util.h"
#include "engine/engine.h"
#include "shell/main_window.h"
#include "shell/main_window_texts.h"
#include "ui/window_seams.h"

namespace lmj {

namespace {

// The shell identifies the icon by window and this id together, so add, modify and delete must use
// the same pair.
constexpr UINT kIconId = 1;
constexpr int kIconResource = 101;

struct TrayState {
    bool icon_added = false;
    bool close_notice_shown = false;
    bool hidden_hint_shown = false;
    HICON cached_icon = nullptr;
    HINSTANCE cached_for = nullptr;
    Tray::Shown shown;
};

TrayState& State() {
    static TrayState state;
    return state;
}

// Zeroed apart from size, window and id; callers set uFlags to name the fields the shell should
// read.
NOTIFYICONDATAW IconRecord(HWND window) {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kIconId;
    return data;
}

// Copies the text into a fixed field, cut to the field's size less the terminator.
template <size_t N>
void CopyCut(wchar_t (&field)[N], const std::wstring& text, size_t max_units) {
    // The smaller of the two limits applies, which leaves room for the terminator: a 128-unit
    // field holds at most 127 units of text.
    const std::wstring cut = CutUnits(text, max_units < N - 1 ? max_units : N - 1);
    std::copy(cut.begin(), cut.end(), field);
    field[cut.size()] = L'\0';
}

HICON TrayIcon(HWND window) {
    TrayState& s = State();
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    // The cache holds for one module instance only; a window of another instance loads its own
    // icon.
    if (s.cached_icon != nullptr && s.cached_for == instance) return s.cached_icon;
    HICON icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    // The system icon is shared and must not be destroyed, so it is returned without being cached.
    // The next call tries the resource again.
    if (icon == nullptr) return LoadIconW(nullptr, IDI_APPLICATION);
    // The old icon is destroyed only once its replacement has loaded, so a failed load leaves the
    // cache intact.
    if (s.cached_icon != nullptr) DestroyIcon(s.cached_icon);
    s.cached_icon = icon;
    s.cached_for = instance;
    return icon;
}

bool EngineRunning(Engine* engine) { return engine != nullptr && engine->IsRunning(); }

}  // namespace

// May be called repeatedly: once the icon is there it returns true without another NIM_ADD. A
// failed add leaves the flag clear, so a later call tries again.
bool Tray::Add() {
    TrayState& s = State();
    HWND window = MainWindow::Handle();
    if (window == nullptr) return false;
    if (s.icon_added) return true;
    NOTIFYICONDATAW data = IconRecord(window);
    data.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
    data.uCallbackMessage = kMsgTrayCallback;
    data.hIcon = TrayIcon(window);
    const std::wstring tip = std::wstring(kProductName) + L" · 运行中 · 右键看菜单";
    CopyCut(data.szTip, tip, 127);
    if (Shell_NotifyIconW(NIM_ADD, &data)) {
        s.icon_added = true;
        s.shown.tip = tip;
        LogInfo(L"托盘图标已添加（右下角常驻）");
        return true;
    }
    LogWarn(FormatW(L"托盘图标添加失败 err=%lu", GetLastError()));
    return false;
}

// Needs the window handle that the icon was added with, so it has to run while
// MainWindow::Handle() still returns it. The cached icon is kept for a later Add.
void Tray::Remove() {
    TrayState& s = State();
    HWND window = MainWindow::Handle();
    if (!s.icon_added || window == nullptr) return;
    NOTIFYICONDATAW data = IconRecord(window);
    Shell_NotifyIconW(NIM_DELETE, &data);
    s.icon_added = false;
}

void Tray::Balloon(const std::wstring& title, const std::wstring& text, int kind) {
    HWND window = MainWindow::Handle();
    if (window == nullptr) return;
    // A balloon hangs on an existing icon, so one is added first if necessary.
    Add();
    NOTIFYICONDATAW data = IconRecord(window);
    // Only the balloon fields are flagged, so the modify leaves the tooltip and icon as they are.
    data.uFlags = NIF_INFO;
    CopyCut(data.szInfoTitle, title, 63);
    CopyCut(data.szInfo, text, 255);
    data.dwInfoFlags = static_cast<DWORD>(kind);
    Shell_NotifyIconW(NIM_MODIFY, &data);
    Shown& shown = State().shown;
    // The texts are recorded from the fixed fields, so they are the cut versions; the count rises
    // whatever the shell call returned.
    shown.balloon_title = data.szInfoTitle;
    shown.balloon_text = data.szInfo;
    shown.balloon_kind = kind;
    ++shown.balloons;
}

namespace {

void SetTip(const std::wstring& text) {
    TrayState& s = State();
    HWND window = MainWindow::Handle();
    if (!s.icon_added || window == nullptr) return;
    NOTIFYICONDATAW data = IconRecord(window);
    data.uFlags = NIF_TIP;
    CopyCut(data.szTip, text, 127);
    // The comparison uses the cut text, because that is what is stored. An unchanged tip therefore
    // costs no shell call and does not raise tip_changes.
    if (s.shown.tip == data.szTip) return;
    Shell_NotifyIconW(NIM_MODIFY, &data);
    s.shown.tip = data.szTip;
    ++s.shown.tip_changes;
}

}  // namespace

void Tray::UpdateTip() {
    // SetTip checks the same conditions, but testing them here avoids taking an engine snapshot
    // for nothing.
    if (!State().icon_added || MainWindow::Handle() == nullptr) return;
    Engine* engine = MainWindow::CurrentEngine();
    if (engine == nullptr) {
        SetTip(TrayTipText(false, false, false, 0));
        return;
    }
    UpdateTip(engine->GetSnapshot());
}

void Tray::UpdateTip(const EngineSnapshot& snap) {
    SetTip(TrayTipText(true, snap.running, snap.guard_paused, snap.counters[kCounterReplied]));
}

void Tray::ShowMenu() {
    HWND window = MainWindow::Handle();
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    Engine* engine = MainWindow::CurrentEngine();
    const bool prevent_sleep = engine != nullptr && engine->PreventSleepEnabled();
    for (const TrayMenuItem& item : TrayMenuItems(EngineRunning(engine), prevent_sleep)) {
        // An item with empty text stands for a separator.
        if (item.text.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        AppendMenuW(menu, MF_STRING | (item.greyed ? MF_GRAYED : 0), static_cast<UINT_PTR>(item.id), item.text.c_str());
    }
    SetMenuDefaultItem(menu, kTrayShow, FALSE);
    POINT cursor = {};
    GetCursorPos(&cursor);
    // The owner must be in the foreground before TrackPopupMenu, or the menu does not close when
    // the user clicks elsewhere.
    ForegroundOwnWindow(window);
    // TPM_RETURNCMD makes the call return the chosen id instead of posting a command; 0 means the
    // menu was dismissed or failed.
    const int chosen = static_cast<int>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr));
    DestroyMenu(menu);
    // The empty message forces a task switch to the owner, the customary step that lets the menu
    // work properly when it is opened again soon.
    PostMessageW(window, WM_NULL, 0, 0);
    if (chosen != 0) MainWindow::OnTrayCommand(chosen);
}

// Only the flag is cleared and no NIM_DELETE is sent, so the next Add registers the icon anew.
void Tray::MarkAbsent() { State().icon_added = false; }

bool Tray::IconAdded() { return State().icon_added; }

// Returns true once per TrayState and false from then on, so the caller can show its notice a
// single time. TakeHiddenIconHint works the same way with its own flag.
bool Tray::TakeCloseNotice() {
    TrayState& s = State();
    if (s.close_notice_shown) return false;
    s.close_notice_shown = true;
    return true;
}

bool Tray::TakeHiddenIconHint() {
    TrayState& s = State();
    if (s.hidden_hint_shown) return false;
    s.hidden_hint_shown = true;
    return true;
}

void Tray::ResetForTesting() {
    TrayState& s = State();
    // The icon must be destroyed before the reset, which overwrites the only stored handle to it.
    if (s.cached_icon != nullptr) DestroyIcon(s.cached_icon);
    s = TrayState();
}

Tray::Shown Tray::LastShown() { return State().shown; }

}  // namespace lmj
