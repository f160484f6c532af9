/*
 * Drives the guard that finds the "login lost" dialog and clicks its reconnect button, on a fake
 * desktop with its own windows, pictures, clicks, log and clock. An automatic check looks for the
 * dialog, passes the settings, pause, interval and privilege conditions, locates the button,
 * clicks, waits and looks again. Counters for the current round and in total feed the pause and
 * the status line. The tests move desk.now by hand, so intervals of minutes pass at once, and they
 * compare the exact messages because these are what the user reads.
 */
#include "workbench/relogin_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/config.h"
#include "core/text_util.h"
#include "detector_fakes.h"

namespace lmj {
namespace {

using fakes::FakeDesktop;

constexpr uintptr_t kDialog = 0x500;
// The simulator's dialog: 800 x 500 at (560,290); its scan area and button.
constexpr int kLeft = 560, kTop = 290, kW = 800, kH = 500;
// In screen coordinates: it starts 200 right of and 210 below the dialog's corner and ends at
// (1200,680), inside the dialog. The fake picture is registered for exactly this rectangle.
const ScreenRect kScanArea = {760, 500, 440, 180};

Bitmap ScanPictureWithButton() {
    Bitmap b = fakes::Solid(kScanArea.w, kScanArea.h, 0xFF);
    // Bitmap coordinates are the screen's less the scan area's origin. The button is 160 x 44
    // around (1005,587), so its corner is at x = 1005 - 80 - 760 = 165 and y = 587 - 22 - 500 =
    // 65.
    fakes::Fill(&b, 1005 - 80 - 760, 587 - 22 - 500, 160, 44, 0x3D, 0x63, 0xE9);
    return b;
}

struct GuardTest : ::testing::Test {
    FakeDesktop desk;
    // Declared after desk because it is built from desk's seam; members are initialised in the
    // order of declaration.
    ReloginGuard guard{desk.Seam()};
    // While true, a click leaves the dialog open; a test sets it to false to let the click close
    // it.
    bool sticky = true;

