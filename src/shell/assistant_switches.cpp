/*
 * Maps each command-line switch to what the program does for it. Small builders fill one
 * StartSwitch apiece, setting just the fields their kind uses, and AssistantSwitches collects the
 * rows in a table built on first use. The kind decides where RunAssistant handles a row: the
 * update helper, the reply window test and the plain runners come before the elevation step, the
 * kRunnerAfterElevation rows after it, and the rows without a function go on to the main window.
 */
#include "shell/assistant_switches.h"

#include "selftest/awake_selftest.h"
#include "selftest/capture_selftest.h"
#include "selftest/guard_selftest.h"
#include "selftest/llm_selftest.h"
#include "selftest/ocr_selftests.h"
#include "selftest/ocr_service_selftest.h"
#include "selftest/openapi_selftest.h"
#include "selftest/probe_selftest.h"
#include "selftest/relogin_now.h"
#include "selftest/relogin_selftest.h"
#include "selftest/reply_selftest.h"
#include "selftest/send_selftest.h"
#include "selftest/service_prompt_selftest.h"
#include "selftest/timing_selftest.h"
#include "selftest/update_apply_drill.h"
#include "selftest/update_check_report.h"
#include "selftest/update_selftest.h"
#include "selftest/workbench_dumps.h"
#include "selftest/yorin_agent_selftest.h"
#include "selftest/yorin_reconnect_selftest.h"
#include "selftest/yorin_selftest.h"
#include "shell/reply_ui_probe.h"
#include "update/update_apply.h"

namespace lmj {

namespace {

// Gives ApplyUpdate the two-argument form a helper row stores. Its result becomes the exit code of
// the process.
int RunUpdateHelper(const std::wstring& file, const std::wstring& token) { return ApplyUpdate(file, token); }

// The runners the entry calls take no arguments (they write beside the executable).
StartSwitch Runner(const wchar_t* name, StartRunner run, const wchar_t* closing_log = nullptr,
                   StartKind kind = StartKind::kRunner) {
    // A closing_log text must hold one %d, because RunRunner formats it with the integer result;
    // null means no closing line. The default kind runs before the elevation step, so a runner
    // that needs elevated rights has to pass kRunnerAfterElevation.
    StartSwitch row;
    row.name = name;
    row.kind = kind;
    row.run = run;
    row.closing_log = closing_log;
    return row;
}

// A runner whose result is not the exit code: the process ends with 0.
StartSwitch RunnerEndingWithZero(const wchar_t* name, StartRunner run) {
    StartSwitch row = Runner(name, run);
    row.exit_zero = true;
    return row;
}

// The row carries neither a runner nor a helper. Helper and ReplyUiTest start from it and add the
// one function their kind needs.
StartSwitch Mode(const wchar_t* name, StartKind kind) {
    StartSwitch row;
    row.name = name;
    row.kind = kind;
    return row;
}

// This kind needs its helper: RunAssistant returns 1 for a row where it is null.
StartSwitch Helper(const wchar_t* name, StartHelper helper) {
    StartSwitch row = Mode(name, StartKind::kApplyUpdate);
    row.helper = helper;
    return row;
}

// The reply settings window with its probe: run before any runner, always ends with 0.
StartSwitch ReplyUiTest() {
    // Built from Mode and not from Runner, because its own kind makes RunAssistant handle it ahead
    // of the runners and drop the result.
    StartSwitch row = Mode(L"--reply-ui-test", StartKind::kReplyUiTest);
    row.run = RunReplyUiTest;
    return row;
}

}  // namespace

// The table is initialised once, on the first call, and is const from then on, so the returned
// reference stays valid for the whole run. AssistantEntryHooks copies it into its hooks. The casts
// select the overload that matches StartRunner where a runner's name has several.
const std::vector<StartSwitch>& AssistantSwitches() {
    // One row per switch, in dispatch order; a runner that joins the build adds its row here.
    static const std::vector<StartSwitch> table = {
        Helper(L"--apply-update", RunUpdateHelper),
        ReplyUiTest(),
        Runner(L"--ocr-selftest", static_cast<StartRunner>(RunOcrSelfTest),
               L"OCR 自检结束 rc=%d，详见 logs\\ocr_test.txt"),
        Runner(L"--llm-selftest", static_cast<StartRunner>(RunLlmSelfTest),
               L"LLM 自检结束 rc=%d，详见 logs\\llm_test.txt"),
        Runner(L"--openapi-selftest", static_cast<StartRunner>(RunOpenApiSelfTest)),
        Runner(L"--yorin-selftest", static_cast<StartRunner>(RunYorinSelfTest),
               L"耀林云自检结束 rc=%d，详见 logs\\yorin_test.txt"),
        Runner(L"--yorin-agent-selftest", static_cast<StartRunner>(RunYorinAgentSelfTest),
               L"耀林云坐席回传自检结束 rc=%d，详见 logs\\yorin_agent_test.txt"),
        Runner(L"--reply-selftest", static_cast<StartRunner>(RunReplySelfTest),
               L"回复链路自检结束 rc=%d，详见 logs\\reply_test.txt"),
        RunnerEndingWithZero(L"--probe-selftest", static_cast<StartRunner>(RunProbeSelfTest)),
        Runner(L"--capture-selftest", static_cast<StartRunner>(RunCaptureSelfTest)),
        Runner(L"--chat-dump", static_cast<StartRunner>(RunChatDump)),
        Runner(L"--identity-dump", static_cast<StartRunner>(RunIdentityDump)),
        Runner(L"--awake-selftest", static_cast<StartRunner>(RunAwakeSelfTest)),
        Runner(L"--guard-selftest", static_cast<StartRunner>(RunGuardSelfTest)),
        Runner(L"--timing-selftest", static_cast<StartRunner>(RunTimingSelfTest)),
        Runner(L"--ocr-fix-selftest", static_cast<StartRunner>(RunOcrFixSelfTest)),
        Runner(L"--ocr-garble-selftest", static_cast<StartRunner>(RunOcrGarbleSelfTest)),
        Runner(L"--pending-dump", static_cast<StartRunner>(RunPendingDump)),
        Runner(L"--yorin-reconnect-selftest", static_cast<StartRunner>(RunYorinReconnectSelfTest)),
        Runner(L"--relogin-selftest", static_cast<StartRunner>(RunReloginSelfTest)),
        Runner(L"--relogin-dump", static_cast<StartRunner>(RunReloginDump)),
        Runner(L"--service-prompt-selftest", static_cast<StartRunner>(RunServicePromptSelfTest)),
        Runner(L"--service-prompt-dump", static_cast<StartRunner>(RunServicePromptDump)),
        Runner(L"--update-selftest", static_cast<StartRunner>(RunUpdateSelfTest)),
        Runner(L"--update-apply-selftest", static_cast<StartRunner>(RunUpdateApplySelfTest)),
        Runner(L"--update-check", static_cast<StartRunner>(RunUpdateCheck)),
        Runner(L"--send-selftest", static_cast<StartRunner>(RunSendSelfTest),
               L"发送实测结束 rc=%d，详见 logs\\send_test.txt", StartKind::kRunnerAfterElevation),
        Runner(L"--relogin-now", static_cast<StartRunner>(RunReloginNow), nullptr, StartKind::kRunnerAfterElevation),
        Mode(L"--main-ui-test", StartKind::kMainUiTest),
        Mode(L"--window-test", StartKind::kWindowTest),
    };
    return table;
}

}  // namespace lmj
