/*
 * Runs the OCR typo-correction and garbled-text self-tests twice each. The first run uses the
 * built-in text functions and must match the golden report; the second swaps one function through
 * OcrTextFunctions. The swapped runs show that a broken rule reaches the case lines, the total and
 * exit code 9, so a pass means something.
 */
#include "selftest/ocr_selftests.h"

#include <gtest/gtest.h>

#include <string>

#include "report_files.h"

namespace lmj {
namespace {

using testing_reports::ExpectGoldenRun;
using testing_reports::FailingRun;

bool Holds(const std::string& report, const std::wstring& lines) {
    return report.find(WideToUtf8(lines)) != std::string::npos;
}

TEST(OcrFixSelfTest, AllCasesPassAndTheReportMatchesTheGolden) {
    ExpectGoldenRun(
        L"ocr_fix_test.txt", [](const std::wstring& base) { return RunOcrFixSelfTest(base); },
        L"OCR 错字纠正自检结束 10/10，详见 logs\\ocr_fix_test.txt");
}

TEST(OcrFixSelfTest, AFailingCaseShowsInTheReportAndTheExitCode) {
    OcrTextFunctions fns;
    // Returns the line with a question mark added and ignores the reference text, so nothing is
    // corrected. Three of the ten cases fail on it, which gives 7/10.
    fns.reconcile = [](const std::wstring& line, const std::wstring&) { return line + L"?"; };
    int code = 0;
    const std::string report = FailingRun(
        L"ocr_fix_test.txt", [&](const std::wstring& base) { return RunOcrFixSelfTest(base, fns); }, &code);
    EXPECT_EQ(code, 9);
    EXPECT_TRUE(Holds(report, L"[!!] 提醒原文校正聊天区错字\n     得到=电磁炉可以用吗?\n     期望=电磁炉可以用吗\n"));
    EXPECT_TRUE(Holds(report, L"[OK] 正常句子不被误改\n"));
    EXPECT_TRUE(Holds(report, L"---- 合计 7/10 ----\n"));
}

TEST(OcrGarbleSelfTest, AllCasesPassAndTheReportMatchesTheGolden) {
    ExpectGoldenRun(
        L"ocr_garble_test.txt", [](const std::wstring& base) { return RunOcrGarbleSelfTest(base); },
        L"OCR 乱码自检结束 29/29，详见 logs\\ocr_garble_test.txt");
}

TEST(OcrGarbleSelfTest, APlainScoreOf30FailsTheOrderingCase) {
    OcrTextFunctions fns;
    // With 30 for every text the normal and the garbled sentence tie, and a tie does not satisfy
    // the ordering case. The other 28 cases still pass, so this case alone catches a score that no
    // longer tells texts apart.
    fns.garble_score = [](const std::wstring&) { return 30; };
    int code = 0;
    const std::string report = FailingRun(
        L"ocr_garble_test.txt", [&](const std::wstring& base) { return RunOcrGarbleSelfTest(base, fns); }, &code);
    EXPECT_EQ(code, 9);
    EXPECT_TRUE(Holds(report, L"[!!] 评分单调性\n     正常句=30  乱码句=30\n---- 合计 28/29 ----\n"));
}

}  // namespace
}  // namespace lmj