    void SetUp() override {
        ReloginSettings s;  // the built-in document's values
        s.min_interval_sec = 20;
        s.max_attempts = 8;
        s.pause_sec = 600;
        s.verify_ms = 1500;
        guard.SetSettings(s);
        ShowDialog();
        desk.SetPicture(kScanArea, ScanPictureWithButton());
        desk.on_click = [this] {
            if (!sticky) desk.RemoveWindow(kDialog);
        };
    }
    void ShowDialog() {
        // Removed first, so that calling this again does not leave two windows with the same
        // handle.
        desk.RemoveWindow(kDialog);
        desk.AddWindow(kDialog, L"ChatLoginInOtherPlaceWnd", L"客服账号登录状态失效提醒", kLeft, kTop, kW, kH, 42);
    }
};

// The position comes from scanning pixels, so a few pixels of tolerance are allowed, and the
// expected message is built from the position actually reported. The second check finds no dialog
// and must stay silent, with an empty message.
TEST_F(GuardTest, ClicksTheBlueButtonAndSeesTheDialogGo) {
    sticky = false;
    const ReloginResult r = guard.Check(true);
    EXPECT_TRUE(r.dialog_found);
    EXPECT_TRUE(r.clicked);
    EXPECT_TRUE(r.hidden_after);
    EXPECT_EQ(L"蓝色按钮扫描", r.method);
    EXPECT_NEAR(1005, r.click_x, 4);
    EXPECT_NEAR(587, r.click_y, 4);
    EXPECT_EQ(1, r.attempt);
    ASSERT_EQ(1u, desk.clicks.size());
    EXPECT_EQ(std::vector<int>{1500}, desk.sleeps) << "the verification wait";
    EXPECT_EQ(
        FormatW(
            L"检测到「客服账号登录状态失效提醒」→ 自动点击「立即重连」@(%d,%d)（蓝色按钮扫描，第 1/8 次）→ 弹窗已隐藏",
            r.click_x, r.click_y),
        r.message);
    EXPECT_EQ(1, desk.CountLogs(L"账号掉线：检测到「客服账号登录状态失效提醒」"));
    EXPECT_EQ(1, desk.CountLogs(L"重连点击后弹窗已隐藏，等待工作台账号恢复"));
    EXPECT_EQ(L"掉线自动重连：已点 1 次 / 本轮 1 次", guard.StatusText());

    const ReloginResult none = guard.Check(true);
    EXPECT_FALSE(none.dialog_found);
    EXPECT_TRUE(none.message.empty());
}

TEST_F(GuardTest, TheDialogCountsAsSeenUntilTheWorkbenchHadTimeToRepaint) {
    desk.now = 100;
    // This call itself finds the dialog and notes the time, 100. Looking again after the removal
    // does not renew that time, so 101.4 is within 1.5 seconds and 101.6 is not.
    EXPECT_TRUE(guard.DialogSeenWithin(1.5));
    desk.RemoveWindow(kDialog);
    EXPECT_FALSE(guard.IsDialogVisible());
    desk.now = 101.4;
    EXPECT_TRUE(guard.DialogSeenWithin(1.5)) << "gone only 1.4 s ago";
    desk.now = 101.6;
    EXPECT_FALSE(guard.DialogSeenWithin(1.5));
}

// The first click is attempt 1. Three seconds later the 20-second interval holds the next one
// back. Seven more clicks, 21 seconds apart, reach the limit of 8, and the following check starts
// the 600-second pause instead of clicking.
TEST_F(GuardTest, StickyDialogIsThrottledAndStopsAtTheBreaker) {
    ReloginResult r = guard.Check(true);
    ASSERT_TRUE(r.clicked);
    EXPECT_FALSE(r.hidden_after);
    EXPECT_NE(std::wstring::npos, r.message.find(L"→ 弹窗仍在"));

    desk.now += 3;
    r = guard.Check(true);
    EXPECT_FALSE(r.clicked);
    EXPECT_EQ(L"检测到登录失效弹窗，节流等待中（距上次点击 3.0 秒）", r.message);

    for (int i = 2; i <= 8; ++i) {
        // Just over min_interval_sec, so the interval never blocks a click in this loop.
        desk.now += 21;
        r = guard.Check(true);
        ASSERT_TRUE(r.clicked) << i;
        EXPECT_EQ(i, r.attempt);
    }
    EXPECT_EQ(8u, desk.clicks.size());

    desk.now += 21;
    r = guard.Check(true);
    EXPECT_TRUE(r.paused);
    EXPECT_FALSE(r.clicked);
    EXPECT_EQ(L"登录失效弹窗仍在，自动重连暂停中（600 秒后恢复）", r.message);
    const std::wstring warning =
        L"登录失效弹窗已连续出现 8 次，自动重连暂停 600 秒；请检查是否在其他 Windows/Mac 客户端或网页版登录了客服账号";
    EXPECT_EQ(1, desk.CountLogs(warning));
    const double trip_time = desk.now;

    // Five checks up to 500 seconds into the pause: each reports it, but none clicks or logs the
    // warning again.
    for (int i = 0; i < 5; ++i) {
        desk.now += 100;
        r = guard.Check(true);
        EXPECT_TRUE(r.paused);
    }
    EXPECT_EQ(1, desk.CountLogs(warning)) << "no warning during the pause";
    EXPECT_EQ(8u, desk.clicks.size());
    desk.now = trip_time + 550;
    EXPECT_EQ(L"掉线自动重连：暂停中（50 秒后恢复）", guard.StatusText());

    // The pause is over at exactly 600 seconds. The same check clicks again as attempt 1 of a new
    // round, while the total goes on to 9.
    desk.now = trip_time + 600;
    r = guard.Check(true);
    EXPECT_EQ(1, desk.CountLogs(L"自动重连熔断结束，恢复检测"));
    EXPECT_TRUE(r.clicked) << "a new round starts at once";
    EXPECT_EQ(1, r.attempt);
    EXPECT_EQ(9, guard.Counters().total_clicks);
}

// The switch stops only automatic clicks. The dialog is still found and reported, and a click the
// user asks for goes through and counts.
TEST_F(GuardTest, DisabledReportsWithoutClickingButManualStillClicks) {
    ReloginSettings s = guard.Settings();
    s.enabled = false;
    guard.SetSettings(s);
    ReloginResult r = guard.Check(true);
    EXPECT_TRUE(r.dialog_found);
    EXPECT_TRUE(r.disabled);
    EXPECT_EQ(L"检测到登录失效弹窗，但自动重连已在配置中关闭（relogin.enabled=false）", r.message);
    EXPECT_TRUE(desk.clicks.empty());
    EXPECT_EQ(0, guard.Counters().total_clicks);
    EXPECT_EQ(L"掉线自动重连：已关闭", guard.StatusText());

    sticky = false;
    r = guard.ManualReconnect();
    EXPECT_TRUE(r.clicked);
    EXPECT_TRUE(r.hidden_after);
    EXPECT_EQ(FormatW(L"已手动点击「立即重连」@(%d,%d)（蓝色按钮扫描）→ 弹窗已隐藏", r.click_x, r.click_y), r.message);
    EXPECT_EQ(1, guard.Counters().round_clicks) << "manual clicks count in the round";
}

TEST_F(GuardTest, ReadOnlyCheckAndFailedClick) {
    ReloginResult r = guard.Check(false);
    EXPECT_EQ(L"检测到登录失效弹窗（只读检查，未点击）", r.message);
    EXPECT_TRUE(desk.clicks.empty());

    // The click itself fails from here on. A failed automatic click still counts in the round and
    // in the total, so a button that can never be clicked also reaches the pause.
    desk.click_ok = false;
    r = guard.Check(true);
    EXPECT_FALSE(r.clicked);
    EXPECT_EQ(L"登录失效弹窗点击失败（光标无法定位或被占用），未执行重连", r.message);
    EXPECT_EQ(1, guard.Counters().round_clicks) << "a failed automatic click still counts";

    // Comes straight after the automatic attempt and still tries to click, so the interval does
    // not hold back a manual reconnect.
    const ReloginResult m = guard.ManualReconnect();
    EXPECT_EQ(L"点击失败（光标无法定位或被占用）", m.message);
    EXPECT_EQ(1, guard.Counters().total_clicks) << "a failed manual click counts nowhere";
}

// Without a usable blue block the button's place comes from ratios of the dialog's size. With a
// button_fx of 0.557, x is 560 + 0.557 * 800 = 1005.6, and the fraction is dropped to give 1005.
TEST_F(GuardTest, RatioFallbackWhenNoBlueBlockOrNoPicture) {
    desk.SetPicture(kScanArea, fakes::Solid(kScanArea.w, kScanArea.h, 0xFF));
    RECT rect = {kLeft, kTop, kLeft + kW, kTop + kH};
    int x = 0, y = 0;
    std::wstring method, detail;
    EXPECT_TRUE(guard.LocateButton(rect, &x, &y, &method, &detail));
    EXPECT_EQ(L"比例兜底", method);
    EXPECT_EQ(1005, x);
    EXPECT_EQ(587, y);
    EXPECT_EQ(L"蓝色块 cells=0 尺寸=0x0 位图内中心=(0,0)；未找到合格蓝色块，改用配置比例", detail);

    // A failed capture is no reason to give up: the same ratios are used, and only the detail text
    // tells the two cases apart.
    desk.captures_fail = true;
    EXPECT_TRUE(guard.LocateButton(rect, &x, &y, &method, &detail));
    EXPECT_EQ(L"比例兜底", method);
    EXPECT_EQ(L"蓝色按钮扫描截图失败：截图失败（测试）；未找到合格蓝色块，改用配置比例", detail);
}

TEST_F(GuardTest, WhichWindowsAreTheDialog) {
    EXPECT_TRUE(guard.IsDialogVisible());
    desk.RemoveWindow(kDialog);
    // The class name alone is not enough: at a width of 599 the window is not taken for the
    // dialog.
    desk.AddWindow(kDialog, L"ChatLoginInOtherPlaceWnd", L"", kLeft, kTop, 599, kH, 42);
    EXPECT_FALSE(guard.IsDialogVisible());
    desk.RemoveWindow(kDialog);
    // Windows parks minimised windows at -32000, so this one has the right class and size but is
    // not on the screen.
    desk.AddWindow(kDialog, L"ChatLoginInOtherPlaceWnd", L"", -32000, -32000, kW, kH, 42);
    EXPECT_FALSE(guard.IsDialogVisible());
    EXPECT_FALSE(guard.Check(true).dialog_found);
    EXPECT_EQ(L"当前没有登录失效弹窗，无需重连", guard.ManualReconnect().message);
    EXPECT_EQ(0, guard.Counters().total_clicks);
    EXPECT_EQ(L"掉线自动重连：待机（已开启）", guard.StatusText());
}

TEST_F(GuardTest, RoundEndsWhenTheDialogStaysAwayFor90Seconds) {
    guard.Check(true);
    desk.RemoveWindow(kDialog);
    // After exactly 90 seconds the round still stands; at 91.5 it has ended. Only the round's
    // count returns to zero, the total stays at 1.
    desk.now += 90;
    guard.Check(true);
    EXPECT_EQ(1, guard.Counters().round_clicks);
    desk.now += 1.5;
    guard.Check(true);
    EXPECT_EQ(0, guard.Counters().round_clicks);
    EXPECT_EQ(L"掉线自动重连：已点 1 次 / 本轮 0 次", guard.StatusText());
}

TEST_F(GuardTest, RefusedPrivilegeIsReportedEachTickButLoggedOncePerMinute) {
    desk.privilege_ok = false;
    const std::wstring text = L"检测到登录失效弹窗，但权限不足未点击：助手 MEDIUM，工作台 HIGH";
    // Ten checks at 3-second steps cover 30 seconds and share one log line. The 40 seconds added
    // below pass the minute, so the text is logged a second time. A refused check makes no click,
    // so the round's count stays at 0.
    for (int i = 0; i < 10; ++i, desk.now += 3) EXPECT_EQ(text, guard.Check(true).message);
    EXPECT_EQ(1, desk.CountLogs(text));
    desk.now += 40;
    guard.Check(true);
    EXPECT_EQ(2, desk.CountLogs(text));
    EXPECT_TRUE(desk.clicks.empty());
    EXPECT_EQ(0, guard.Counters().round_clicks);
    EXPECT_EQ(L"权限不足，无法点击：助手 MEDIUM，工作台 HIGH", guard.ManualReconnect().message);
}

// While a reconnect waits for the dialog to go, the status line must stay readable.
TEST_F(GuardTest, ManualReconnectDoesNotHoldTheLockWhileItWaits) {
    std::future<std::wstring> status;
    bool status_read = false;
    // Runs in the middle of the reconnect's wait. The status is read from another thread, because
    // the question is whether that thread gets past the guard's lock; the five seconds bound this
    // wait.
    desk.on_sleep = [&](int) {
        status = std::async(std::launch::async, [&] { return guard.StatusText(); });
        status_read = status.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    guard.ManualReconnect();
    // The callback refers to locals of this test while desk belongs to the fixture, so it is
    // cleared before they go.
    desk.on_sleep = nullptr;
    EXPECT_TRUE(status_read);
    ASSERT_TRUE(status.valid());
    EXPECT_FALSE(status.get().empty());
}

// The automatic check too: while it clicks and while it waits for the dialog to go, another
// thread can read the status line.
TEST_F(GuardTest, CheckDoesNotHoldTheLockWhileItClicksAndWaits) {
    std::vector<bool> readable;
    auto read_status = [&] {
        auto status = std::async(std::launch::async, [&] { return guard.StatusText(); });
        readable.push_back(status.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    };
    // Replaces the fixture's callback, so the click does not remove the dialog here.
    desk.on_click = read_status;
    desk.on_sleep = [&](int) { read_status(); };
    EXPECT_TRUE(guard.Check(true).clicked);
    desk.on_click = nullptr;
    desk.on_sleep = nullptr;
    // One entry from the click and one from the wait, in that order.
    EXPECT_EQ(readable, (std::vector<bool>{true, true}));
}

// The click runs inside the seam's input sequence, so it never interleaves with a reply
// being typed; nothing else of the check does.
TEST_F(GuardTest, TheClickRunsUnderTheInputLock) {
    std::vector<std::string> order;
    DesktopSeam seam = desk.Seam();
    // Has to run the sequence it is given, as the click happens inside it. The two marks around it
    // show whether anything else is done under the lock.
    seam.with_input = [&](const std::function<void()>& sequence) {
        order.push_back("lock");
        sequence();
        order.push_back("unlock");
    };
    desk.on_click = [&] { order.push_back("click"); };
    // A guard of its own, because the fixture's was built before with_input was replaced.
    ReloginGuard locked(seam);
    locked.SetSettings(guard.Settings());
    EXPECT_TRUE(locked.Check(true).clicked);
    EXPECT_EQ(order, (std::vector<std::string>{"lock", "click", "unlock"}));
}

TEST_F(GuardTest, LogSinkTakesTheLinesWhenBound) {
    std::vector<std::wstring> lines;
    guard.SetLogSink(
        [&](const std::wstring& level, const std::wstring& text) { lines.push_back(level + L":" + text); });
    // The dialog has to close, so that the check logs both the warning and the line about its
    // closing.
    sticky = false;
    guard.Check(true);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find(L"warn:账号掉线："));
    EXPECT_EQ(L"info:重连点击后弹窗已隐藏，等待工作台账号恢复", lines[1]);
    // A bound sink replaces the desktop's log; the lines do not go to both.
    EXPECT_TRUE(desk.logs.empty());
}

TEST(ReloginGuardConfigure, ReadsAndRaisesTheReloginKeys) {
    // No such file exists, so the first half of the test reads the built-in defaults.
    Config config(L"Z:\\nonexistent\\config.json");
    ReloginGuard guard;
    guard.Configure(config);
    ReloginSettings s = guard.Settings();
    EXPECT_TRUE(s.enabled);
    EXPECT_DOUBLE_EQ(20, s.min_interval_sec);
    EXPECT_EQ(8, s.max_attempts);
    EXPECT_DOUBLE_EQ(600, s.pause_sec);
    EXPECT_EQ(1500, s.verify_ms);
    EXPECT_DOUBLE_EQ(0.557, s.button_fx);

    // Each of these four numbers is below its minimum and is raised to it: 0 to 1 attempt, 100 to
    // 200 ms, 10 to 30 seconds and 0.5 to 1 second.
    config.Set("relogin.max_attempts", JsonValue(0));
    config.Set("relogin.verify_ms", JsonValue(100));
    config.Set("relogin.pause_sec", JsonValue(10));
    config.Set("relogin.min_interval_sec", JsonValue(0.5));
    config.Set("relogin.enabled", JsonValue(false));
    config.Set("relogin.window_class", JsonValue(L"OtherDialog"));
    guard.Configure(config);
    // s is a copy, so it must be fetched again to see the new configuration.
    s = guard.Settings();
    EXPECT_EQ(1, s.max_attempts);
    EXPECT_EQ(200, s.verify_ms);
    EXPECT_DOUBLE_EQ(30, s.pause_sec);
    EXPECT_DOUBLE_EQ(1, s.min_interval_sec);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(L"OtherDialog", s.window_class);
}

}  // namespace
}  // namespace lmj
