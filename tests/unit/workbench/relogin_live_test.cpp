// The relogin guard against the simulator's logged-out dialog under Xvfb and Wine: it finds
// the blue "立即重连" button, clicks it with real input and checks that the dialog went away;
// a dialog that stays is clicked at most every min_interval_sec and no more after the breaker.
#include "workbench/input_helpers.h"
#include "workbench/relogin_guard.h"
#include "workbench/window_helpers.h"
#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using sim::SimEvent;

// ShowDialog-based tests start from these values, and two of them shorten verify_ms before handing
// the settings over.
ReloginSettings BuiltIn() {
    ReloginSettings s;
    s.min_interval_sec = 20;
    s.max_attempts = 8;
    s.pause_sec = 600;
    s.verify_ms = 1500;
    return s;
}

class ReloginLive : public WorkbenchSimInputTest {
protected:
    // Returns once the pixel at 4,4 inside the button's box has the button's blue, so the guard
    // never scans a window that is still unpainted. A failed ASSERT here leaves only this helper,
    // which is why the callers go on to assert visibility or the click themselves.
    void ShowDialog(const wchar_t* mode) {
        ASSERT_TRUE(sim_.Command(std::wstring(L"relogin ") + mode));
        CaptureWhen(Rect(sim::kReloginButton), [](const Bitmap& b) { return PixelRgb(b, 4, 4) == sim::kButtonBlue; });
    }
    // Reads the log from sequence 0, so the number is a running total and not the clicks since the
    // last check. Clicks that hit the dialog beside its button are left out.
    int ButtonClicks() const {
        int n = 0;
        for (const SimEvent& e : sim_.EventsAfter(0, "relogin_click")) n += e.Field("target") == L"button";
        return n;
    }
};

TEST_F(ReloginLive, ButtonIsFoundAndClickedAndTheDialogGoes) {
    ReloginGuard guard;
    guard.SetSettings(BuiltIn());
    EXPECT_FALSE(guard.IsDialogVisible());
    ShowDialog(L"show");
    ASSERT_TRUE(guard.IsDialogVisible());

    const ReloginResult r = guard.Check(true);
    EXPECT_TRUE(r.dialog_found);
    ASSERT_TRUE(r.clicked) << WideToUtf8(r.message);
    EXPECT_EQ(L"蓝色按钮扫描", r.method);
    // The same point that ReloginRatioPoint gives for a dialog at 560,290 to 1360,790; the 4 px of
    // slack allow for the scan's coarse cells.
    EXPECT_NEAR(1005, r.click_x, 4);
    EXPECT_NEAR(587, r.click_y, 4);
    EXPECT_TRUE(r.hidden_after) << WideToUtf8(r.message);
    EXPECT_FALSE(guard.IsDialogVisible());
    EXPECT_EQ(1, ButtonClicks());
    EXPECT_EQ(L"掉线自动重连：已点 1 次 / 本轮 1 次", guard.StatusText());
}

TEST_F(ReloginLive, StickyDialogIsThrottledAndStopsAtTheBreaker) {
    double now = 5000;  // the guard's clock; the desktop is the real one
    DesktopSeam seam;
    // The lambda holds a reference, so adding to now moves the guard's clock without sleeping. now
    // is declared before the guard and outlives it.
    seam.now = [&now] { return now; };
    ReloginGuard guard(seam);
    ReloginSettings s = BuiltIn();
    s.verify_ms = 200;
    guard.SetSettings(s);
    ShowDialog(L"sticky");

    ReloginResult r = guard.Check(true);
    ASSERT_TRUE(r.clicked) << WideToUtf8(r.message);
    EXPECT_FALSE(r.hidden_after);
    now += 3;
    r = guard.Check(true);
    EXPECT_FALSE(r.clicked);
    EXPECT_EQ(L"检测到登录失效弹窗，节流等待中（距上次点击 3.0 秒）", r.message);
    EXPECT_EQ(1, ButtonClicks());

    // Starts at 2 because the click at 5000 was the first. Steps of 21 s clear the 20 s throttle,
    // and the eighth click comes at 5150.
    for (int i = 2; i <= 8; ++i) {
        now += 21;
        r = guard.Check(true);
        ASSERT_TRUE(r.clicked) << i << " " << WideToUtf8(r.message);
    }
    now += 21;
    r = guard.Check(true);
    EXPECT_TRUE(r.paused);
    EXPECT_FALSE(r.clicked);
    // The breaker tripped at 5171 with a pause of 600 s, so at 5471 it still holds.
    now += 300;
    EXPECT_TRUE(guard.Check(true).paused);
    EXPECT_EQ(8, ButtonClicks()) << "no click after the breaker";
    EXPECT_TRUE(guard.IsDialogVisible());
}

TEST_F(ReloginLive, ManualReconnectClicksADialogThatComesBack) {
    ReloginGuard guard;
    ReloginSettings s = BuiltIn();
    // Well below the 1500 ms after which the dialog returns, so hidden_after describes the gap in
    // between.
    s.verify_ms = 300;
    guard.SetSettings(s);
    EXPECT_EQ(L"当前没有登录失效弹窗，无需重连", guard.ManualReconnect().message);
    ShowDialog(L"reappear 1500");
    const ReloginResult r = guard.ManualReconnect();
    ASSERT_TRUE(r.clicked) << WideToUtf8(r.message);
    EXPECT_TRUE(r.hidden_after);
    // Waiting from LastSeq() keeps the relogin_shown of the first ShowDialog from satisfying this
    // wait.
    ASSERT_TRUE(sim_.WaitForEvent("relogin_shown", nullptr, 5000, nullptr, sim_.LastSeq()));
    EXPECT_TRUE(guard.IsDialogVisible()) << "back after 1.5 s";
    EXPECT_EQ(1, guard.Counters().round_clicks);
}

}  // namespace
}  // namespace lmj
