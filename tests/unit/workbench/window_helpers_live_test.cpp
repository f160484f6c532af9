// Window lookup and foreground control against the workbench simulator under Xvfb.
#include "workbench/window_helpers.h"

#include <chrono>
#include <future>

#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using WorkbenchWindows = WorkbenchSimTest;

TEST_F(WorkbenchWindows, WorkbenchIsFoundByTitleLargestAreaWins) {
    HWND main = sim_.MainWindow();
    EXPECT_EQ(FindWindowByTitle(L"鹿鸣集工作台"), main);
    EXPECT_EQ(FindWindowByTitle(L"工作台"), main);
    EXPECT_EQ(FindWindowByTitle(L""), nullptr);
    EXPECT_EQ(FindWindowByTitle(L"鹿鸣集工作台（不存在）"), nullptr);

    // A smaller window above it whose title also contains the text does not win.
    ASSERT_TRUE(sim_.Command(L"window note SimNotice 1500 700 360 200 鹿鸣集工作台 - 消息提醒"));
    HWND note = FindWindowByTitle(L"消息提醒");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(FindWindowByTitle(L"鹿鸣集工作台"), main);
    EXPECT_EQ(GetWindowProcessId(note), sim_.ProcessId());

    RECT r = {};
    ASSERT_TRUE(GetUsableWindowRect(main, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 1920);
    EXPECT_EQ(r.bottom, 1080);
    EXPECT_EQ(GetWindowTextString(main), L"鹿鸣集工作台");
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    GetScreenSize(nullptr, &h);  // a null pointer is skipped
}

// What keeps a workbench found by its title: still a window, still shown, still so titled.
TEST_F(WorkbenchWindows, AWindowFoundByTitleHasItUntilRetitledHiddenOrClosed) {
    HWND main = sim_.MainWindow();
    EXPECT_TRUE(WindowHasTitle(main, L"鹿鸣集工作台"));
    EXPECT_TRUE(WindowHasTitle(main, L"工作台"));
    EXPECT_FALSE(WindowHasTitle(main, L""));
    EXPECT_FALSE(WindowHasTitle(nullptr, L"工作台"));

    ASSERT_TRUE(sim_.Command(L"retitle main 鹿鸣集工作台 - 棠溪家居"));
    EXPECT_TRUE(WindowHasTitle(main, L"鹿鸣集工作台"));
    ASSERT_TRUE(sim_.Command(L"retitle main 其他程序"));
    EXPECT_FALSE(WindowHasTitle(main, L"鹿鸣集工作台"));
    ASSERT_TRUE(sim_.Command(L"retitle main 鹿鸣集工作台\nhide main"));
    EXPECT_FALSE(WindowHasTitle(main, L"鹿鸣集工作台")) << "hidden";
    ASSERT_TRUE(sim_.Command(L"show main"));

    // Asked from another thread about a window of this one while this one handles no message:
    // the answer comes at once (a title read that sends a message would wait for this thread).
    HWND own = CreateWindowExW(0, L"STATIC", L"鹿鸣集工作台", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               nullptr, nullptr);
    auto asked = std::async(std::launch::async, [own] { return WindowHasTitle(own, L"鹿鸣集工作台"); });
    const bool answered = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "waited for the thread that owns the window";
    while (asked.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    EXPECT_TRUE(asked.get());
    DestroyWindow(own);

    ASSERT_TRUE(sim_.Command(L"window second SimSecond 100 100 300 200 鹿鸣集工作台 B"));
    HWND second = FindWindowByTitle(L"鹿鸣集工作台 B");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(WindowHasTitle(second, L"鹿鸣集工作台"));
    ASSERT_TRUE(sim_.Command(L"close second"));
    EXPECT_FALSE(WindowHasTitle(second, L"鹿鸣集工作台")) << "closed";
}

TEST_F(WorkbenchWindows, ListTopWindowsReportsVisibleWindowsWithTheirFacts) {
    ASSERT_TRUE(
        sim_.Command(L"window untitled LmjUntitledCls 100 100 200 100\n"
                     L"window hidden LmjHiddenCls 100 300 200 100 隐藏窗口\nhide hidden"));
    // The listed window of that class (hwnd null when none is listed).
    auto find = [](bool titled_only, const std::wstring& cls) {
        for (const WindowInfo& w : ListTopWindows(titled_only)) {
            if (w.class_name == cls) return w;
        }
        return WindowInfo();
    };
    const WindowInfo main = find(true, sim::kMainClass);
    EXPECT_EQ(main.hwnd, sim_.MainWindow());
    EXPECT_EQ(main.title, L"鹿鸣集工作台");
    EXPECT_EQ(main.pid, sim_.ProcessId());
    EXPECT_EQ(main.rect.right - main.rect.left, 1920);
    EXPECT_NE(find(false, L"LmjUntitledCls").hwnd, nullptr);
    EXPECT_EQ(find(true, L"LmjUntitledCls").hwnd, nullptr);
    EXPECT_EQ(find(false, L"LmjHiddenCls").hwnd, nullptr);
}

TEST_F(WorkbenchWindows, FindWindowByClassSkipsHiddenWindows) {
    ASSERT_TRUE(sim_.Command(L"window popup MsgRemindDlg 1580 890 320 160 新消息\nhide popup"));
    RECT r = {1, 1, 1, 1};
    EXPECT_EQ(FindWindowByClass(L"MsgRemindDlg", &r), nullptr);
    EXPECT_EQ(r.left, 1) << "rectangle untouched when nothing is found";
    ASSERT_TRUE(sim_.Command(L"show popup"));
    HWND popup = FindWindowByClass(L"MsgRemindDlg", &r);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(r.left, 1580);
    EXPECT_EQ(r.top, 890);
    EXPECT_EQ(r.right, 1900);
    EXPECT_EQ(r.bottom, 1050);
    EXPECT_EQ(FindWindowByClass(L"msgreminddlg", nullptr), nullptr) << "class names compare exactly";
    EXPECT_EQ(FindWindowByClass(L"", nullptr), nullptr);

    // A hidden one in front of a shown one of the same class: the shown one.
    ASSERT_TRUE(
        sim_.Command(L"window second MsgRemindDlg 100 100 320 160 新消息\nhide second\nmove popup 1500 800 320 160"));
    EXPECT_EQ(FindWindowByClass(L"MsgRemindDlg", &r), popup);
    EXPECT_EQ(r.left, 1500);
}

TEST_F(WorkbenchWindows, UnusableWindowRectangles) {
    ASSERT_TRUE(
        sim_.Command(L"window thin LmjThin 500 100 3 500 细窗口\n"
                     L"window flat LmjFlat 500 100 500 3 扁窗口\n"
                     L"window parked LmjParked -32000 -32000 200 100 停放窗口\n"
                     L"window fine LmjFine 700 100 200 100 正常窗口"));
    static const struct {
        const wchar_t* cls;
        bool usable;
    } cases[] = {{L"LmjThin", false}, {L"LmjFlat", false}, {L"LmjParked", false}, {L"LmjFine", true}};
    for (const auto& c : cases) {
        HWND hwnd = FindWindowW(c.cls, nullptr);
        ASSERT_NE(hwnd, nullptr) << WideToUtf8(c.cls);
        RECT r = {};
        EXPECT_EQ(GetUsableWindowRect(hwnd, &r), c.usable) << WideToUtf8(c.cls);
    }
    EXPECT_FALSE(GetUsableWindowRect(nullptr, nullptr));

    ASSERT_TRUE(sim_.Command(L"minimize main"));
    EXPECT_FALSE(GetUsableWindowRect(sim_.MainWindow(), nullptr));
    ASSERT_TRUE(sim_.Command(L"restore main"));
    EXPECT_TRUE(GetUsableWindowRect(sim_.MainWindow(), nullptr));
}

// A window of the test process; with the simulator's class name when asked, to show that a
// matching class alone does not make another program the workbench.
class OwnWindow {
public:
    explicit OwnWindow(const wchar_t* cls) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = cls;
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, cls, L"测试窗口", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                                wc.hInstance, nullptr);
    }
    ~OwnWindow() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_;
};

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST_F(WorkbenchWindows, ForceForegroundAndSameAppByProcess) {
    OwnWindow own(sim::kMainClass);
    ASSERT_NE(own.hwnd(), nullptr);
    SetForegroundWindow(own.hwnd());
    Pump();
    ASSERT_EQ(GetForegroundWindow(), own.hwnd());
    HWND main = sim_.MainWindow();
    EXPECT_FALSE(IsForegroundSameApp(main)) << "same class name, other process";

    EXPECT_TRUE(ForceForeground(main));
    EXPECT_TRUE(IsForegroundSameApp(main));
    EXPECT_EQ(GetWindowProcessId(GetForegroundWindow()), sim_.ProcessId());

    // Any window of the workbench's process counts while the workbench is in front.
    ASSERT_TRUE(sim_.Command(L"window note SimNotice 1500 700 360 200 消息提醒"));
    HWND note = FindWindowW(L"SimNotice", nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(IsForegroundSameApp(note));
    EXPECT_FALSE(IsForegroundSameApp(nullptr));
    EXPECT_FALSE(ForceForeground(nullptr));
}

TEST_F(WorkbenchWindows, ForceForegroundRestoresAMinimisedWorkbench) {
    ASSERT_TRUE(sim_.Command(L"minimize main"));
    HWND main = sim_.MainWindow();
    ASSERT_TRUE(IsIconic(main));
    EXPECT_TRUE(ForceForeground(main));
    EXPECT_FALSE(IsIconic(main));
    EXPECT_TRUE(GetUsableWindowRect(main, nullptr));
}

}  // namespace
}  // namespace lmj
