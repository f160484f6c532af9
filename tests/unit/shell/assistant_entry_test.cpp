// The start-up's decisions that end before any window: runners and their exit codes, and the
// elevated restart. Wine counts every process as elevated, so the unelevated path is reached
// through the privilege probes.
#include "shell/assistant_entry.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/text_util.h"
#include "shell_test_util.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

// Each test hands RunAssistant or RequestElevation a command line, a table of switches and fake
// run-as hooks, so no real elevation prompt is raised. Results are read from three places: the
// returned value, the recorded run-as calls and the text of native.log. This counter adds a
// fourth: whether a runner ran in this process. It sits outside the fixture because RunnerSeven is
// a free function, so SetUp has to zero it for every test.
int g_runner_calls = 0;
// Returns 7 so that a runner's own result can't be mistaken for the 0 of a start that ended after
// handing over to an elevated copy.
int RunnerSeven() {
    ++g_runner_calls;
    return 7;
}

class AssistantEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs_ = PathJoin(shell_testing::FreshFolder(L"entry"), L"logs");
        SetLogDirectoryForTesting(logs_);
        g_runner_calls = 0;
    }
    void TearDown() override { SetLogDirectoryForTesting(L""); }

    std::string LogText() {
        SetLogDirectoryForTesting(logs_);
        return ReadFileBytes(PathJoin(logs_, L"native.log"));
    }
    bool Logged(const std::wstring& text) { return LogText().find(WideToUtf8(text)) != std::string::npos; }

    // A run-as that records its call and answers as told.
    RunAsFn RecordingRunAs(bool answer) {
        // Records the call before answering, so a refused request is counted too. File and
        // parameters are joined by a bar, as in "a.exe|--elevated", which lets a test pin where
        // the parameters begin. The lambda holds the fixture pointer and must not be called after
        // the test ends.
        return [this, answer](const std::wstring& file, const std::wstring& params) {
            run_as_calls_.push_back(file + L"|" + params);
            return answer;
        };
    }

    static StartSwitch Row(const wchar_t* name, StartKind kind, const wchar_t* closing = nullptr,
                           bool exit_zero = false) {
        StartSwitch row;
        row.name = name;
        row.kind = kind;
        // Every row shares one runner, so the call count shows that a runner ran but not which
        // switch chose it.
        row.run = RunnerSeven;
        row.closing_log = closing;
        row.exit_zero = exit_zero;
        return row;
    }

    std::wstring logs_;
    std::vector<std::wstring> run_as_calls_;
};

TEST_F(AssistantEntryTest, ARunnerRunsWithoutElevationAndGivesTheExitCode) {
    PrivilegeProbes probes;
    // The process has to look unelevated here; otherwise the empty run-as list below would not
    // show that this kind of runner skips the restart.
    probes.elevated = [] { return false; };
    ScopedPrivilegeProbes scoped(probes);
    EntryHooks hooks;
    hooks.switches = {Row(L"--ocr-selftest", StartKind::kRunner, L"OCR 自检结束 rc=%d，详见 logs\\ocr_test.txt"),
                      Row(L"--probe-selftest", StartKind::kRunner, nullptr, true)};
    hooks.run_as = RecordingRunAs(true);

    // The switch is typed in a different case from its table row and must still match. The
    // runner's 7 is both the exit code and the value put in place of %d, giving "rc=7" in the
    // closing log line.
    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--Ocr-SelfTest"}, hooks), 7);
    EXPECT_EQ(g_runner_calls, 1);
    EXPECT_TRUE(run_as_calls_.empty());
    EXPECT_TRUE(Logged(StartBanner()));
    EXPECT_TRUE(Logged(L"OCR 自检结束 rc=7，详见 logs\\ocr_test.txt"));

    // A runner whose result is not the exit code.
    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--probe-selftest"}, hooks), 0);
    // The count rises to 2, so the 0 above comes from exit_zero replacing the runner's 7, not from
    // the runner being skipped.
    EXPECT_EQ(g_runner_calls, 2);
}

