#pragma once
// The few desktop facts and actions the notification detectors and the relogin guard rest on:
// window lookup, screen capture (also of the engine's chat pictures), the clock, clicks and
// waits. The product uses the system's;
// tests fill the members they want to fake and leave the rest empty. An empty member keeps the
// real call.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "workbench/bitmap.h"
#include "workbench/window_helpers.h"

namespace lmj {

struct DesktopSeam {
    std::function<void(int* width, int* height)> screen_size;
    // First visible top-level window of exactly that class, with its rectangle.
    std::function<HWND(const std::wstring& class_name, RECT* rect)> find_window_by_class;
    std::function<std::vector<WindowInfo>(bool titled_only)> list_windows;
    // The window a title names (FindWindowByTitle), and whether a window found so still is it
    // (WindowHasTitle): the one lookup, and the cheap test that makes repeating it needless.
    std::function<HWND(const std::wstring& title)> find_window_by_title;
    std::function<bool(HWND hwnd, const std::wstring& title)> window_has_title;
    std::function<uint32_t(HWND)> window_pid;
    // The empty Bitmap on failure, with the reason in error when given.
    std::function<Bitmap(const ScreenRect& rect, std::wstring* error)> capture;
    // A capture into a frame the caller keeps from pass to pass, reusing its memory; false on
    // failure. Empty: the screen's, or `capture`'s picture copied in when `capture` is given.
    std::function<bool(const ScreenRect& rect, ScreenFrame* frame, std::wstring* error)> capture_into;
    // Whether input reaches the target. Empty: DescribeInputPrivilege, which makes no input (a
    // probe of input belongs where the input is made, under its lock).
    std::function<bool(HWND target, std::wstring* detail)> check_input_privilege;
    // Brings a dialog of the workbench to the front before it is clicked.
    std::function<void(HWND dialog)> bring_to_front;
    // A left click at a screen point; false when the cursor could not be placed there.
    std::function<bool(int x, int y)> click_at;
    std::function<void(int ms)> sleep;
    // Seconds since 1970 (NowSeconds).
    std::function<double()> now;
    // Runs one sequence of synthetic input (bring a dialog forward, click) under the program's
    // input lock, so it never interleaves with a reply being typed.
    std::function<void(const std::function<void()>& sequence)> with_input;
    // level "info", "warn" or "error".
    std::function<void(const std::wstring& level, const std::wstring& text)> log;
    // The dialog the last click_at clicked has gone (the click closed it): what the desktop
    // reported as input meanwhile may be its closing, not the person's hand.
    std::function<void()> clicked_window_gone;
};

// The seam with every empty member replaced by the real call.
DesktopSeam CompleteDesktopSeam(DesktopSeam seam);

// Clicks the left button at the screen point: places the cursor (checked, with one retry),
// then button down, 60 ms, button up. False, and no click, when the cursor does not get there.
bool ClickAt(int x, int y);

// Takes the assistant's own main window out of the topmost band and brings the dialog to the
// front, forcing it when the plain way does not make it the foreground window.
void BringDialogToFront(HWND dialog);

}  // namespace lmj
