#include "selftest/service_prompt_selftest.h"

#include <gtest/gtest.h>

#include <string>

#include "report_files.h"

namespace lmj {
namespace {

TEST(ServicePromptSelfTest, AllCasesPassAndTheReportMatchesTheGolden) {
    testing_reports::ExpectGoldenRun(
        L"service_prompt_test.txt", [](const std::wstring& base) { return RunServicePromptSelfTest(base); },
        L"服务态度提醒自检结束 16/16，详见 logs\\service_prompt_test.txt");
}

TEST(ServicePromptSelfTest, AWrongButtonFailsTheCentreAndTextCases) {
    ServicePromptFunctions fns;
    // Picks the other button of the same row.
    fns.find_edit_button = [](const std::vector<OcrLine>& lines, int* x, int* y, std::wstring* text) {
        for (const OcrLine& l : lines) {
            if (l.text != L"继续发送") continue;
            *x = l.x + l.w / 2;
            *y = l.y + l.h / 2;
            *text = l.text;
            return true;
        }
        return false;
    };
    int code = 0;
    const std::string report = testing_reports::FailingRun(
        L"service_prompt_test.txt", [&](const std::wstring& base) { return RunServicePromptSelfTest(base, fns); },
        &code);
    EXPECT_EQ(code, 9);
    EXPECT_NE(report.find(WideToUtf8(L"[OK] 定位到「去修改」按钮\n[!!] 按钮中心 x 正确\n[OK] 按钮中心 y 正确\n"
                                     L"[!!] 按钮文字回传正确\n[!!] 没有按钮时返回 false\n"
                                     L"---- 合计 13/16 ----\n")),
              std::string::npos);
}

}  // namespace
}  // namespace lmj
