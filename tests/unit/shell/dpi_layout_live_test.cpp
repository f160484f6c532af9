// Every window of the assistant and the setup wizard at the DPI of the screen and after a move to
// a monitor of another DPI (WM_DPICHANGED): no text is cut off, neither in a control nor where
// the window paints it, and controls and fonts follow the new DPI. Screenshots at the screen's
// DPI go to $LMJ_SCREENS_DIR (else <build>\screens\dpi), named <window>_<dpi>.bmp; the DPI
// run (tests/dpi/dpi_screens.sh) runs these tests in prefixes set to 96, 144 and 192 DPI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/message_pump.h"
#include "core/config.h"
#include "core/log.h"
#include "core/text_util.h"
#include "engine/engine.h"
#include "setup/setup_names.h"
#include "setup/wizard.h"
#include "shell/ai_settings_window.h"
#include "shell/main_window.h"
#include "shell/reply_settings_window.h"
#include "shell/shell_platform.h"
#include "shell/tray.h"
#include "shell/update_window.h"
#include "shell_test_util.h"
#include "ui/ui_kit.h"
#include "workbench/bitmap.h"

namespace lmj {
namespace {

using testing_util::PumpMessagesFor;

// A text that needs more room than it has.
struct Misfit {
    std::wstring text;
    int need_w, need_h, have_w, have_h;
};

std::string Describe(const std::vector<Misfit>& misfits) {
    std::string out;
    for (const Misfit& m : misfits) {
        out += "\n  \"" + WideToUtf8(m.text) + "\" needs " + std::to_string(m.need_w) + "x" + std::to_string(m.need_h) +
               ", has " + std::to_string(m.have_w) + "x" + std::to_string(m.have_h);
    }
    return out;
}

std::mutex g_painted_mutex;
std::vector<Misfit> g_painted;  // painted texts that did not fit, while a check runs

void NotePaintedText(HDC dc, const RECT& rect, const std::wstring& text, UINT format) {
    if (text.empty()) return;
    RECT need = rect;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need, format | DT_CALCRECT);
    Misfit m = {text, need.right - need.left, need.bottom - need.top, rect.right - rect.left, rect.bottom - rect.top};
    if (format & DT_END_ELLIPSIS) m.need_w = 0;  // shortened on purpose
    if (m.need_w > m.have_w || m.need_h > m.have_h) {
        std::lock_guard<std::mutex> lock(g_painted_mutex);
        g_painted.push_back(m);
    }
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return AsciiLower(name);
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

// The room a control's text needs, measured in its own font; false for controls whose text is
// not checked here (lists, owner-drawn buttons: those paint through the kit).
bool ControlNeed(HWND control, int dpi, Misfit* m) {
    const std::wstring cls = ClassOf(control);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    wchar_t text[1024] = {};
    GetWindowTextW(control, text, 1024);
    RECT client = {};
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT need = client;
    bool checked = true;
    if (cls == L"static" && text[0] != L'\0') {
        DrawTextW(dc, text, -1, &need, DT_CALCRECT | DT_WORDBREAK | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0));
    } else if (cls == L"button" && (style & BS_TYPEMASK) != BS_OWNERDRAW && text[0] != L'\0') {
        DrawTextW(dc, text, -1, &need, DT_CALCRECT | DT_SINGLELINE);
        const UINT type = style & BS_TYPEMASK;
        const bool box = type == BS_AUTOCHECKBOX || type == BS_CHECKBOX || type == BS_AUTORADIOBUTTON;
        need.right += ScaleForDpi(box ? 18 : 8, dpi);  // the box and its gap, or the button's edges
    } else if (cls == L"edit" && !(style & ES_MULTILINE)) {
        TEXTMETRICW tm = {};
        GetTextMetricsW(dc, &tm);
        need = RECT{0, 0, 0, tm.tmHeight};
    } else {
        checked = false;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    *m = {text, need.right - need.left, need.bottom - need.top, client.right, client.bottom};
    return checked;
}

// What does not fit in the window now: its controls, and what it paints (it repaints whole).
std::vector<Misfit> Misfits(HWND window, int dpi, const std::function<void(int)>& settle) {
    {
        std::lock_guard<std::mutex> lock(g_painted_mutex);
        g_painted.clear();
    }
    SetTextPaintObserverForTesting(NotePaintedText);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    settle(300);
    SetTextPaintObserverForTesting(nullptr);
    std::vector<Misfit> out;
    {
        std::lock_guard<std::mutex> lock(g_painted_mutex);
        out = g_painted;
    }
    for (HWND control : Children(window)) {
        Misfit m;
        if (IsWindowVisible(control) && ControlNeed(control, dpi, &m) && (m.need_w > m.have_w || m.need_h > m.have_h)) {
            out.push_back(m);
        }
    }
    return out;
}

std::wstring ScreensDir() {
    const wchar_t* env = _wgetenv(L"LMJ_SCREENS_DIR");
    const std::wstring dir =
        env != nullptr && env[0] != L'\0' ? std::wstring(env) : PathJoin(LMJ_BUILD_DIR_W, L"screens\\dpi");
    EnsureDirectory(dir);
    return dir;
}

void SaveShot(HWND window, const std::wstring& name) {
    RECT r = {};
    GetWindowRect(window, &r);
    const Bitmap shot = CaptureRegion(ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
    ASSERT_TRUE(shot.IsValid()) << WideToUtf8(name);
    EXPECT_TRUE(Bitmap::SaveBmp(shot, PathJoin(ScreensDir(), name + L".bmp")));
}

struct Layout {
    RECT rect;
    int font_height;
};

std::map<HWND, Layout> ControlLayouts(HWND window) {
    std::map<HWND, Layout> out;
    for (HWND c : Children(window)) {
        RECT r = {};
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        LOGFONTW font = {};
        HFONT f = reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0));
        if (f != nullptr) GetObjectW(f, sizeof(font), &font);
        out[c] = Layout{r, font.lfHeight};
    }
    return out;
}

bool Near(int actual, int value, int from_dpi, int to_dpi) {
    return std::abs(actual - MulDiv(value, to_dpi, from_dpi)) <= 1;
}

// One window of the program, opened and closed by the test, with its client size at 96 dpi.
struct WindowCase {
    std::wstring name;
    int client_w, client_h;
    std::function<HWND()> open;
    std::function<void(HWND)> close;
    std::function<void(int)> settle = PumpMessagesFor;  // lets the window's thread paint
    bool fits_work_area = true;                         // false: it places and sizes itself
};

class DpiLayout : public ::testing::Test {
protected:
    void SetUp() override {
        EnableDpiAwareness();
        dpi_ = PrimaryMonitorDpi();
        if (const char* expected = std::getenv("LMJ_EXPECT_DPI")) {
            ASSERT_EQ(dpi_, std::atoi(expected)) << "the prefix's DPI did not reach the program";
        }
        dir_ = shell_testing::FreshFolder(L"dpi_layout");
        EnsureDirectory(PathJoin(dir_, L"logs"));
        SetLogDirectoryForTesting(PathJoin(dir_, L"logs"));
        config_path_ = PathJoin(dir_, L"config.json");
        ASSERT_TRUE(WriteFileBytes(config_path_,
                                   R"({"mode": "auto", "yorin": {"enabled": false}, "update": {"enabled": false},)"
                                   R"( "system": {"prevent_sleep": false}, "auto_start_on_launch": false})"));
        EngineOptions options;
        options.config_path = config_path_;
        options.data_dir = dir_;
        engine_ = std::make_unique<Engine>(options);
    }
    void TearDown() override {
        engine_.reset();
        SetLogDirectoryForTesting(L"");
    }

