// The capture, prevent-sleep and manual-reconnect runners on faked system calls: how they report
// a failure, and that a failure is never a pass.
#include <gtest/gtest.h>

#include "report_files.h"
#include "selftest/awake_selftest.h"
#include "selftest/capture_selftest.h"
#include "selftest/relogin_now.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

using testing_reports::FreshBaseDir;
using testing_reports::LogRedirect;
using testing_reports::ReadRawBytes;

std::string ReportOf(const std::wstring& base, const wchar_t* file) {
    return ReadRawBytes(PathJoin(PathJoin(base, L"logs"), file));
}

// The capture the cases ask for, and the answer of a working screen of 1001 x 767 px.
TEST(CaptureSelfTest, FiveCasesOnAnOddScreenPassAndNameTheirRectangles) {
    std::vector<ScreenRect> asked;
    CaptureSelfTestProbes probes;
    // Odd sizes make the rounding of the centred 400x300 region visible: (1001-400)/2 is 300.5 and
    // (767-300)/2 is 233.5, and the runner must ask for 300 and 233.
    probes.screen_size = [](int* w, int* h) {
        *w = 1001;
        *h = 767;
    };
    probes.desktop_locked = [] { return false; };
    // Records each rectangle before answering, so the refused ones are in the list too.
    probes.capture = [&](const ScreenRect& r, std::wstring* error) {
        asked.push_back(r);
        if (r.w <= 0 || r.h <= 0) {
            *error = L"区域无效";
            return Bitmap();
        }
        // The error text stays untouched here, which makes the report print its "no reason given"
        // wording for the region at 99999.
        if (r.x >= 1001 || r.y >= 767) return Bitmap();  // no reason given
        // A region partly off the screen still gets a picture of the full requested size, as the
        // two overlapping cases expect. The cast comes first so that the product is computed in
        // size_t.
        return Bitmap{r.w, r.h, std::vector<uint8_t>(static_cast<size_t>(r.w) * r.h * 4, 0xFF)};
    };
    const std::wstring base = FreshBaseDir(L"capture_odd", L"capture_test.txt");
    LogRedirect log(PathJoin(base, L"logs"));
    EXPECT_EQ(RunCaptureSelfTest(base, probes), 0);
    // Fatal, because the loop below indexes five entries.
    ASSERT_EQ(asked.size(), 5u);
    // In the order the runner asks: centre, empty, far outside, over the top left corner, over the
    // bottom right one. The last starts 100 px inside the screen: 1001-100=901 and 767-100=667.
    const int expected[5][4] = {
        {300, 233, 400, 300}, {100, 100, 0, 0}, {99999, 99999, 200, 200}, {-300, -200, 400, 300}, {901, 667, 400, 300}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(asked[i].x, expected[i][0]) << i;
        EXPECT_EQ(asked[i].y, expected[i][1]) << i;
        EXPECT_EQ(asked[i].w, expected[i][2]) << i;
        EXPECT_EQ(asked[i].h, expected[i][3]) << i;
    }
    EXPECT_EQ(ReportOf(base, L"capture_test.txt"),
              WideToUtf8(L"屏幕=1001x767\n锁屏中=否\n\n"
                         L"[OK] 正常区域（屏幕中央 400x300）\n     结果=成功 尺寸=400x300\n\n"
                         L"[OK] 区域无效（0x0）\n     结果=失败 尺寸=0x0\n     原因=区域无效\n\n"
                         L"[OK] 完全在屏幕外\n     结果=失败 尺寸=0x0\n     原因=（未给出原因）\n\n"
                         L"[OK] 左上角负坐标（部分越界，应仍成功）\n     结果=成功 尺寸=400x300\n\n"
                         L"[OK] 超出屏幕右下（部分越界，应仍成功）\n     结果=成功 尺寸=400x300\n\n"
                         L"通过 5/5\n"));
    EXPECT_NE(log.Contents().find(WideToUtf8(L"截图诊断自检结束 5/5，详见 logs\\capture_test.txt")), std::string::npos);
}

TEST(CaptureSelfTest, ALockedDesktopFailsTheThreeCapturesThatMustWork) {
    // screen_size is not replaced here, so the check below starts at the lock line and leaves the
    // size line out.
    CaptureSelfTestProbes probes;
    probes.desktop_locked = [] { return true; };
    probes.capture = [](const ScreenRect&, std::wstring* error) {
        *error = L"桌面已锁定";
        return Bitmap();
    };
    const std::wstring base = FreshBaseDir(L"capture_locked", L"capture_test.txt");
    // The empty and the off-screen region are meant to fail and so still pass on a locked desktop:
    // 2/5, and the run as a whole ends with 9.
    EXPECT_EQ(RunCaptureSelfTest(base, probes), 9);
    const std::string report = ReportOf(base, L"capture_test.txt");
    EXPECT_NE(report.find(WideToUtf8(L"锁屏中=是\n\n[!!] 正常区域（屏幕中央 400x300）\n     结果=失败 尺寸=0x0\n"
                                     L"     原因=桌面已锁定\n")),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(WideToUtf8(L"\n通过 2/5\n")), std::string::npos);
}

