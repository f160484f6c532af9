/*
 * Thin wrappers over Win32 window calls that hold no state of their own. A null window or control
 * gets no action or an empty answer, so callers need not test handles first. SetTextIfChanged
 * relies on WindowText for its comparison, and CreateLoggedControl leaves the creation to
 * CreateUiControl.
 */
#include "ui/window_seams.h"

#include <uxtheme.h>

#include "core/log.h"
#include "core/text_util.h"
#include "ui/ui_kit.h"

namespace lmj {

bool SetTextIfChanged(HWND window, const std::wstring& text) {
    if (window == nullptr) return false;
    // Lengths are compared first, so the text is copied out only when they match: 5 characters
    // against 4 goes straight to the set.
    if (GetWindowTextLengthW(window) == static_cast<int>(text.size()) && WindowText(window) == text) {
        return false;
    }
    SetWindowTextW(window, text.c_str());
    return true;
}

std::wstring WindowText(HWND window) {
    if (window == nullptr) return std::wstring();
    const int length = GetWindowTextLengthW(window);
    // One place more than the length, for the terminator GetWindowTextW writes: length 5 needs 6,
    // and length 0 still leaves a valid &text[0].
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int copied = GetWindowTextW(window, &text[0], static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

void SetChecked(HWND control, bool checked) {
    if (control != nullptr) SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void SelectListRow(HWND list, int row) {
    if (list != nullptr) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
}

std::optional<bool> CheckState(HWND control) {
    if (control == nullptr) return std::nullopt;
    // An indeterminate box reads as false, like a cleared one.
    return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

LRESULT ControlColours(WPARAM dc, COLORREF text, COLORREF background, HBRUSH brush) {
    SetTextColor(reinterpret_cast<HDC>(dc), text);
    SetBkColor(reinterpret_cast<HDC>(dc), background);
    return reinterpret_cast<LRESULT>(brush);
}

void UnthemeCheckBox(HWND control) {
    if (control != nullptr) SetWindowTheme(control, L"", L"");
}

void BringWindowToFront(HWND window) {
    if (window == nullptr) return;
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    // Tested after the show, since a hidden window can also be minimised and then needs both
    // calls.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void ForegroundOwnWindow(HWND window) {
    DWORD pid = 0;
    if (window == nullptr || GetWindowThreadProcessId(window, &pid) == 0 || pid != GetCurrentProcessId()) return;
    SetForegroundWindow(window);
}

HWND CreateLoggedControl(HWND parent, HINSTANCE module, int dpi, const wchar_t* class_name, const wchar_t* caption,
                         int x, int y, int width, int height, DWORD style, int id, HFONT font) {
    HWND control = CreateUiControl(parent, module, dpi, class_name, caption, x, y, width, height, style, id, font);
    if (control == nullptr) {
        // The error code is read before LogError runs, which could replace it.
        LogError(FormatW(L"创建控件失败 cls=%s id=%d err=%lu", class_name, id, GetLastError()));
    }
    return control;
}

}  // namespace lmj