    // At the screen's DPI: everything fits, and the screenshot. Then moved to the other DPIs
    // one after the other: the client area, every control and its font follow, and still
    // everything fits.
    void Check(const WindowCase& c) {
        SCOPED_TRACE(WideToUtf8(c.name));
        HWND window = c.open();
        ASSERT_NE(window, nullptr);
        c.settle(400);
        RECT client = {};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, ScaleForDpi(c.client_w, dpi_));
        EXPECT_EQ(client.bottom, ScaleForDpi(c.client_h, dpi_));
        EXPECT_EQ(Describe(Misfits(window, dpi_, c.settle)), "") << "at " << dpi_ << " dpi";
        SaveShot(window, c.name + L"_" + std::to_wstring(dpi_));
        const std::map<HWND, Layout> native = ControlLayouts(window);
        for (int target : {144, 192, 96}) {
            if (target == dpi_) continue;
            SCOPED_TRACE(target);
            MoveToDpi(window, c, target);
            c.settle(300);
            GetClientRect(window, &client);
            EXPECT_EQ(client.right, ScaleForDpi(c.client_w, target));
            // A window taller than the work area is held to it, its client area scrolling over the
            // layout; one that sizes itself is held to the screen's height by the system.
            RECT outer = {};
            GetWindowRect(window, &outer);
            const RECT work = WorkAreaOf(window);
            const int layout = ScaleForDpi(c.client_h, target);
            if (c.fits_work_area && layout + (outer.bottom - outer.top - client.bottom) > work.bottom - work.top) {
                EXPECT_EQ(outer.bottom - outer.top, work.bottom - work.top);
                SCROLLINFO info = {};
                info.cbSize = sizeof(info);
                info.fMask = SIF_RANGE | SIF_PAGE;
                EXPECT_TRUE(GetScrollInfo(window, SB_VERT, &info));
                EXPECT_EQ(info.nMax + 1, layout);
                EXPECT_EQ(static_cast<int>(info.nPage), client.bottom);
            } else if (outer.bottom - outer.top < GetSystemMetrics(SM_CYMAXTRACK)) {
                EXPECT_EQ(client.bottom, layout);
            }
            for (const auto& moved : ControlLayouts(window)) {
                const Layout& was = native.at(moved.first);
                const RECT& r = moved.second.rect;
                // A list without LBS_NOINTEGRALHEIGHT shows whole lines only: its height snaps.
                const bool snaps = ClassOf(moved.first) == L"listbox" &&
                                   !(GetWindowLongW(moved.first, GWL_STYLE) & LBS_NOINTEGRALHEIGHT);
                EXPECT_TRUE(Near(r.left, was.rect.left, dpi_, target) && Near(r.top, was.rect.top, dpi_, target) &&
                            Near(r.right, was.rect.right, dpi_, target) &&
                            (snaps || Near(r.bottom, was.rect.bottom, dpi_, target)))
                    << "control " << GetDlgCtrlID(moved.first) << " at (" << r.left << "," << r.top << ")-(" << r.right
                    << "," << r.bottom << ")";
                EXPECT_TRUE(Near(moved.second.font_height, was.font_height, dpi_, target))
                    << "control " << GetDlgCtrlID(moved.first) << " font " << moved.second.font_height;
            }
            EXPECT_EQ(Describe(Misfits(window, target, c.settle)), "");
        }
        MoveToDpi(window, c, dpi_);
        c.close(window);
    }

