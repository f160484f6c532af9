// Small pieces every window of the shell needs the same way: message boxes that tests can
// answer, texts set only when they change, and child controls whose failed creation is logged.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace lmj {

using MessageBoxAnswerFn = std::function<int(HWND owner, const std::wstring& text,
                                             const std::wstring& caption, UINT flags)>;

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

// The owner of a modal window: disabled while that window is open and given back as it was. A
// window opened from another modal window (the tray menu stays usable) found its owner disabled
// already and leaves it so; an owner destroyed meanwhile is left alone.
class ModalOwner {
public:
    void Disable(HWND owner);
    // Enables and activates the owner again when Disable found it enabled and it still exists.
    void Restore();

private:
    HWND owner_ = nullptr;
    bool was_enabled_ = false;
};

// Sets the window's text only when it differs from what the window shows (a refresh that
// changes nothing repaints nothing). True when it was set.
bool SetTextIfChanged(HWND window, const std::wstring& text);

// CreateUiControl, with an error line naming the class and id when the control is not made.
HWND CreateLoggedControl(HWND parent, HINSTANCE module, int dpi, const wchar_t* class_name,
                         const wchar_t* caption, int x, int y, int width, int height, DWORD style,
                         int id, HFONT font);

}  // namespace lmj
