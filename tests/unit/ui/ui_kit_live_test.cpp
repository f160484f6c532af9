// The UI kit in a real window under Xvfb: controls made by CreateUiControl, owner-drawn buttons
// painted by PaintStyledButton, centring in the work area, and a screenshot in the build tree
// (screenshots\ui_kit_live.bmp) for a person to look at.
#include "ui/ui_kit.h"

#include <gtest/gtest.h>

#include "common/message_pump.h"
#include "core/text_util.h"
#include "workbench/bitmap.h"

namespace lmj {
namespace {

// The ids tie a control to its style: ButtonStyles is keyed by them, and WM_DRAWITEM brings the
// same number back in CtlID. kUnstyledButton is deliberately given no style, so its lookup fails.
constexpr int kNormalButton = 1001;
constexpr int kDisabledButton = 1002;
constexpr int kPressedButton = 1003;
constexpr int kUnstyledButton = 1004;
// Field order is normal, hover, pressed, large. The three colours within a style differ, so one
// sampled pixel tells which state was painted.
constexpr ButtonStyle kGreen = {RGB(30, 158, 88), RGB(40, 176, 100), RGB(20, 128, 68), true};
constexpr ButtonStyle kRed = {RGB(222, 84, 74), RGB(236, 104, 94), RGB(190, 62, 54), false};
constexpr ButtonStyle kOrange = {RGB(235, 150, 40), RGB(244, 166, 62), RGB(200, 122, 26), false};

// Global because the window procedure is a plain callback that cannot reach the fixture. SetUp
// fills it before the window exists and TearDown empties it after the window is gone.
UiFonts g_fonts;
// Counts draw requests for ids without a style. It is not reset between tests, so it only supports
// a "more than zero" check.
int g_unstyled_draws = 0;

LRESULT CALLBACK KitWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        // Non-zero means the background is already erased. That holds only because WM_PAINT fills
        // the whole client area itself.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT client;
            GetClientRect(window, &client);
            const int dpi = ReadScreenDpi(LOGPIXELSX);
            // Layout numbers below are in 96-dpi units and pass through this; the client's right
            // edge is already in real pixels, so only the margins taken from it are scaled.
            auto s = [dpi](int v) { return ScaleForDpi(v, dpi); };
            // This fill must come first: the erase was skipped, and the header, card and texts are
            // drawn over it.
            FillSolid(dc, client, kUiBackground);
            FillGradient(dc, RECT{0, 0, client.right, s(62)}, kUiHeaderTop, kUiHeaderBottom);
            DrawTextIn(dc, RECT{s(16), s(6), client.right - s(16), s(38)}, L"鹿鸣集客服助手", kUiWhite, g_fonts.title,
                       DT_SINGLELINE | DT_VCENTER);
            DrawTextIn(dc, RECT{s(18), s(36), client.right - s(16), s(60)}, L"耀林云智能客服 · v1.2.40", kUiVersionLine,
                       g_fonts.small, DT_SINGLELINE | DT_VCENTER);
            DrawCard(dc, RECT{s(12), s(68), client.right - s(12), s(150)}, 10);
            DrawTextIn(dc, RECT{s(20), s(156), client.right - s(16), s(174)}, L"自动回复控制", kUiSecondaryText,
                       g_fonts.note, DT_SINGLELINE | DT_VCENTER);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
            // Left unset here, and read only once Find has returned true and filled it.
            ButtonStyle style;
            if (!ButtonStyles::Find(static_cast<int>(item->CtlID), &style)) {
                ++g_unstyled_draws;
                return FALSE;
            }
            // The style, not the control, picks the font, so a button with a large style gets
            // button_large whatever font was set on it.
            PaintStyledButton(*item, style, style.large ? g_fonts.button_large : g_fonts.button, false);
            return TRUE;
        }
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Reads four bytes per pixel in blue, green, red order, from rows stored top first without
// padding. With width 100, x 5 and y 2, the index is (2 * 100 + 5) * 4 = 820. There is no range
// check, so the caller must keep x and y inside the picture.
COLORREF PixelAt(const Bitmap& picture, int x, int y) {
    const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
    return RGB(p[2], p[1], p[0]);
}

// Makes a fresh parent window for each test. The fonts and the style registry are shared with the
// window procedure, so both are set up and emptied here.
class UiKitWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Read first, as the font sizes and the window size both depend on it.
        dpi_ = ReadScreenDpi(LOGPIXELSX);
        WNDCLASSEXW wc = {sizeof(wc)};
        wc.lpfnWndProc = KitWndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = L"LmjUiKitTestWindow";
        // The class stays registered for the life of the process, so this call fails in the second
        // test and the earlier registration is used. A real failure shows up as a null window
        // below.
        RegisterClassExW(&wc);
        UiFonts::Create(g_fonts, dpi_);
        ButtonStyles::Clear();
        RECT outer = {0, 0, ScaleForDpi(560, dpi_), ScaleForDpi(300, dpi_)};
        // Turns the wanted client size into an outer size. Left and top become negative, which is
        // why the width is right minus left and not just right.
        AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
        // WS_CLIPCHILDREN keeps the parent's full-client fill from painting over the controls.
        window_ = CreateWindowExW(0, wc.lpszClassName, L"界面组件", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 3, 3,
                                  outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, wc.hInstance,
                                  nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp failed, and then there is no window.
        if (window_) {
            // Hidden first: a managed window without a window manager otherwise waits to close.
            SetWindowLongPtrW(window_, GWL_STYLE, GetWindowLongPtrW(window_, GWL_STYLE) & ~WS_VISIBLE);
            DestroyWindow(window_);
        }
        // After the window, since its controls and its paint code use these fonts until it is
        // destroyed.
        UiFonts::Destroy(g_fonts);
        ButtonStyles::Clear();
    }
    // Takes position and size in 96-dpi units, as CreateUiControl does the scaling with dpi_.
    // Returns null when the control could not be made.
    HWND Control(const wchar_t* cls, const wchar_t* caption, int x, int y, int w, int h, DWORD style, int id,
                 HFONT font) {
        return CreateUiControl(window_, GetModuleHandleW(nullptr), dpi_, cls, caption, x, y, w, h, style, id, font);
    }
    // The control's rectangle in the parent's client coordinates.
    RECT ChildRect(HWND control) {
        RECT r;
        GetWindowRect(control, &r);
        // A null source window means screen coordinates; the 2 maps the rectangle as its two
        // corner points.
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    // Captures exactly the client area, so picture pixel (0, 0) is the client's top left and
    // ChildRect results can index the picture directly. The window must be shown and painted
    // beforehand.
    Bitmap CaptureClient() {
        RECT r;
        GetClientRect(window_, &r);
        MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&r), 2);
        return CaptureRegion(ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
    }

