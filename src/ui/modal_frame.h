// The frame every window of the assistant and the setup wizard is built in: its class registered
// once, the window made for the DPI of the monitor it opens on and held inside the work area (the
// client area scrolls when the screen is smaller than the layout), the font set and the two
// brushes its painters and colour messages use, styled owner-drawn buttons, the move to a monitor
// of another DPI, the modal run with its owner disabled meanwhile, the window's message boxes
// and (WindowFrame) the state of the open window. A window keeps only its layout, its painting
// and its commands. UI thread only.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "ui/ui_kit.h"
#include "ui/window_seams.h"

namespace lmj {

// The owner of a modal window, disabled while that window is open. Modal windows on the same
// owner nest (a second one opened from the tray menu while the first is open): the owner is
// enabled and activated again only when the last of them has gone, and only when it was enabled
// before the first one came. An owner destroyed meanwhile is left alone.
class ModalOwner {
public:
    // Disables the owner for this hold (a hold already taken is given back first); null: none.
    void Disable(HWND owner);
    // Gives this hold back; nothing when it holds none.
    void Restore();

private:
    HWND owner_ = nullptr;
};

// What a window is made of: the frame reads it when it makes the window.
struct FrameSpec {
    const wchar_t* class_name = nullptr;
    // The window's own procedure, which hands every message to ModalFrame::Handle first.
    WNDPROC window_proc = nullptr;
    const wchar_t* title = L"";
    DWORD style = WS_OVERLAPPEDWINDOW;
    DWORD ex_style = WS_EX_DLGMODALFRAME;
    // The layout's client area at 96 dpi.
    int client_width = 0;
    int client_height = 0;
    // The class icon: a resource of the program (a name, or MAKEINTRESOURCEW of a number), or
    // the system's application icon when the program has none of that name. Null: no icon.
    const wchar_t* icon = nullptr;
    // The client area's colour (the frame fills it before the window paints) and the colour of
    // the background brush.
    COLORREF background = kUiBackground;
    UiFontSizes font_sizes;
    // Paints the window over its background. The rectangle is the whole layout at the window's
    // DPI (the client width, and the layout's height when the client area scrolls).
    void (*paint)(HDC dc, const RECT& layout) = nullptr;
    // A modal window disables its owner while it is open; false leaves the owner usable.
    bool disables_owner = true;
    // The program's own window: its loop runs until WM_QUIT, which the frame posts when the
    // window is destroyed. A modal window's loop ends when its window is gone.
    bool ends_program = false;
    // The window is sized to its layout and held inside the work area, its client area
    // scrolling when the layout is taller; false for a window that places and sizes itself.
    bool fits_work_area = true;
};

enum class FrameFailure { kNone, kClass, kWindow };

class ModalFrame {
public:
    explicit ModalFrame(const FrameSpec& spec) : spec_(spec) {}
    ModalFrame(const ModalFrame&) = delete;
    ModalFrame& operator=(const ModalFrame&) = delete;

    // Registers the class (once per process) for the module (null: the program's) and makes the
    // window, owned by the owner, for the DPI of the primary monitor, sized to its layout for the
    // DPI it took and fitted to the work area; not shown. Null when a window of this frame is
    // open already or when the class or the window cannot be made (failure() says which; the
    // system's last error is left).
    HWND Create(HWND owner, HINSTANCE module = nullptr);
    // Shows the window Create made: centred in the work area, shown, painted at once, and the
    // owner disabled when its FrameSpec says so.
    void Show(HWND owner);
    // Create and Show.
    HWND Open(HWND owner);
    // When a window of this frame is open: brings it to the front and answers true (a second
    // request, from the tray menu that stays usable while the owner is disabled, opens no
    // second window; the window's state exists once).
    bool FrontIfOpen() const;
    // Runs the thread's messages, with dialog keys (Tab, Esc as IDCANCEL) for this window, until
    // the window is gone (WM_QUIT for the program's own window). A WM_QUIT that a modal window's
    // loop meets closes the window and is posted again for the loop outside.
    void RunLoop();
    // Open and RunLoop; false when no window was opened.
    bool ShowModal(HWND owner);