TEST_F(AssistantEntryTest, AnUnelevatedStartRestartsElevatedAndEnds) {
    PrivilegeProbes probes;
    probes.elevated = [] { return false; };
    ScopedPrivilegeProbes scoped(probes);
    EntryHooks hooks;
    // The table lists send before relogin while the second start below gives them the other way
    // round, so the expected parameters can tell table order from command-line order.
    hooks.switches = {Row(L"--send-selftest", StartKind::kRunnerAfterElevation),
                      Row(L"--relogin-now", StartKind::kRunnerAfterElevation),
                      Row(L"--window-test", StartKind::kWindowTest)};
    hooks.run_as = RecordingRunAs(true);
    // Reports a finished update on each start, which is why both restarts below end in --updated.
    hooks.read_update_outcome = [](UpdateOutcome* outcome) {
        outcome->ok = true;
        outcome->version = L"1.2.40";
        outcome->from_version = L"1.2.39";
        return true;
    };

    // The window test skips the single-instance check but is not carried into the restart.
    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--window-test"}, hooks), 0);
    ASSERT_EQ(run_as_calls_.size(), 1u);
    // The second alternative accepts any program name, since the running file here is the test's
    // own. The bar directly before --elevated proves that --window-test was not passed on.
    EXPECT_TRUE(EndsWith(run_as_calls_[0], L"LmjCsAssistant.exe|--elevated --updated") ||
                EndsWith(run_as_calls_[0], L".exe|--elevated --updated"))
        << WideToUtf8(run_as_calls_[0]);
    EXPECT_TRUE(Logged(L"检测到刚完成升级：1.2.39 -> 1.2.40"));
    EXPECT_TRUE(Logged(L"已请求管理员权限，本进程退出"));

    // The runners after elevation are carried, in table order, and do not run here.
    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--relogin-now", L"--send-selftest"}, hooks), 0);
    ASSERT_EQ(run_as_calls_.size(), 2u);
    EXPECT_TRUE(EndsWith(run_as_calls_[1], L"|--elevated --send-selftest --relogin-now --updated"))
        << WideToUtf8(run_as_calls_[1]);
    EXPECT_EQ(g_runner_calls, 0);
}

TEST_F(AssistantEntryTest, AFailedUpdateIsLoggedAsAWarningAndNotCarriedAsUpdated) {
    PrivilegeProbes probes;
    probes.elevated = [] { return false; };
    ScopedPrivilegeProbes scoped(probes);
    EntryHooks hooks;
    hooks.run_as = RecordingRunAs(true);
    hooks.read_update_outcome = [](UpdateOutcome* outcome) {
        outcome->ok = false;
        outcome->version = L"1.2.41";
        outcome->from_version = L"1.2.40";
        outcome->error = L"替换主程序失败";
        outcome->rollback = L"restored";
        return true;
    };
    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x"}, hooks), 0);
    ASSERT_EQ(run_as_calls_.size(), 1u);
    // Nothing may follow --elevated: with ok false the outcome is logged, but --updated is left
    // out.
    EXPECT_TRUE(EndsWith(run_as_calls_[0], L"|--elevated")) << WideToUtf8(run_as_calls_[0]);
    EXPECT_TRUE(Logged(L"[warn] 检测到升级没有完成：1.2.40 -> 1.2.41：替换主程序失败"));
}

TEST_F(AssistantEntryTest, ARefusedRestartGoesOnUnelevated) {
    PrivilegeProbes probes;
    probes.elevated = [] { return false; };
    ScopedPrivilegeProbes scoped(probes);
    EntryHooks hooks;
    hooks.switches = {
        Row(L"--send-selftest", StartKind::kRunnerAfterElevation, L"发送实测结束 rc=%d，详见 logs\\send_test.txt")};
    hooks.run_as = RecordingRunAs(false);

    // The refusal does not end the start. One request is recorded, then the runner runs in this
    // process and its 7 is returned.
    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--send-selftest"}, hooks), 7);
    EXPECT_EQ(run_as_calls_.size(), 1u);
    EXPECT_EQ(g_runner_calls, 1);
    EXPECT_TRUE(Logged(L"用户拒绝了管理员提权，将以普通权限运行（可能无法自动发送）"));
    EXPECT_TRUE(Logged(L"发送实测结束 rc=7，详见 logs\\send_test.txt"));
}