// Any value other than 0 counts as success, as with SetThreadExecutionState, which returns the
// previous state or 0 on failure.
uint32_t ExecutionStateWorks(uint32_t) { return 0x80000000u; }
// Refuses only switching on. Releasing still succeeds, so two of the three power request cases
// fail and the release case passes, which gives 6/8.
bool PowerRequestRefused(bool on, std::wstring* error) {
    if (!on) return true;
    *error = L"PowerCreateRequest 失败 err=120";
    return false;
}
bool PowerRequestWorks(bool, std::wstring* error) {
    // Success leaves no reason text behind for the report to print.
    error->clear();
    return true;
}

TEST(AwakeSelfTest, AllEightPassWhenTheSystemGivesEverything) {
    // Both system calls are replaced, so the result does not depend on the power settings of the
    // machine running the test.
    AwakeFunctions fns;
    fns.execution_state = ExecutionStateWorks;
    fns.power_request = PowerRequestWorks;
    const std::wstring base = FreshBaseDir(L"awake_ok", L"awake_test.txt");
    LogRedirect log(PathJoin(base, L"logs"));
    EXPECT_EQ(RunAwakeSelfTest(base, fns), 0);
    EXPECT_EQ(ReportOf(base, L"awake_test.txt"),
              WideToUtf8(L"==== 防息屏（电源请求）自检 ====\n[OK] 默认开启防息屏\n[OK] 关闭后读回 false\n"
                         L"[OK] 重新开启读回 true\n[OK] SetThreadExecutionState 置位成功\n"
                         L"[OK] 电源请求可清除（进程退出不留残留）\n[OK] PowerCreateRequest 内核电源请求可置位\n"
                         L"[OK] 内核电源请求可重复重申\n[OK] 内核电源请求可释放\n---- 合计 8/8 ----\n"));
    EXPECT_NE(log.Contents().find(WideToUtf8(L"防息屏自检结束 8/8，详见 logs\\awake_test.txt")), std::string::npos);
}

TEST(AwakeSelfTest, ARefusedPowerRequestIsReportedWithItsReason) {
    AwakeFunctions fns;
    fns.execution_state = ExecutionStateWorks;
    fns.power_request = PowerRequestRefused;
    const std::wstring base = FreshBaseDir(L"awake_refused", L"awake_test.txt");
    EXPECT_EQ(RunAwakeSelfTest(base, fns), 9);
    const std::string report = ReportOf(base, L"awake_test.txt");
    // The reason follows the first refused case only; the repeated request fails without printing
    // it again.
    EXPECT_NE(
        report.find(WideToUtf8(L"[!!] PowerCreateRequest 内核电源请求可置位\n  失败原因：PowerCreateRequest 失败 "
                               L"err=120\n[!!] 内核电源请求可重复重申\n[OK] 内核电源请求可释放\n---- 合计 6/8 ----\n")),
        std::string::npos)
        << report;
}

TEST(ReloginNow, WithoutElevationNothingIsClicked) {
    PrivilegeProbes probes;
    probes.elevated = [] { return false; };
    // Has to be in place before RunReloginNow asks whether the process is elevated, and stays so
    // to the end of the test.
    ScopedPrivilegeProbes scoped(probes);
    const std::wstring base = FreshBaseDir(L"relogin_now_unelevated", L"relogin_now.txt");
    LogRedirect log(PathJoin(base, L"logs"));
    EXPECT_EQ(RunReloginNow(base, EngineOptions()), 9);
    // The complete report is these two lines, so any further step that wrote to it would break the
    // match.
    EXPECT_EQ(ReportOf(base, L"relogin_now.txt"),
              WideToUtf8(L"失败：当前不是管理员，工作台是 HIGH 完整性，普通进程点击会被 UIPI 拦截。\n"
                         L"请以管理员身份运行本程序（程序会自动请求提权）。\n"));
    // The closing log line belongs to a run that went through; its absence shows that the runner
    // left at the privilege check.
    EXPECT_EQ(log.Contents().find(WideToUtf8(L"手动重连结束")), std::string::npos);
}

}  // namespace
}  // namespace lmj