    // The frame's share of the window procedure; the window's own calls it first and returns
    // *result when it answers true. Messages the frame only takes note of (WM_CREATE before the
    // window makes its controls, WM_DESTROY, WM_NCDESTROY, WM_SIZE) go on to the window.
    bool Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

    HWND window() const { return window_; }
    // The window's control of that id, or null.
    HWND Item(int id) const { return window_ != nullptr ? GetDlgItem(window_, id) : nullptr; }
    // Enables or disables the control of that id; nothing when there is none.
    void EnableItem(int id, bool on) const {
        if (HWND item = Item(id)) EnableWindow(item, on ? TRUE : FALSE);
    }
    int dpi() const { return dpi_; }
    const UiFonts& fonts() const { return fonts_; }
    // A layout number at 96 dpi for the window's DPI.
    int Scale(int value) const { return ScaleForDpi(value, dpi_); }
    HBRUSH background_brush() const { return background_brush_; }
    HBRUSH white_brush() const { return white_brush_; }
    FrameFailure failure() const { return failure_; }
    // How far the layout is scrolled up, in pixels.
    int scroll_offset() const { return scroll_; }

    // A message box owned by the window: the system's, or the answer a test set.
    int Ask(const std::wstring& text, const std::wstring& caption, UINT flags) const {
        return boxes_.Ask(window_, text, caption, flags);
    }
    // Null restores the system's boxes.
    void SetMessageBoxForTesting(MessageBoxAnswerFn answer) { boxes_.SetForTesting(std::move(answer)); }

    // A control of the window at 96 dpi (CreateLoggedControl).
    HWND AddControl(const wchar_t* class_name, const wchar_t* caption, int x, int y, int width, int height, DWORD style,
                    int id, HFONT font) const;
    // An automatic check box in the tab order (AddControl) drawn without the visual theme, which
    // would ignore the window's colours.
    HWND AddUnthemedCheckBox(const wchar_t* caption, int x, int y, int width, int height, int id, HFONT font) const;
    // Scrolls the layout so that the offset is at the top of the client area (held inside the
    // layout).
    void ScrollTo(int offset);
    // Sizes the window to its layout for its DPI inside the work area of its monitor: a layout
    // taller than the work area gets a window as tall as the work area and a scroll bar, and the
    // window grows by the bar's width so the layout keeps its width.
    void FitToWorkArea();

private:
    bool Register(HINSTANCE module);
    void OnCreate(HWND window);
    void OnNcDestroy();
    void Paint();
    void UpdateScrollBar();
    void OnScroll(int code);
    int LayoutHeight() const { return Scale(spec_.client_height); }

    const FrameSpec spec_;
    bool registered_ = false;
    HINSTANCE module_ = nullptr;
    FrameFailure failure_ = FrameFailure::kNone;
    HWND window_ = nullptr;
    ModalOwner owner_;
    int dpi_ = 96;
    UiFonts fonts_;
    HBRUSH background_brush_ = nullptr;
    HBRUSH white_brush_ = nullptr;
    int scroll_ = 0;
    MessageBoxSeam boxes_;
};

// A window's frame together with what the window keeps besides its controls. The state belongs
// to one opening: Begin hands a fresh one over before the window is made, and it stays readable
// after the window has gone (what the window showed last).
template <class State>
class WindowFrame : public ModalFrame {
public:
    explicit WindowFrame(const FrameSpec& spec) : ModalFrame(spec) {}

    State& state() { return state_; }
    const State& state() const { return state_; }
    // The state the next window starts from; false, nothing changed, while a window is open
    // (the state is that window's).
    bool Begin(State fresh) {
        if (window() != nullptr) return false;
        state_ = std::move(fresh);
        return true;
    }

private:
    State state_;
};

}  // namespace lmj
