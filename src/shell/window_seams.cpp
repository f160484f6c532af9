/*
 * Disables and restores a modal window's owner, sets window texts only on a real change, and logs
 * controls that could not be created. Disable and Restore work as a pair through the remembered
 * owner and its earlier state. The other two functions keep nothing between calls.
 */
#include "shell/window_seams.h"

#include "core/log.h"
#include "core/text_util.h"
#include "shell/ui_kit.h"

namespace lmj {

void ModalOwner::Disable(HWND owner) {
    owner_ = owner;
    // Has to be read before EnableWindow below, which would make the answer false.
    was_enabled_ = owner != nullptr && IsWindowEnabled(owner);
    if (owner != nullptr) EnableWindow(owner, FALSE);
}

void ModalOwner::Restore() {
    if (owner_ != nullptr && was_enabled_ && IsWindow(owner_)) {
        EnableWindow(owner_, TRUE);
        SetActiveWindow(owner_);
    }
    // Forgetting the owner makes a second Restore do nothing.
    owner_ = nullptr;
    was_enabled_ = false;
}

bool SetTextIfChanged(HWND window, const std::wstring& text) {
    if (window == nullptr) return false;
    const int length = GetWindowTextLengthW(window);
    // Different lengths already prove a change, so the text is fetched only when they match.
    if (length == static_cast<int>(text.size())) {
        std::wstring shown(static_cast<size_t>(length) + 1, L'\0');
        shown.resize(static_cast<size_t>(GetWindowTextW(window, &shown[0], length + 1)));
        if (shown == text) return false;
    }
    SetWindowTextW(window, text.c_str());
    return true;
}

HWND CreateLoggedControl(HWND parent, HINSTANCE module, int dpi, const wchar_t* class_name,
                         const wchar_t* caption, int x, int y, int width, int height, DWORD style,
                         int id, HFONT font) {
    HWND control =
        CreateUiControl(parent, module, dpi, class_name, caption, x, y, width, height, style, id, font);
    if (control == nullptr) {
        LogError(FormatW(L"创建控件失败 cls=%s id=%d err=%lu", class_name, id, GetLastError()));
    }
    return control;
}

}  // namespace lmj
