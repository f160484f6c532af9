/*
 * Pins the exact text that SelfTestReport builds, its counters and exit code, and how
 * WriteSelfTestReport stores the result. Checks append to text while total and passed are counted
 * alongside, and the summary and the exit code are worked out from those two numbers. The golden
 * reports of the self-tests are compared byte for byte, so a changed blank or mark here breaks
 * them as well.
 */
#include "selftest/selftest_report.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_util.h"

namespace lmj {
namespace {

TEST(SelfTestReport, CheckWritesOneLinePerCaseAndCounts) {
    SelfTestReport r;
    EXPECT_TRUE(r.Check(L"甲", true));
    EXPECT_FALSE(r.Check(L"乙", false));
    // A case without a name still counts and leaves the blank after its mark.
    r.Check(L"", true);
    EXPECT_EQ(r.text, L"[OK] 甲\n[!!] 乙\n[OK] \n");
    EXPECT_EQ(r.total, 3);
    EXPECT_EQ(r.passed, 2);
    EXPECT_FALSE(r.AllPassed());
    // Two of three passed, so the failure code handed in is returned.
    EXPECT_EQ(r.ExitCode(kSelfTestFailed), 9);
}

TEST(SelfTestReport, CheckDetailPutsTheDetailOnTheCaseLine) {
    SelfTestReport r;
    // An empty detail adds nothing, not even the two blanks that set a detail off from the name.
    r.CheckDetail(L"签名", true, L"");
    r.CheckDetail(L"签名", false, L"err=5");
    EXPECT_EQ(r.text, L"[OK] 签名\n[!!] 签名  err=5\n");
}

TEST(SelfTestReport, CheckEqualAlwaysWritesBothDetailLines) {
    SelfTestReport r;
    EXPECT_TRUE(r.CheckEqual(L"同", L"你好", L"你好"));
    // The expected text has a trailing blank, which must count as a difference.
    EXPECT_FALSE(r.CheckEqual(L"异", L"你好", L"你好 "));
    EXPECT_EQ(r.text,
              L"[OK] 同\n     得到=你好\n     期望=你好\n"
              L"[!!] 异\n     得到=你好\n     期望=你好 \n");
    EXPECT_EQ(r.passed, 1);
    EXPECT_EQ(r.total, 2);
}

TEST(SelfTestReport, CheckBoolWritesGotAndExpected) {
    SelfTestReport r;
    EXPECT_FALSE(r.CheckBool(L"乱码", false, true));
    EXPECT_TRUE(r.CheckBool(L"正常", false, false));
    EXPECT_EQ(r.text, L"[!!] 乱码\n     得到=false  期望=true\n[OK] 正常\n     得到=false  期望=false\n");
}

TEST(SelfTestReport, CheckIndentedAndSeparateCounters) {
    SelfTestReport r;
    r.CheckIndented(L"重连", true);
    r.CheckIndented(L"重连", false);
    // "[OK]" is followed by three blanks and "[FAIL]" by one, so the case names start in the same
    // column.
    EXPECT_EQ(r.text, L"  [OK]   重连\n  [FAIL] 重连\n");

    // The static form appends to the caller's own text and counters, for code that keeps its
    // totals outside a report object.
    std::wstring text;
    int total = 0, passed = 0;
    EXPECT_FALSE(SelfTestReport::Check(L"版本", false, text, total, passed));
    EXPECT_TRUE(SelfTestReport::Check(L"版本", true, text, total, passed));
    EXPECT_EQ(text, L"[!!] 版本\n[OK] 版本\n");
    EXPECT_EQ(total, 2);
    EXPECT_EQ(passed, 1);
}

TEST(SelfTestReport, SummaryPrintsPassedThenTotal) {
    SelfTestReport r;
    r.Check(L"a", true);
    r.Check(L"b", false);
    r.AppendSummary(L"---- 合计 %d/%d ----\n");
    // A summary is not a case: after the first one the second still prints 1/2. Line breaks come
    // from the format string alone.
    r.AppendSummary(L"\n结论：%d/%d\n");
    EXPECT_EQ(r.text, L"[OK] a\n[!!] b\n---- 合计 1/2 ----\n\n结论：1/2\n");
    SelfTestReport empty;
    // With no cases nothing has failed, so the result is 0 and the 7 goes unused.
    EXPECT_EQ(empty.ExitCode(7), 0);
}

TEST(WriteSelfTestReport, WritesUtf8WithoutBomAndReplacesTheFile) {
    const std::wstring base = PathJoin(LMJ_BUILD_DIR_W, L"selftest_report_out");
    EnsureDirectory(base);
    const std::wstring path = PathJoin(base, L"logs\\frame_test.txt");
    // Only the base folder is made above; the logs folder is left to WriteSelfTestReport.
    ASSERT_TRUE(WriteSelfTestReport(base, L"frame_test.txt", L"第一次很长的报告\n"));
    // Shorter than the first text, so remains of the old report would show up if the file were
    // overwritten in place without being cut.
    ASSERT_TRUE(WriteSelfTestReport(base, L"frame_test.txt", L"中\n"));
    // The three bytes are the UTF-8 form of the one character, and the line break stays a single
    // byte.
    EXPECT_EQ(ReadFileBytes(path), "\xE4\xB8\xAD\n");
}

}  // namespace
}  // namespace lmj
