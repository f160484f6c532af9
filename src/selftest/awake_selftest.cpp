/*
 * Checks that the setting can be switched and that both ways of holding the display awake can be
 * set and cleared. Each "on" step is followed by its "off" step, and the off steps run even when
 * the on steps failed, so the order of the checks is also the clean-up.
 */
#include "selftest/awake_selftest.h"

#include <windows.h>

#include "core/config.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"
#include "workbench/power_request.h"

namespace lmj {
namespace {

uint32_t SystemExecutionState(uint32_t flags) {
    return static_cast<uint32_t>(SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags)));
}

bool SystemPowerRequest(bool on, std::wstring* error) { return PowerRequest::Set(on, error); }

}  // namespace

int RunAwakeSelfTest() { return RunAwakeSelfTest(GetExeDir()); }

int RunAwakeSelfTest(const std::wstring& base_dir, const AwakeFunctions& given) {
    // Each null function is replaced on its own, so a test can swap one and keep the system's
    // other.
    auto execution_state = given.execution_state ? given.execution_state : SystemExecutionState;
    auto power_request = given.power_request ? given.power_request : SystemPowerRequest;

    SelfTestReport report;
    report.text = L"==== 防息屏（电源请求）自检 ====\n";
    // Built-in defaults only: the user's config.json is neither read nor written.
    Config config;
    report.Check(L"默认开启防息屏", config.GetBool("system.prevent_sleep", true));
    config.Set("system.prevent_sleep", JsonValue(false));
    // The fallback passed here is true, so a false result can only come from the stored value.
    report.Check(L"关闭后读回 false", !config.GetBool("system.prevent_sleep", true));
    config.Set("system.prevent_sleep", JsonValue(true));
    report.Check(L"重新开启读回 true", config.GetBool("system.prevent_sleep", true));

    // SetThreadExecutionState returns the previous state, or 0 on failure, so any non-zero value
    // is a success. ES_CONTINUOUS makes the flags last until the next such call on the same
    // thread, and passing it alone below clears them.
    report.Check(L"SetThreadExecutionState 置位成功",
                 execution_state(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0);
    report.Check(L"电源请求可清除（进程退出不留残留）", execution_state(ES_CONTINUOUS) != 0);

    std::wstring error;
    if (!report.Check(L"PowerCreateRequest 内核电源请求可置位", power_request(true, &error))) {
        report.text += L"  失败原因：" + error + L"\n";
    }
    // Asks again while the request may already be on, so it has to come before the release.
    report.Check(L"内核电源请求可重复重申", power_request(true, &error));
    report.Check(L"内核电源请求可释放", power_request(false, &error));

    report.AppendSummary(L"---- 合计 %d/%d ----\n");
    return FinishSelfTest(report, base_dir, L"awake_test.txt", L"防息屏自检结束 %d/%d，详见 logs\\awake_test.txt");
}

}  // namespace lmj
