#include "shell/assistant_switches.h"

#include "selftest/guard_selftest.h"
#include "selftest/llm_selftest.h"
#include "selftest/ocr_selftests.h"
#include "selftest/openapi_selftest.h"
#include "selftest/relogin_selftest.h"
#include "selftest/service_prompt_selftest.h"
#include "selftest/timing_selftest.h"
#include "selftest/yorin_reconnect_selftest.h"
#include "selftest/yorin_selftest.h"
#include "shell/reply_ui_probe.h"

namespace lmj {

namespace {

// The runners the entry calls take no arguments (they write beside the executable).
StartSwitch Runner(const wchar_t* name, StartRunner run, const wchar_t* closing_log = nullptr) {
    StartSwitch row;
    row.name = name;
    row.kind = StartKind::kRunner;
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

// The reply settings window with its probe: run before any runner, always ends with 0.
StartSwitch ReplyUiTest() {
    StartSwitch row = Mode(L"--reply-ui-test", StartKind::kReplyUiTest);
    row.run = RunReplyUiTest;
    return row;
}

}  // namespace

const std::vector<StartSwitch>& AssistantSwitches() {
    static const std::vector<StartSwitch> table = {
        ReplyUiTest(),
        Runner(L"--llm-selftest", static_cast<StartRunner>(RunLlmSelfTest),
               L"LLM 自检结束 rc=%d，详见 logs\\llm_test.txt"),
        Runner(L"--openapi-selftest", static_cast<StartRunner>(RunOpenApiSelfTest)),
        Runner(L"--yorin-selftest", static_cast<StartRunner>(RunYorinSelfTest),
               L"耀林云自检结束 rc=%d，详见 logs\\yorin_test.txt"),
        Runner(L"--guard-selftest", static_cast<StartRunner>(RunGuardSelfTest)),
        Runner(L"--timing-selftest", static_cast<StartRunner>(RunTimingSelfTest)),
        Runner(L"--ocr-fix-selftest", static_cast<StartRunner>(RunOcrFixSelfTest)),
        Runner(L"--ocr-garble-selftest", static_cast<StartRunner>(RunOcrGarbleSelfTest)),
        Runner(L"--yorin-reconnect-selftest", static_cast<StartRunner>(RunYorinReconnectSelfTest)),
        Runner(L"--relogin-selftest", static_cast<StartRunner>(RunReloginSelfTest)),
        Runner(L"--service-prompt-selftest", static_cast<StartRunner>(RunServicePromptSelfTest)),
        Mode(L"--main-ui-test", StartKind::kMainUiTest),
        Mode(L"--window-test", StartKind::kWindowTest),
    };
    return table;
}

}  // namespace lmj
