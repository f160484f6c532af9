/*
 * Checks the reconnect self-test with its real rules against the golden report, then with one rule
 * at a time replaced through ReloginRuleFunctions, to show that a broken rule fails the cases that
 * depend on it. The last test pins pixels of the drawn dialog picture that the button cases work
 * on.
 */
#include "selftest/relogin_selftest.h"

#include <gtest/gtest.h>

#include <string>

#include "report_files.h"

namespace lmj {
namespace {

TEST(ReloginSelfTest, AllCasesPassAndTheReportMatchesTheGolden) {
    testing_reports::ExpectGoldenRun(
        L"relogin_test.txt", [](const std::wstring& base) { return RunReloginSelfTest(base); },
        L"掉线自动重连逻辑自检完成，详见 logs\\relogin_test.txt");
}

TEST(ReloginSelfTest, AGuardWithoutThrottleOrBreakerFailsTheDecisionCases) {
    ReloginRuleFunctions fns;
    // Gives the same default decision each time and never touches the counters, hence
    // paused_until=0 in the report. The five cases marked [!!] below account for 19/24.
    fns.decide = [](const ReloginSettings&, ReloginCounters*, double) { return ReloginDecision(); };
    int code = 0;
    const std::string report = testing_reports::FailingRun(
        L"relogin_test.txt", [&](const std::wstring& base) { return RunReloginSelfTest(base, fns); }, &code);
    EXPECT_EQ(code, 9);
    EXPECT_NE(report.find(WideToUtf8(L"[OK] 默认状态允许点击\n[!!] 配置关闭 → 不点击\n[!!] 20 秒节流生效\n"
                                     L"[OK] 超过节流间隔放行\n[!!] 达到最大次数触发熔断  paused_until=0\n"
                                     L"[!!] 熔断期间保持暂停\n[!!] 熔断结束后恢复\n---- 合计 19/24 ----\n")),
              std::string::npos);
}

TEST(ReloginSelfTest, AFinderThatTakesTheDotFailsBothButtonCases) {
    ReloginRuleFunctions fns;
    // Claims a 12x12 find at (24,24) for any picture, so it also "finds" a button in the plain
    // white one, which is the third failing case.
    fns.find_blue_button = [](const Bitmap& b, int* x, int* y, int* cells, int* w, int* h) {
        if (x) *x = 24;
        if (y) *y = 24;
        if (cells) *cells = 9;
        if (w) *w = 12;
        if (h) *h = 12;
        return true;
    };
    const std::wstring text = BuildReloginSelfTestReport(fns);
    // The screen point is the find shifted by (537,507): 24+537=561 and 24+507=531. The same shift
    // takes (565,187), midway between the button pixels (501,165) and (629,209) probed below, to
    // the measured (1102,694).
    EXPECT_NE(text.find(L"[!!] 合成图定位到蓝色按钮（忽略小蓝点）  中心=(24,24) cells=9 尺寸=12x12\n"
                        L"[!!] 换算成屏幕坐标与实测 (1102,694) 一致  算出 (561,531)\n"
                        L"[!!] 纯白图不误判按钮（会走比例兜底）\n"),
              std::wstring::npos);
    EXPECT_NE(text.find(L"---- 合计 21/24 ----\n"), std::wstring::npos);
}

TEST(ReloginSelfTestPicture, ButtonAndDotWhereTheMeasuredDialogHasThem) {
    const Bitmap with = ReloginSelfTestPicture(true);
    ASSERT_EQ(1012, with.width);
    ASSERT_EQ(383, with.height);
    // Four bytes a pixel, rows one after another without padding.
    auto pixel = [&](int x, int y) { return with.pixels.data() + (static_cast<size_t>(y) * with.width + x) * 4; };
    EXPECT_EQ(0xE9, pixel(501, 165)[0]);
    // Together with the next line this fixes the right edge: column 629 is still button, column
    // 630 is already white.
    EXPECT_EQ(0x3D, pixel(629, 209)[2]);
    EXPECT_EQ(0xFF, pixel(630, 209)[2]);
    EXPECT_EQ(0xF0, pixel(29, 29)[0]);
    const Bitmap without = ReloginSelfTestPicture(false);
    for (uint8_t v : without.pixels) ASSERT_EQ(0xFF, v);
}

}  // namespace
}  // namespace lmj
