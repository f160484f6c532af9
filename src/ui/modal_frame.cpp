/*
 * Runs a window described by a FrameSpec from class registration to destruction. Handle is the
 * hub: WM_CREATE stores the window handle, DPI, fonts and brushes while CreateWindowExW is still
 * running, so Create can fit the window as soon as that call returns, and WM_NCDESTROY drops the
 * handle again. A null window_ is what ends a modal RunLoop. The owner that Show disables is given
 * back in WM_DESTROY through a count shared by the ModalOwner objects. Sizing and scrolling meet
 * in ScrollTo, which clamps the offset and moves the controls with the painting.
 */
#include "ui/modal_frame.h"

#include <algorithm>
#include <map>

#include "ui/window_seams.h"

namespace lmj {

namespace {

// What the modal windows on one owner share: how many hold it, and whether it was enabled
// before the first of them came.
struct OwnerHolds {
    // An entry stays in the map only while this is above zero; Restore erases it when the last
    // hold goes.
    int count = 0;
    bool was_enabled = false;
};

// One map serves the whole process, so holds taken by different frames on one owner are counted
// together. It takes no lock.
std::map<HWND, OwnerHolds>& Holds() {
    static std::map<HWND, OwnerHolds> holds;
    return holds;
}

void DeleteBrush(HBRUSH* brush) {
    if (*brush != nullptr) DeleteObject(*brush);
    *brush = nullptr;
}

}  // namespace

// ---- the owner -----------------------------------------------------------------------------

void ModalOwner::Disable(HWND owner) {
    // Overwriting owner_ without this would lose the earlier hold, and that owner's count could
    // never return to zero.
    Restore();
    if (owner == nullptr) return;
    OwnerHolds& holds = Holds()[owner];
    // Only the first hold reads the state; a second would see the owner already disabled and leave
    // it so for good. With two windows on an enabled owner the count goes 0, 1, 2 and was_enabled
    // stays true, so the second Restore enables it.
    if (holds.count++ == 0) holds.was_enabled = IsWindowEnabled(owner) != FALSE;
    EnableWindow(owner, FALSE);
    owner_ = owner;
}

void ModalOwner::Restore() {
    HWND owner = owner_;
    // Cleared before the owner is touched, so a repeated Restore, or one reached from messages
    // that EnableWindow sends, finds no hold to give back twice.
    owner_ = nullptr;
    const auto it = owner != nullptr ? Holds().find(owner) : Holds().end();
    if (it == Holds().end() || --it->second.count > 0) return;
    const bool was_enabled = it->second.was_enabled;
    // The flag is copied first because erasing ends the iterator. The entry goes before the owner
    // is enabled, so a hold taken during those calls starts a fresh count.
    Holds().erase(it);
    if (was_enabled && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
}

// ---- making the window -----------------------------------------------------------------------

bool ModalFrame::Register(HINSTANCE module) {
    if (registered_) return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = spec_.window_proc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    if (spec_.icon != nullptr) {
        wc.hIcon = LoadIconW(module, spec_.icon);
        if (wc.hIcon == nullptr) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    }
    // CreateWindowExW looks the class up by this name together with the module, so Create has to
    // pass the same pair.
    wc.lpszClassName = spec_.class_name;
    // Registered by an earlier frame of this process (tests make windows again): no failure.
    registered_ = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered_;
}

HWND ModalFrame::Create(HWND owner, HINSTANCE module) {
    failure_ = FrameFailure::kNone;
    // Null with failure() still kNone tells the caller that a window is already open, not that
    // making one failed.
    if (window_ != nullptr) return nullptr;
    module_ = module != nullptr ? module : GetModuleHandleW(nullptr);
    if (!Register(module_)) {
        failure_ = FrameFailure::kClass;
        return nullptr;
    }
    // Made on the primary monitor for its DPI; WM_CREATE reads the DPI the window really took.
    const SIZE outer =
        OuterSizeForDpi(spec_.client_width, spec_.client_height, spec_.style, spec_.ex_style, PrimaryMonitorDpi());
    // OnCreate runs inside this call, through the window's procedure and Handle, so window_ and
    // dpi_ are already set when it returns. FitToWorkArea below depends on that.
    HWND window = CreateWindowExW(spec_.ex_style, spec_.class_name, spec_.title, spec_.style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, outer.cx, outer.cy, owner, nullptr, module_, nullptr);
    if (window == nullptr) {
        failure_ = FrameFailure::kWindow;
        return nullptr;
    }
    FitToWorkArea();
    return window;
}

void ModalFrame::Show(HWND owner) {
    if (window_ == nullptr) return;
    CenterInWorkArea(window_);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    if (spec_.disables_owner) owner_.Disable(owner);
}

HWND ModalFrame::Open(HWND owner) {
    HWND window = Create(owner);
    if (window != nullptr) Show(owner);
    return window;
}

bool ModalFrame::FrontIfOpen() const {
    if (window_ == nullptr) return false;
    BringWindowToFront(window_);
    return true;
}

void ModalFrame::RunLoop() {
    MSG msg;
    // Checked before each GetMessageW, which blocks: once a dispatched message has destroyed a
    // modal window, the loop leaves without waiting for another one.
    while (window_ != nullptr || spec_.ends_program) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW answers 0 for WM_QUIT and -1 for an error, so a plain truth test would take
        // the error for a message.
        if (got <= 0) {
            if (spec_.ends_program) return;
            // The program is ending (or the queue failed): close this window and leave the quit
            // for the loop outside, which must end too.
            if (window_ != nullptr) DestroyWindow(window_);
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // When IsDialogMessageW answers true it has already processed the message, so dispatching
        // it here would handle it twice.
        if (window_ == nullptr || !IsDialogMessageW(window_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

bool ModalFrame::ShowModal(HWND owner) {
    // RunLoop must not start without a window: with ends_program set it would wait for a WM_QUIT
    // that no window is there to post.
    if (Open(owner) == nullptr) return false;
    RunLoop();
    return true;
}

HWND ModalFrame::AddControl(const wchar_t* class_name, const wchar_t* caption, int x, int y, int width, int height,
                            DWORD style, int id, HFONT font) const {
    return CreateLoggedControl(window_, module_, dpi_, class_name, caption, x, y, width, height, style, id, font);
}

HWND ModalFrame::AddUnthemedCheckBox(const wchar_t* caption, int x, int y, int width, int height, int id,
                                     HFONT font) const {
    HWND box = AddControl(L"Button", caption, x, y, width, height, BS_AUTOCHECKBOX | WS_TABSTOP, id, font);
    UnthemeCheckBox(box);
    return box;
}

// ---- the window's messages -------------------------------------------------------------------

void ModalFrame::OnCreate(HWND window) {
    // Set first because CreateWindowExW has not returned yet, and the window's own WM_CREATE code
    // needs the handle, DPI and fonts for AddControl.
    window_ = window;
    dpi_ = WindowDpi(window);
    scroll_ = 0;
    fonts_.sizes = spec_.font_sizes;
    UiFonts::Create(fonts_, dpi_);
    background_brush_ = CreateSolidBrush(spec_.background);
    white_brush_ = CreateSolidBrush(kUiWhite);
}

void ModalFrame::OnNcDestroy() {
    // Forgotten as it goes: a loop still unwinding, a refresh or a balloon that runs afterwards
    // finds no window rather than a dead one.
    window_ = nullptr;
    scroll_ = 0;
    // The child controls are already gone when WM_NCDESTROY arrives, so none of them still uses
    // these fonts.
    UiFonts::Destroy(fonts_);
    DeleteBrush(&background_brush_);
    DeleteBrush(&white_brush_);
}

void ModalFrame::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window_, &ps);
    RECT client = {};
    GetClientRect(window_, &client);
    FillSolid(dc, client, spec_.background);
    POINT origin = {};
    // Painters work in layout coordinates: with scroll_ at 100, something drawn at y 150 lands at
    // client y 50. The fill above comes before the shift, so it covers the visible area at any
    // offset.
    SetViewportOrgEx(dc, 0, -scroll_, &origin);
    spec_.paint(dc, RECT{0, 0, client.right, std::max<LONG>(client.bottom, LayoutHeight())});
    SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
    EndPaint(window_, &ps);
}

bool ModalFrame::Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    *result = 0;
    switch (message) {
        case WM_CREATE:
            OnCreate(window);
            return false;
        case WM_ERASEBKGND:
            *result = 1;  // the painter fills everything
            return true;
        case WM_PAINT:
            if (spec_.paint == nullptr) return false;
            Paint();
            return true;
        case WM_DPICHANGED:
            // The controls are laid out again unscrolled, then the window fits the new size.
            ScrollTo(0);
            FollowDpiChange(window, wparam, lparam, &dpi_, &fonts_);
            FitToWorkArea();
            return true;
        case WM_SIZE:
            UpdateScrollBar();
            return false;
        case WM_VSCROLL:
            OnScroll(LOWORD(wparam));
            return true;
        case WM_MOUSEWHEEL:
            if (!spec_.fits_work_area) return false;
            // Multiplied before dividing so that small steps count: at 96 dpi a full notch of 120
            // moves 48 pixels and a delta of 30 moves 12. A positive delta scrolls towards the
            // top.
            ScrollTo(scroll_ - GET_WHEEL_DELTA_WPARAM(wparam) * Scale(48) / WHEEL_DELTA);
            return true;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
            ButtonStyle style;
            // An item whose id has no registered style goes on to the window's own procedure.
            if (item == nullptr || !ButtonStyles::Find(static_cast<int>(item->CtlID), &style)) return false;
            PaintStyledButton(*item, style, style.large ? fonts_.button_large : fonts_.button, false);
            *result = TRUE;
            return true;
        }
        case WM_DESTROY:
            // Done here rather than after RunLoop, so the owner comes back however the window is
            // destroyed, even when it was opened without a loop.
            owner_.Restore();
            if (spec_.ends_program) PostQuitMessage(0);
            return false;
        case WM_NCDESTROY:
            OnNcDestroy();
            return false;
        default:
            return false;
    }
}

// ---- fitting and scrolling -------------------------------------------------------------------

void ModalFrame::FitToWorkArea() {
    if (!spec_.fits_work_area || window_ == nullptr) return;
    ScrollTo(0);
    const RECT work = WorkAreaOf(window_);
    const int work_height = work.bottom - work.top;
    const int width = Scale(spec_.client_width);
    RECT outer = {}, client = {};
    GetWindowRect(window_, &outer);
    GetClientRect(window_, &client);
    // The frame around the client area as the window draws it now (caption, borders, a bar).
    const int frame_width = outer.right - outer.left - client.right;
    const int frame_height = outer.bottom - outer.top - client.bottom;
    // For a layout 900 pixels high, a frame of 40 and a work area of 800, this gives 800: the
    // client area keeps 760 and 140 are left to scroll.
    const int height = std::min(LayoutHeight() + frame_height, work_height);
    // A changed size sends WM_SIZE before this returns, which runs UpdateScrollBar, so the next
    // measurement sees the bar as it now stands.
    SetWindowPos(window_, nullptr, 0, 0, width + frame_width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The scroll bar came or went with the new height: the window makes room for it, or takes
    // the room back.
    GetWindowRect(window_, &outer);
    GetClientRect(window_, &client);
    // If a 17 pixel bar appeared in a client area meant to be 600 wide, 583 remain and the window
    // grows by 17; if one vanished, it shrinks likewise.
    if (client.right != width) {
        SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left + width - client.right, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetWindowRect(window_, &outer);
    }
    // The bottom edge is pulled up first, then the top is held: in a work area from 0 to 1000, a
    // window 700 high at 500 moves to 300.
    const int top = std::max<int>(work.top, std::min<int>(outer.top, work.bottom - height));
    if (top != outer.top) {
        SetWindowPos(window_, nullptr, outer.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void ModalFrame::UpdateScrollBar() {
    if (!spec_.fits_work_area || window_ == nullptr) return;
    RECT client = {};
    GetClientRect(window_, &client);
    // A page as tall as the layout hides the bar.
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE;
    // The range includes its last value. For a layout of 900 and a page of 760 the furthest
    // position is 899 - 760 + 1 = 140, the same limit ScrollTo computes.
    info.nMax = LayoutHeight() - 1;
    info.nPage = static_cast<UINT>(std::max<LONG>(client.bottom, 0));
    SetScrollInfo(window_, SB_VERT, &info, TRUE);
    // A taller client area lowers the limit, so the current offset is clamped again.
    ScrollTo(scroll_);
}

void ModalFrame::ScrollTo(int offset) {
    if (window_ == nullptr) return;
    RECT client = {};
    GetClientRect(window_, &client);
    const int most = spec_.fits_work_area ? std::max<int>(0, LayoutHeight() - client.bottom) : 0;
    offset = std::max(0, std::min(offset, most));
    if (offset == scroll_) return;
    // The shift is old minus new: going from 0 to 50 moves the content by -50, which is up. The
    // controls are child windows, so they must be moved along with the painted area.
    ScrollWindowEx(window_, 0, scroll_ - offset, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scroll_ = offset;
    SetScrollPos(window_, SB_VERT, offset, TRUE);
}

void ModalFrame::OnScroll(int code) {
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    GetScrollInfo(window_, SB_VERT, &info);
    const int line = Scale(24);
    const int page = static_cast<int>(info.nPage);
    switch (code) {
        case SB_TOP:
            ScrollTo(0);
            break;
        case SB_BOTTOM:
            // Past the limit on purpose; ScrollTo clamps it to the last position.
            ScrollTo(LayoutHeight());
            break;
        case SB_LINEUP:
            ScrollTo(scroll_ - line);
            break;
        case SB_LINEDOWN:
            ScrollTo(scroll_ + line);
            break;
        case SB_PAGEUP:
            ScrollTo(scroll_ - page);
            break;
        case SB_PAGEDOWN:
            ScrollTo(scroll_ + page);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // Read from SCROLLINFO because the position packed into WM_VSCROLL has only 16 bits.
            ScrollTo(info.nTrackPos);
            break;
        default:
            break;
    }
}

}  // namespace lmj