    // What the system sends when the window reaches a monitor of that DPI: the new DPI and the
    // rectangle for it (here: the frame as drawn now around the client area at that DPI).
    static void MoveToDpi(HWND window, const WindowCase& c, int target) {
        RECT outer = {}, client = {};
        GetWindowRect(window, &outer);
        GetClientRect(window, &client);
        outer.right += ScaleForDpi(c.client_w, target) - client.right;
        outer.bottom += ScaleForDpi(c.client_h, target) - client.bottom;
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(target, target), reinterpret_cast<LPARAM>(&outer));
    }

    int dpi_ = 96;
    std::wstring dir_, config_path_;
    std::unique_ptr<Engine> engine_;
};

// The tray menu at the cursor, captured and closed again.
std::wstring g_menu_shot;
void CALLBACK ShootMenu(HWND, UINT, UINT_PTR id, DWORD) {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr || !IsWindowVisible(popup)) return;
    KillTimer(nullptr, id);
    PumpMessagesFor(200);
    SaveShot(popup, g_menu_shot);
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
}

TEST_F(DpiLayout, MainWindowAndTrayMenu) {
    WindowCase c{L"main_window", 560, 620,
                 [this] {
                     engine_->AddDraftFor(L"[鹿鸣旗舰店] 买家#3f9a1c：收到的电磁炉坏了，我要退款",
                                          L"亲，非常抱歉，我们马上为您登记退款。", L"买家提到「退款」，需人工确认",
                                          L"退款", DraftBuyer{L"lmj_5d0c2e3f9a1c", L"", {}});
                     engine_->Log(L"warn", L"启动前置检查未通过：输入注入=正常，未找到工作台窗口；保持全自动待机");
                     return MainWindow::Create(GetModuleHandleW(nullptr), SW_SHOWNORMAL, engine_.get(),
                                               MainWindowOptions())
                                ? MainWindow::Handle()
                                : nullptr;
                 },
                 [](HWND) {
                     g_menu_shot = L"tray_menu_" + std::to_wstring(PrimaryMonitorDpi());
                     SetCursorPos(300, 300);
                     const UINT_PTR timer = SetTimer(nullptr, 0, 100, ShootMenu);
                     SendMessageW(MainWindow::Handle(), kMsgTrayCallback, 1, WM_RBUTTONUP);
                     KillTimer(nullptr, timer);
                     // The exit finishes from the window's timer once the engine's threads ended.
                     MainWindow::Exit();
                     testing_util::PumpMessagesUntil([] { return MainWindow::Handle() == nullptr; }, 20000);
                     MainWindow::Finish();
                 }};
    c.fits_work_area = false;
    Check(c);
}

TEST_F(DpiLayout, AiSettingsWindow) {
    Check(WindowCase{L"ai_settings", 544, 756, [this] { return AiSettingsDialog::Open(nullptr, engine_.get()); },
                     [](HWND window) { DestroyWindow(window); }});
}

