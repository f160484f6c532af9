/*
 * Asks a temporary engine about elevation, input injection, the workbench window and the
 * notification region, and writes the answers down as text. It is a diagnosis without pass or
 * fail, so a negative answer changes the report and not the exit code.
 */
#include "selftest/probe_selftest.h"

#include "core/log.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"
#include "workbench/input_helpers.h"
#include "workbench/privilege.h"

namespace lmj {

int RunProbeSelfTest() { return RunProbeSelfTest(GetExeDir(), EngineOptions()); }

int RunProbeSelfTest(const std::wstring& base_dir, const EngineOptions& options) {
    std::wstring report;
    {
        // The block ends the engine's life before the file is written; report is declared outside
        // so that it survives.
        Engine engine(options);
        report += std::wstring(L"本程序管理员=") + (IsProcessElevated() ? L"是" : L"否") + L"\n";
        report += std::wstring(L"输入注入=") + (engine.ProbeSyntheticInput() ? L"可用" : L"被拦截") + L"\n";
        report += L"权限=" + engine.DescribeWorkbench() + L"\n";
        report += std::wstring(L"工作台窗口=") + (engine.FindWorkbench() ? L"已找到" : L"未找到") + L"\n";
        report += L"回复来源=耀林云智能客服（云端知识库）\n";
        report += L"---- 弹窗捕获 ----\n" + engine.ProbeNotifyRegion() + L"\n";
    }
    WriteSelfTestReport(base_dir, L"probe_test.txt", report);
    LogInfo(L"弹窗捕获自检完成，详见 logs\\probe_test.txt");
    return 0;
}

}  // namespace lmj
