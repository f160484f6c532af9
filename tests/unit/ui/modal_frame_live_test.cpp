// The modal frame with real windows under Xvfb: the owner of nested modal windows, the class
// registered once, the modal loop, and a layout taller than the work area scrolling inside it.
#include "ui/modal_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/message_pump.h"

namespace lmj {
namespace {

LRESULT CALLBACK FirstProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK SecondProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

FrameSpec TestSpec(const wchar_t* class_name, WNDPROC proc, int height) {
    FrameSpec spec;
    spec.class_name = class_name;
    spec.window_proc = proc;
    spec.title = class_name;
    spec.client_width = 300;
    spec.client_height = height;
    return spec;
}

// A window whose state is a text.
WindowFrame<std::wstring>& First() {
    static WindowFrame<std::wstring> frame(TestSpec(L"LmjTestModalFirst", FirstProc, 200));
    return frame;
}

ModalFrame& Second() {
    static ModalFrame frame(TestSpec(L"LmjTestModalSecond", SecondProc, 900));
    return frame;
}

// The window procedures: the frame first, then a control far down the tall layout.
LRESULT CALLBACK FirstProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (First().Handle(window, message, wparam, lparam, &result)) return result;
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK SecondProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (Second().Handle(window, message, wparam, lparam, &result)) return result;
    if (message == WM_CREATE) {
        Second().AddControl(L"Button", L"底部", 20, 850, 120, 30, WS_TABSTOP, 4242, Second().fonts().body);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

class ModalFrameLive : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = OwnerProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LmjTestModalOwner";
        RegisterClassExW(&wc);
        owner_ = CreateWindowExW(0, wc.lpszClassName, L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                 nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(owner_, nullptr);
    }
    void TearDown() override {
        for (ModalFrame* frame : {static_cast<ModalFrame*>(&First()), &Second()}) {
            if (frame->window() != nullptr) DestroyWindow(frame->window());
        }
        SetWorkAreaForTesting(nullptr);
        DestroyWindow(owner_);
    }
    bool OwnerEnabled() const { return IsWindowEnabled(owner_) != FALSE; }

    HWND owner_ = nullptr;
};

// Two modal windows on one owner (the second opened from the tray menu while the first is
// open), closed in either order: the owner comes back only when neither is left.
TEST_F(ModalFrameLive, AnOwnerComesBackOnlyWhenTheLastModalWindowOnItHasGone) {
    for (const bool first_closes_first : {false, true}) {
        SCOPED_TRACE(first_closes_first ? "outer window closed first" : "inner window closed first");
        ASSERT_NE(First().Open(owner_), nullptr);
        EXPECT_FALSE(OwnerEnabled());
        ASSERT_NE(Second().Open(owner_), nullptr);
        EXPECT_FALSE(OwnerEnabled());
        DestroyWindow((first_closes_first ? First() : Second()).window());
        EXPECT_FALSE(OwnerEnabled()) << "one modal window is still open";
        DestroyWindow((first_closes_first ? Second() : First()).window());
        EXPECT_TRUE(OwnerEnabled());
    }

    // An owner that something else had disabled stays disabled.
    EnableWindow(owner_, FALSE);
    ASSERT_NE(First().Open(owner_), nullptr);
    DestroyWindow(First().window());
    EXPECT_FALSE(OwnerEnabled());
}

// The same with the two windows' own loops, the second nested in the first: closing the inner
// window leaves the owner disabled for the outer one; closing the outer one gives it back.
TEST_F(ModalFrameLive, NestedModalLoopsGiveTheOwnerBackWhenTheOuterWindowCloses) {
    static HWND owner;
    static std::vector<std::string> seen;
    owner = owner_;
    seen.clear();
    static const auto note = [](const char* when) {
        seen.push_back(std::string(when) + (IsWindowEnabled(owner) ? " enabled" : " disabled"));
    };
    // In the outer loop: open the inner window and run its loop, which a timer ends.
    const UINT_PTR open_inner = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR inner_id, DWORD) {
            KillTimer(nullptr, inner_id);
            note("inner open");
            PostMessageW(Second().window(), WM_CLOSE, 0, 0);
        });
        Second().ShowModal(owner);
        note("inner closed");
        PostMessageW(First().window(), WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(First().ShowModal(owner_));
    KillTimer(nullptr, open_inner);
    note("outer closed");
    EXPECT_EQ(seen, (std::vector<std::string>{"inner open disabled", "inner closed disabled", "outer closed enabled"}));
}

TEST_F(ModalFrameLive, TheClassIsRegisteredOnceAndAQuitClosesTheWindowAndIsPassedOn) {
    // Opened again after it closed: the class is there from the first time.
    for (int opening = 0; opening < 2; ++opening) {
        HWND window = First().Open(nullptr);
        ASSERT_NE(window, nullptr) << opening;
        EXPECT_EQ(First().failure(), FrameFailure::kNone);
        EXPECT_EQ(First().Open(nullptr), nullptr) << "one window per frame";
        PostQuitMessage(9);
        First().RunLoop();
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(First().window(), nullptr);
        MSG quit;
        ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(quit.wParam, 9u);
    }
}

// The state belongs to the open window: a second opening replaces neither the window nor its
// state, it brings the open window to the front; once the window is gone the state stays
// readable until the next opening.
TEST_F(ModalFrameLive, ASecondOpeningLeavesTheOpenWindowAndItsState) {
    ASSERT_TRUE(First().Begin(L"first"));
    HWND window = First().Open(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(First().Begin(L"second"));
    EXPECT_EQ(First().state(), L"first");
    EXPECT_TRUE(First().FrontIfOpen());
    EXPECT_EQ(First().window(), window);
    DestroyWindow(window);
    EXPECT_FALSE(First().FrontIfOpen());
    EXPECT_EQ(First().state(), L"first");
    EXPECT_TRUE(First().Begin(L"second"));
    EXPECT_EQ(First().state(), L"second");
}

// A layout taller than the work area: the window is as tall as the work area and inside it, the
// layout keeps its width beside the scroll bar, and scrolling brings the bottom into view.
TEST_F(ModalFrameLive, ALayoutTallerThanTheWorkAreaScrollsInsideIt) {
    const int dpi = PrimaryMonitorDpi();
    const RECT work = {40, 30, 1240, 30 + ScaleForDpi(500, dpi)};
    SetWorkAreaForTesting(&work);
    HWND window = Second().Open(nullptr);
    ASSERT_NE(window, nullptr);
    testing_util::PumpMessagesFor(200);
    RECT outer = {}, client = {};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.bottom, work.bottom);
    EXPECT_EQ(outer.bottom - outer.top, work.bottom - work.top);
    EXPECT_EQ(client.right, ScaleForDpi(300, dpi));
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(window, SB_VERT, &info));
    EXPECT_EQ(info.nMax + 1, ScaleForDpi(900, dpi));
    EXPECT_EQ(static_cast<int>(info.nPage), client.bottom);