// Where it is: the control's rectangle in the window's client area.
RECT ClientRectOf(HWND window, HWND control) {
    RECT r = {};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// A screen lower than the window: at 150 % a 1080p screen's work area (1040 pixels above the
// taskbar) holds about 690 logical pixels, and the AI settings window needs 756 and its frame.
// It stays inside the work area at its width and its client area scrolls to the last line,
// also after a move to a monitor of another DPI.
TEST_F(DpiLayout, AiSettingsWindowFitsAScreenLowerThanItself) {
    struct Restore {
        ~Restore() { SetWorkAreaForTesting(nullptr); }
    } restore;
    const struct {
        const char* name;
        RECT work;
    } screens[] = {
        {"1080p above a taskbar", {0, 0, 1920, 1040}},
        {"a low screen", {100, 50, 1380, 50 + ScaleForDpi(600, dpi_)}},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        const RECT& work = screen.work;
        SetWorkAreaForTesting(&work);
        HWND window = AiSettingsDialog::Open(nullptr, engine_.get());
        ASSERT_NE(window, nullptr);
        for (int dpi : {dpi_, dpi_ == 96 ? 144 : 96}) {
            SCOPED_TRACE(dpi);
            if (dpi != dpi_) MoveToDpi(window, WindowCase{L"ai_settings", 544, 756}, dpi);
            PumpMessagesFor(300);
            RECT outer = {}, client = {};
            GetWindowRect(window, &outer);
            GetClientRect(window, &client);
            EXPECT_GE(outer.top, work.top);
            EXPECT_LE(outer.bottom, work.bottom);
            EXPECT_EQ(client.right, ScaleForDpi(544, dpi));
            const int layout = ScaleForDpi(756, dpi);
            const bool too_low = layout + (outer.bottom - outer.top - client.bottom) > work.bottom - work.top;
            EXPECT_EQ(client.bottom < layout, too_low);
            if (!too_low) continue;
            // Scrolled to the end: the explanation at the bottom is whole in view and fits.
            SendMessageW(window, WM_VSCROLL, SB_BOTTOM, 0);
            PumpMessagesFor(200);
            for (int id : {static_cast<int>(kIdAiSave), 7015}) {
                const RECT r = ClientRectOf(window, GetDlgItem(window, id));
                EXPECT_GE(r.top, 0) << id;
                EXPECT_LE(r.bottom, client.bottom) << id;
            }
            EXPECT_EQ(Describe(Misfits(window, dpi, PumpMessagesFor)), "");
            if (dpi == dpi_) SaveShot(window, L"ai_settings_scrolled_" + std::to_wstring(work.bottom - work.top));
        }
        DestroyWindow(window);
    }
}

TEST_F(DpiLayout, ReplySettingsWindow) {
    Check(WindowCase{L"reply_settings", 520, 410,
                     [this] { return ReplySettingsDialog::Open(nullptr, &engine_->config()); },
                     [](HWND window) {
                         DestroyWindow(window);
                         PumpMessagesFor(50);
                     }});
}

TEST_F(DpiLayout, UpdateWindow) {
    // A modal window with its own loop: it runs on a thread of its own.
    std::thread ui([this] { UpdateWindow::ShowModal(nullptr, engine_.get()); });
    auto wait_window = [] {
        for (int i = 0; i < 200 && (UpdateWindow::Handle() == nullptr || !IsWindowVisible(UpdateWindow::Handle()));
             ++i) {
            Sleep(50);
        }
        return UpdateWindow::Handle();
    };
    Check(WindowCase{L"update_window", 620, 600, wait_window,
                     [](HWND window) { PostMessageW(window, WM_COMMAND, kUpdIdClose, 0); }, [](int ms) { Sleep(ms); }});
    ui.join();
}

// The setup wizard as LmjCsSetup.exe makes it.
constexpr wchar_t kWizardFolder[] = L"C:\\Program Files\\LmjCsDesk";

void CloseWizard(HWND window) {
    DestroyWindow(window);
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the wizard ends its program
}

TEST_F(DpiLayout, SetupWizard) {
    Check(WindowCase{L"setup_welcome", kWizardClientWidth, kWizardClientHeight,
                     [] { return OpenWizard(false, kWizardFolder); }, CloseWizard});
    Check(WindowCase{L"setup_options", kWizardClientWidth, kWizardClientHeight,
                     [] {
                         HWND window = OpenWizard(false, kWizardFolder);
                         SendMessageW(window, WM_COMMAND, kIdPrimary, 0);  // "下一步"
                         return window;
                     },
                     CloseWizard});
    Check(WindowCase{L"setup_uninstall", kWizardClientWidth, kWizardClientHeight,
                     [] { return OpenWizard(true, kWizardFolder); }, CloseWizard});
}

}  // namespace
}  // namespace lmj