// A self-test that needs elevation ends with the elevated copy's result, never with a bare 0:
// a failed send test must not read as passed to whoever started it. A normal start still ends
// at once.
TEST_F(AssistantEntryTest, TheElevatedCopysResultIsTheExitCodeOfARunner) {
    PrivilegeProbes probes;
    probes.elevated = [] { return false; };
    ScopedPrivilegeProbes scoped(probes);
    EntryHooks hooks;
    hooks.switches = {Row(L"--send-selftest", StartKind::kRunnerAfterElevation),
                      Row(L"--relogin-now", StartKind::kRunnerAfterElevation)};
    hooks.run_as = RecordingRunAs(true);
    std::vector<std::wstring> waited;
    int child_code = 5;
    // Captures by reference, so changing child_code between starts changes the elevated copy's
    // result without building a new hook.
    hooks.run_as_and_wait = [&](const std::wstring&, const std::wstring& params, int* code) {
        waited.push_back(params);
        *code = child_code;
        return true;
    };

    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--send-selftest"}, hooks), 5);
    child_code = 3;
    // The codes 5 and 3 differ from each other, from 0 and from RunnerSeven's 7, so each can only
    // have come through the code pointer.
    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--relogin-now"}, hooks), 3);
    EXPECT_EQ(waited, (std::vector<std::wstring>{L"--elevated --send-selftest", L"--elevated --relogin-now"}));
    EXPECT_EQ(g_runner_calls, 0);
    // With the waiting hook in place the plain run-as must stay unused, or a second elevated copy
    // would be started.
    EXPECT_TRUE(run_as_calls_.empty());

    // Refused: the runner runs here, unelevated, and its own result is the exit code.
    hooks.run_as_and_wait = [](const std::wstring&, const std::wstring&, int*) { return false; };
    EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--relogin-now"}, hooks), 7);
    EXPECT_EQ(g_runner_calls, 1);
}

TEST_F(AssistantEntryTest, NoRestartWhenElevatedOrAskedNotTo) {
    EntryHooks hooks;
    hooks.switches = {Row(L"--send-selftest", StartKind::kRunnerAfterElevation)};
    // Answers true on purpose: an unwanted request would end the start with 0 instead of 7 and
    // leave a recorded call.
    hooks.run_as = RecordingRunAs(true);
    {
        // Each case has its own block, so the first set of probes is gone before the second is
        // installed.
        PrivilegeProbes probes;
        probes.elevated = [] { return true; };
        ScopedPrivilegeProbes scoped(probes);
        EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--send-selftest"}, hooks), 7);
    }
    {
        PrivilegeProbes probes;
        probes.elevated = [] { return false; };
        ScopedPrivilegeProbes scoped(probes);
        EXPECT_EQ(RunAssistant(nullptr, SW_SHOWNORMAL, {L"x", L"--send-selftest", L"--noelevate"}, hooks), 7);
    }
    EXPECT_TRUE(run_as_calls_.empty());
    EXPECT_EQ(g_runner_calls, 2);
}

TEST_F(AssistantEntryTest, RequestElevationFollowsThePlan) {
    const std::vector<StartSwitch> table = {Row(L"--main-ui-test", StartKind::kMainUiTest)};
    const RunAsFn run_as = RecordingRunAs(true);
    // Both flags are false here, so it is the plan for --main-ui-test alone that makes elevation
    // unnecessary.
    EXPECT_EQ(RequestElevation(PlanStart({L"x", L"--main-ui-test"}, table), false, false, L"a.exe", run_as),
              ElevationOutcome::kNotNeeded);
    EXPECT_EQ(RequestElevation(PlanStart({L"x"}, table), true, false, L"a.exe", run_as), ElevationOutcome::kNotNeeded);
    EXPECT_TRUE(run_as_calls_.empty());
    EXPECT_EQ(RequestElevation(PlanStart({L"x"}, table), false, false, L"a.exe", run_as), ElevationOutcome::kRequested);
    EXPECT_EQ(run_as_calls_, std::vector<std::wstring>{L"a.exe|--elevated"});
    // An empty run-as is reported as a refusal instead of being called.
    EXPECT_EQ(RequestElevation(PlanStart({L"x"}, table), false, false, L"a.exe", RunAsFn()),
              ElevationOutcome::kRefused);
}

}  // namespace
}  // namespace lmj