    int dpi_ = 96;
    HWND window_ = nullptr;
};

TEST_F(UiKitWindow, ControlsAndStyledButtonsAsAPersonSeesThem) {
    HWND status = Control(L"Static", L"■ 已停止", 20, 74, 520, 24, SS_NOPREFIX, 2001, g_fonts.body_bold);
    HWND start = Control(L"Button", L"▶  启动全自动", 16, 178, 240, 44, BS_OWNERDRAW | WS_TABSTOP, kNormalButton,
                         g_fonts.button_large);
    // The window is still hidden, so the style is registered before the button is first drawn.
    ButtonStyles::Set(kNormalButton, kGreen);
    HWND stop =
        Control(L"Button", L"■  停止", 264, 178, 132, 44, BS_OWNERDRAW | WS_TABSTOP, kDisabledButton, g_fonts.button);
    ButtonStyles::Set(kDisabledButton, kRed);
    HWND pause =
        Control(L"Button", L"❚❚  暂停", 404, 178, 132, 44, BS_OWNERDRAW | WS_TABSTOP, kPressedButton, g_fonts.button);
    ButtonStyles::Set(kPressedButton, kOrange);
    // No ButtonStyles::Set for this one, and a null font: it covers both the unstyled draw and the
    // missing font.
    HWND plain = Control(L"Button", L"无样式", 404, 236, 132, 28, BS_OWNERDRAW, kUnstyledButton, nullptr);
    HWND check = Control(L"Button", L"开机自启", 16, 236, 120, 24, BS_AUTOCHECKBOX | WS_TABSTOP, 1017, g_fonts.body);
    HWND list =
        Control(L"ListBox", L"", 150, 236, 240, 56, WS_VSCROLL | WS_BORDER | LBS_NOINTEGRALHEIGHT, 3002, g_fonts.note);
    for (HWND h : {status, start, stop, pause, plain, check, list}) ASSERT_NE(h, nullptr);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"[12:00:01] 引擎启动"));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"[12:00:02] 通知待机 · 已回 0 条"));

    // Positions and sizes are scaled by the window's DPI; the font is set on the control.
    const RECT r = ChildRect(start);
    EXPECT_EQ(r.left, ScaleForDpi(16, dpi_));
    EXPECT_EQ(r.top, ScaleForDpi(178, dpi_));
    EXPECT_EQ(r.right - r.left, ScaleForDpi(240, dpi_));
    EXPECT_EQ(r.bottom - r.top, ScaleForDpi(44, dpi_));
    // WM_GETFONT returns the handle that was set, so equal handles prove the very font was passed
    // on.
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0)), g_fonts.body_bold);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(plain, WM_GETFONT, 0, 0)), nullptr);
    EXPECT_EQ(GetDlgCtrlID(pause), kPressedButton);
    EXPECT_TRUE(GetWindowLongW(check, GWL_STYLE) & WS_VISIBLE);

    // An unknown class gives null (the caller reports it).
    SetLastError(0);
    EXPECT_EQ(Control(L"LmjNoSuchClass", L"", 0, 0, 10, 10, 0, 9999, g_fonts.body), nullptr);
    EXPECT_NE(GetLastError(), 0u);

    // Disabled before the first paint, so the screenshot has no earlier enabled look of this
    // button.
    EnableWindow(stop, FALSE);
    ShowWindow(window_, SW_SHOWNORMAL);
    CenterInWorkArea(window_);
    UpdateWindow(window_);
    // Puts the button into its pressed state without any mouse input. The pump afterwards lets the
    // repaint finish before the capture.
    SendMessageW(pause, BM_SETSTATE, TRUE, 0);  // held down
    testing_util::PumpMessagesFor(600);

    const Bitmap shot = CaptureClient();
    // Must stop here on failure, because PixelAt indexes the pixels without checking.
    ASSERT_TRUE(shot.IsValid());
    const std::wstring folder = PathJoin(LMJ_BUILD_DIR_W, L"screenshots");
    // The result is ignored since the call fails when the folder already exists; a folder that is
    // really absent makes SaveBmp fail.
    CreateDirectoryW(folder.c_str(), nullptr);
    EXPECT_TRUE(Bitmap::SaveBmp(shot, PathJoin(folder, L"ui_kit_live.bmp")));

    // Colours a person sees: the header's first row, and each button's face beside its caption.
    auto face = [&](HWND button) {
        const RECT b = ChildRect(button);
        // Six scaled pixels in at mid-height is past the edge and left of the caption. At 96 dpi
        // the start button (16, 178, height 44) is sampled at (22, 200).
        return PixelAt(shot, b.left + ScaleForDpi(6, dpi_), (b.top + b.bottom) / 2);
    };
    EXPECT_EQ(PixelAt(shot, 5, 0), kUiHeaderTop);
    EXPECT_EQ(face(start), kGreen.normal);
    // The style registered for this button is red, so grey here shows that the disabled state is
    // looked at first.
    EXPECT_EQ(face(stop), kUiDisabledButton) << "disabled wins over the style";
    EXPECT_EQ(face(pause), kOrange.pressed);
    const RECT s = ChildRect(start);
    EXPECT_EQ(PixelAt(shot, s.left, s.top), kUiBackground) << "background around the rounded face";
    EXPECT_GT(g_unstyled_draws, 0) << "a button without a style is left to the system";

    // Caption pixels are white on the face.
    bool caption_seen = false;
    // Scans the middle row and stops at the first pure white pixel; blended edge pixels of the
    // glyphs do not match.
    for (int x = s.left; x < s.right && !caption_seen; ++x) {
        caption_seen = PixelAt(shot, x, (s.top + s.bottom) / 2) == kUiWhite;
    }
    EXPECT_TRUE(caption_seen);
}

TEST_F(UiKitWindow, CentringKeepsTheTopInsideTheWorkArea) {
    const RECT work = PrimaryWorkArea();
    ASSERT_GT(work.right - work.left, 0);
    ASSERT_GT(work.bottom - work.top, 0);

    CenterInWorkArea(window_);
    RECT r;
    GetWindowRect(window_, &r);
    // Same integer halving as the code under test: a 560 wide window in a 1920 wide area starts
    // (1920 - 560) / 2 = 680 from its left.
    EXPECT_EQ(r.left, work.left + (work.right - work.left - (r.right - r.left)) / 2);
    EXPECT_EQ(r.top, work.top + (work.bottom - work.top - (r.bottom - r.top)) / 2);

    // Taller than the work area: the top edge stays at the work area's top.
    SetWindowPos(window_, nullptr, 0, 0, 400, work.bottom - work.top + 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterInWorkArea(window_);
    GetWindowRect(window_, &r);
    EXPECT_EQ(r.top, work.top);
    // Only the top is held back; the 400 wide window is still centred across.
    EXPECT_EQ(r.left, work.left + (work.right - work.left - 400) / 2);

    CenterInWorkArea(nullptr);  // no window: nothing happens
}

}  // namespace
}  // namespace lmj
