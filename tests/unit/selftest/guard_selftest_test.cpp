#include "selftest/guard_selftest.h"

#include <gtest/gtest.h>

#include <string>

#include "report_files.h"

namespace lmj {
namespace {

TEST(GuardSelfTest, AllCasesPassAndTheReportMatchesTheGolden) {
    testing_reports::ExpectGoldenRun(
        L"guard_test.txt", [](const std::wstring& base) { return RunGuardSelfTest(base); },
        L"护栏冷却自检结束 12/12，详见 logs\\guard_test.txt");
}

// On a machine so slow that 25 s pass between two steps, every case that needs the cooldown
// still running fails, and the run says so.
TEST(GuardSelfTest, ASlowClockFailsTheCooldownCases) {
    double now = 1000;
    GuardClock clock;
    clock.now = [&now] { return now += 25; };
    int code = 0;
    const std::string report = testing_reports::FailingRun(
        L"guard_test.txt", [&](const std::wstring& base) { return RunGuardSelfTest(base, clock); }, &code);
    EXPECT_EQ(code, 9);
    for (const wchar_t* line :
         {L"[!!] 同一会话冷却期内被拦\n", L"[!!] 同一会话剩余冷却 >0 且不超过 20 秒\n",
          L"[!!] 另一会话发送后也进入冷却\n", L"[!!] 冷却豁免不会影响普通自动回复\n", L"[OK] 熔断关键词仍生效\n"}) {
        EXPECT_NE(report.find(WideToUtf8(line)), std::string::npos) << WideToUtf8(line);
    }
}

}  // namespace
}  // namespace lmj