    HWND bottom = GetDlgItem(window, 4242);
    auto top_of = [window](HWND control) {
        RECT r = {};
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    EXPECT_GT(top_of(bottom).top, client.bottom) << "below the visible part at first";
    SendMessageW(window, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(Second().scroll_offset(), ScaleForDpi(900, dpi) - client.bottom);
    const RECT shown = top_of(bottom);
    EXPECT_EQ(shown.top, ScaleForDpi(850, dpi) - Second().scroll_offset());
    EXPECT_LE(shown.bottom, client.bottom);
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    EXPECT_LT(Second().scroll_offset(), ScaleForDpi(900, dpi) - client.bottom) << "the wheel scrolls up";
    SendMessageW(window, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(Second().scroll_offset(), 0);
    EXPECT_EQ(top_of(bottom).top, ScaleForDpi(850, dpi));
    DestroyWindow(window);

    // On a work area that holds it, the same layout shows whole, without a scroll bar.
    const RECT large = {0, 0, 1600, ScaleForDpi(1200, dpi)};
    SetWorkAreaForTesting(&large);
    window = Second().Open(nullptr);
    ASSERT_NE(window, nullptr);
    GetClientRect(window, &client);
    EXPECT_EQ(client.bottom, ScaleForDpi(900, dpi));
    EXPECT_EQ(client.right, ScaleForDpi(300, dpi));
    EXPECT_FALSE(GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL);
}

}  // namespace
}  // namespace lmj
