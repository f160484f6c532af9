// Worker threads and the assistant's own main window: a capture over it and a window listing
// must never wait for the thread that owns the window. Here that thread (the test's main
// thread) deliberately handles no messages while the worker runs, as a UI thread would while
// it waits for the engine; a synchronous call into the window would hang until the time-out.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>

#include "workbench/bitmap.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

class AssistantWindow {
public:
    AssistantWindow() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LmjCsAssistantWindow";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"鹿鸣集客服助手", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300,
                                nullptr, nullptr, wc.hInstance, nullptr);
        Pump();
    }
    ~AssistantWindow() {
        DestroyWindow(hwnd_);
        Pump();
    }
    HWND hwnd() const { return hwnd_; }
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    // Requests to change the window's place in the z-order since the last call.
    static int TakeZOrderRequests() {
        const int n = z_order_requests_;
        z_order_requests_ = 0;
        return n;
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_WINDOWPOSCHANGING && (reinterpret_cast<WINDOWPOS*>(lp)->flags & SWP_NOZORDER) == 0) {
            ++z_order_requests_;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    static int z_order_requests_;
    HWND hwnd_ = nullptr;
};

int AssistantWindow::z_order_requests_ = 0;

// Runs the work on another thread and waits for it without handling any message. Afterwards
// messages are handled until it ends, so a failing case fails instead of hanging.
template <typename F>
bool FinishesWithoutTheUiThread(F work) {
    auto done = std::async(std::launch::async, work);
    const bool in_time = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) AssistantWindow::Pump();
    return in_time;
}

TEST(OwnWindow, CaptureOverTheAssistantWindowBehindOrInFront) {
    AssistantWindow own;
    ASSERT_NE(own.hwnd(), nullptr);
    const ScreenRect over = {150, 150, 200, 100};

    // Behind: another window has the foreground, so the capture moves ours out of the way.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 700, 100, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    SetForegroundWindow(other);
    AssistantWindow::Pump();
    Bitmap behind;
    EXPECT_TRUE(FinishesWithoutTheUiThread([&] { behind = CaptureRegion(over); }));
    EXPECT_TRUE(behind.IsValid());
    AssistantWindow::Pump();

    // In front: the user is working with it; it stays where it is.
    SetForegroundWindow(own.hwnd());
    AssistantWindow::Pump();
    Bitmap in_front;
    EXPECT_TRUE(FinishesWithoutTheUiThread([&] { in_front = CaptureRegion(over); }));
    EXPECT_TRUE(in_front.IsValid());
    DestroyWindow(other);
}

// Whether `upper` lies above `lower` in the z-order.
bool Above(HWND upper, HWND lower) {
    for (HWND w = GetWindow(upper, GW_HWNDNEXT); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == lower) return true;
    }
    return false;
}

// A capture moves our window aside only when it lies over the rectangle above a window there:
// not when it is away from the rectangle, and not when nothing there lies below it any more.
TEST(OwnWindow, MovedAsideOnlyWhenItCoversAWindowInTheRectangle) {
    AssistantWindow own;  // (100, 100) 400 x 300
    ASSERT_NE(own.hwnd(), nullptr);
    HWND under = CreateWindowExW(0, L"STATIC", L"under", WS_POPUP | WS_VISIBLE, 120, 120, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    HWND front = CreateWindowExW(0, L"STATIC", L"front", WS_POPUP | WS_VISIBLE, 700, 100, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    // Placed after the activation, which restacks the windows as the display has them.
    SetForegroundWindow(front);
    AssistantWindow::Pump();
    SetWindowPos(under, own.hwnd(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    AssistantWindow::Pump();
    ASSERT_TRUE(Above(own.hwnd(), under));

    static const struct {
        const char* name;
        ScreenRect rect;
        bool moved;
    } cases[] = {
        {"away from the rectangle", {1000, 600, 100, 100}, false},
        {"over the window under it", {150, 150, 50, 50}, true},
        {"already below that window", {150, 150, 50, 50}, false},
        {"over nothing but the desktop", {400, 300, 50, 50}, false},
    };
    for (const auto& c : cases) {
        AssistantWindow::TakeZOrderRequests();
        EXPECT_TRUE(FinishesWithoutTheUiThread([&] { CaptureRegion(c.rect); })) << c.name;
        AssistantWindow::Pump();
        EXPECT_EQ(c.moved, AssistantWindow::TakeZOrderRequests() > 0) << c.name;
    }
    EXPECT_TRUE(Above(under, own.hwnd())) << "moved below the window it covered";
    DestroyWindow(front);
    DestroyWindow(under);
}

TEST(OwnWindow, ListingLeavesOurOwnWindowsOutWithoutAskingThem) {
    AssistantWindow own;
    ASSERT_NE(own.hwnd(), nullptr);
    std::vector<WindowInfo> windows;
    HWND by_title = reinterpret_cast<HWND>(1);
    EXPECT_TRUE(FinishesWithoutTheUiThread([&] {
        windows = ListTopWindows(true);
        by_title = FindWindowByTitle(L"鹿鸣集客服助手");
    }));
    for (const WindowInfo& w : windows) EXPECT_NE(w.hwnd, own.hwnd());
    EXPECT_EQ(by_title, nullptr);
}

}  // namespace
}  // namespace lmj
