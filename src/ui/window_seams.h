// Small pieces every window needs the same way: message boxes that tests can answer, texts set
// only when they change, control texts and check states read and set, child controls whose
// failed creation is logged, and a window brought to the front.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace lmj {

using MessageBoxAnswerFn =
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)>;

// One window's message boxes: the system's, or the answers a test set.
class MessageBoxSeam {
public:
    int Ask(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) const {
        if (answer_) return answer_(owner, text, caption, flags);
        return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
    }
    // Null restores the system's boxes.
    void SetForTesting(MessageBoxAnswerFn answer) { answer_ = std::move(answer); }

private:
    MessageBoxAnswerFn answer_;
};

// Sets the window's text only when it differs from what the window shows (a refresh that
// changes nothing repaints nothing). True when it was set.
bool SetTextIfChanged(HWND window, const std::wstring& text);

// The window's whole text; empty for a null window.
std::wstring WindowText(HWND window);

// Ticks or clears a check box; nothing for a null control.
void SetChecked(HWND control, bool checked);

// Selects a row of one of this program's own list boxes (-1: none); nothing for a null control.
void SelectListRow(HWND list, int row);
// Whether the check box is ticked; no value when the control does not exist (a missing box
// must not read as "off").
std::optional<bool> CheckState(HWND control);

// The answer to a WM_CTLCOLOR... message (wparam: the control's device context): the text
// colour, the colour behind the text, and the brush for the rest of the control.
LRESULT ControlColours(WPARAM dc, COLORREF text, COLORREF background, HBRUSH brush);

// Draws a check box without the visual theme, which would ignore the window's colours.
void UnthemeCheckBox(HWND control);

// Shows a window that is hidden or minimised and brings it to the foreground.
void BringWindowToFront(HWND window);

// Makes one of this program's own windows the foreground window as it is (a hidden one stays
// hidden: a tray menu needs its owner in front to close when clicked elsewhere). Nothing for a
// window of another program: acting on those is the engine's, after a look.
void ForegroundOwnWindow(HWND window);

// CreateUiControl, with an error line naming the class and id when the control is not made.
HWND CreateLoggedControl(HWND parent, HINSTANCE module, int dpi, const wchar_t* class_name, const wchar_t* caption,
                         int x, int y, int width, int height, DWORD style, int id, HFONT font);

}  // namespace lmj
