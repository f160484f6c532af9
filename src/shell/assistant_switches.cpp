#include "shell/assistant_switches.h"

#include "selftest/guard_selftest.h"
#include "selftest/ocr_selftests.h"
#include "selftest/openapi_selftest.h"
#include "selftest/relogin_selftest.h"
#include "selftest/reply_selftest.h"
#include "selftest/send_selftest.h"
#include "selftest/service_prompt_selftest.h"
#include "selftest/timing_selftest.h"
#include "selftest/update_apply_drill.h"
#include "selftest/update_check_report.h"
#include "selftest/update_selftest.h"
#include "selftest/yorin_agent_selftest.h"
#include "selftest/yorin_reconnect_selftest.h"
#include "update/update_apply.h"

namespace lmj {

namespace {

int RunUpdateHelper(const std::wstring& file, const std::wstring& token) { return ApplyUpdate(file, token); }

// The runners the entry calls take no arguments (they write beside the executable).
StartSwitch Runner(const wchar_t* name, StartRunner run, const wchar_t* closing_log = nullptr,
                   StartKind kind = StartKind::kRunner) {
    StartSwitch row;
    row.name = name;
    row.kind = kind;
    row.run = run;
    row.closing_log = closing_log;
    return row;
}

StartSwitch Mode(const wchar_t* name, StartKind kind) {
    StartSwitch row;
    row.name = name;
    row.kind = kind;
    return row;
}

StartSwitch Helper(const wchar_t* name, StartHelper helper) {
    StartSwitch row = Mode(name, StartKind::kApplyUpdate);
    row.helper = helper;
    return row;
}

}  // namespace

const std::vector<StartSwitch>& AssistantSwitches() {
    // One row per switch, in dispatch order; a runner that joins the build adds its row here.
    static const std::vector<StartSwitch> table = {
        Helper(L"--apply-update", RunUpdateHelper),
        Runner(L"--openapi-selftest", static_cast<StartRunner>(RunOpenApiSelfTest)),
        Runner(L"--yorin-agent-selftest", static_cast<StartRunner>(RunYorinAgentSelfTest),
               L"耀林云坐席回传自检结束 rc=%d，详见 logs\\yorin_agent_test.txt"),
        Runner(L"--reply-selftest", static_cast<StartRunner>(RunReplySelfTest),
               L"回复链路自检结束 rc=%d，详见 logs\\reply_test.txt"),
        Runner(L"--guard-selftest", static_cast<StartRunner>(RunGuardSelfTest)),
        Runner(L"--timing-selftest", static_cast<StartRunner>(RunTimingSelfTest)),
        Runner(L"--ocr-fix-selftest", static_cast<StartRunner>(RunOcrFixSelfTest)),
        Runner(L"--ocr-garble-selftest", static_cast<StartRunner>(RunOcrGarbleSelfTest)),
        Runner(L"--yorin-reconnect-selftest", static_cast<StartRunner>(RunYorinReconnectSelfTest)),
        Runner(L"--relogin-selftest", static_cast<StartRunner>(RunReloginSelfTest)),
        Runner(L"--service-prompt-selftest", static_cast<StartRunner>(RunServicePromptSelfTest)),
        Runner(L"--update-selftest", static_cast<StartRunner>(RunUpdateSelfTest)),
        Runner(L"--update-apply-selftest", static_cast<StartRunner>(RunUpdateApplySelfTest)),
        Runner(L"--update-check", static_cast<StartRunner>(RunUpdateCheck)),
        Runner(L"--send-selftest", static_cast<StartRunner>(RunSendSelfTest),
               L"发送实测结束 rc=%d，详见 logs\\send_test.txt", StartKind::kRunnerAfterElevation),
        Mode(L"--main-ui-test", StartKind::kMainUiTest),
        Mode(L"--window-test", StartKind::kWindowTest),
    };
    return table;
}

}  // namespace lmj
