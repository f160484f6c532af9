#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lmj {

// One visible top-level window.
struct WindowInfo {
    HWND hwnd = nullptr;
    std::wstring class_name;
    std::wstring title;
    RECT rect = {0, 0, 0, 0};
    uint32_t pid = 0;
};

// Visible top-level windows of other processes with a non-empty rectangle, in enumeration
// order. The own process's windows are left out before their titles are read.
std::vector<WindowInfo> ListTopWindows(bool titled_only);
// First visible top-level window of exactly that class with a non-empty rectangle.
HWND FindWindowByClass(const std::wstring& class_name, RECT* rect);
// Among visible titled windows of other processes whose title contains the text, the one with the largest area;
// null for an empty text.
HWND FindWindowByTitle(const std::wstring& text);
// The same choice among windows already listed.
HWND FindWindowByTitle(const std::vector<WindowInfo>& windows, const std::wstring& text);
// Whether the window still is a visible window whose title contains the text (false for an
// empty text): what keeps a window found by FindWindowByTitle worth keeping. Sends no message,
// so any thread may ask it about any window.
bool WindowHasTitle(HWND hwnd, const std::wstring& text);
// The window rectangle when the window exists, is not minimised, is more than 3 px each way and
// not parked far off screen.
bool GetUsableWindowRect(HWND hwnd, RECT* rect);
// Primary screen size; a null pointer is skipped.
void GetScreenSize(int* width, int* height);
// Owning process id, 0 when it cannot be told.
uint32_t GetWindowProcessId(HWND hwnd);
std::wstring GetWindowTextString(HWND hwnd);

// Whether the foreground window belongs to the same process as the given window.
bool IsForegroundSameApp(HWND hwnd);
// Brings the window to the front; true when afterwards its process owns the foreground.
bool ForceForeground(HWND hwnd);

// Takes the assistant's own main window out of the topmost band, asynchronously: the window
// belongs to the UI thread, which a worker must never wait for.
void DropAssistantTopmost();
// Waits until done() holds, checking every 20 ms. Meanwhile messages that other threads send
// to this thread's windows are handled, so a worker that (through the system) waits for this
// thread can finish instead of waiting for us in turn. Posted messages stay queued, so nothing
// re-enters the caller.
void WaitHandlingSentMessages(const std::function<bool()>& done);
// Waits until the event is signalled, handling meanwhile the messages other threads send to
// this thread's windows (the same reason as above), without looking at anything in between.
void WaitHandlingSentMessages(HANDLE event);

}  // namespace lmj
