#include "selftest/timing_selftest.h"

#include <gtest/gtest.h>

#include <string>

#include "report_files.h"

namespace lmj {
namespace {

// The golden report holds the title, the 220 case names in order and the summary; it is
// compared byte for byte, so a renamed, missing, reordered or failing case shows here.
TEST(TimingSelfTest, All220CasesPassAndTheReportMatchesTheGolden) {
    testing_reports::ExpectGoldenRun(
        L"timing_test.txt", [](const std::wstring& base) { return RunTimingSelfTest(base); },
        L"时序自检结束 220/220，详见 logs\\timing_test.txt");
}

TEST(TimingSelfTest, AFailingCaseIsMarkedOnItsOwnLineAndGivesExitCode9) {
    TimingSelfTestFunctions fns;
    // Forgets the 30 s ceiling: only the case that pins it fails.
    fns.clamp_settle_ms = [](double seconds, int floor_ms) {
        const int ms = seconds > 0 ? static_cast<int>(seconds * 1000) : 0;
        return ms > floor_ms ? ms : (floor_ms > 0 ? floor_ms : 0);
    };
    int code = 0;
    const std::string report = testing_reports::FailingRun(
        L"timing_test.txt", [&](const std::wstring& base) { return RunTimingSelfTest(base, fns); }, &code);
    EXPECT_EQ(code, 9);
    EXPECT_NE(report.find(WideToUtf8(L"[OK] settle 更大时取较大者\n[!!] 配置写错 999 秒被夹到 30 秒上限\n"
                                     L"[OK] 首次监护立即执行\n")),
              std::string::npos);
    EXPECT_NE(report.find(WideToUtf8(L"\n---- 合计 219/220 ----\n")), std::string::npos);
    EXPECT_EQ(report.find("[!!]"), report.rfind("[!!]"));
}

TEST(MakeChatBubble, GivesTheTextAndSideWithoutBoxOrLines) {
    const ChatBlock b = MakeChatBubble(1, L"亲，在的哦");
    EXPECT_EQ(b.text, L"亲，在的哦");
    EXPECT_EQ(b.side, 1);
    EXPECT_EQ(b.x + b.y + b.w + b.h, 0);
    EXPECT_TRUE(b.lines.empty());
}

}  // namespace
}  // namespace lmj
