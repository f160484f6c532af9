/*
 * Checks how background update checks and installs start, run and report. A fixture lays out a
 * package, a manifest, a config and a program file in a temporary folder and points the job hooks
 * at them. StartUpdateCheck and StartUpdateInstall pass their work to the start_thread hook, and
 * the answer comes back as a posted window message plus values in the process-wide UpdateState.
 * Where a job thread runs, a test joins it before taking the message, because taking does not
 * wait. The state outlives a test, so it is reset only after the threads have ended.
 */
#include "update/update_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_test_util.h"
#include "core/text_util.h"
#include "update/update_state.h"
#include "update/updater_command.h"
#include "update_test_util.h"

namespace lmj {
namespace {

using testing_update::FlatManifest;
using testing_update::JsonPath;
using testing_update::PackageBytes;
using testing_update::WritePackage;
using testing_util::TempDir;

// A message-only window that receives what the jobs post to it.
class Requester {
public:
    // The system class STATIC needs no registration. Posted messages go to the queue of the thread
    // that created the window, so Take has to run on the test's own thread.
    Requester() { hwnd_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr); }
    ~Requester() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }
    // Takes the message from the queue: once the job threads have ended (or for an answer given
    // at once) it is there, so nothing is waited for.
    bool Take(UINT message, WPARAM* wparam, LPARAM* lparam) {
        MSG msg;
        // Only the asked-for message is removed; others stay queued. On false the outputs keep
        // their old values, which is why callers preset them to something a real answer would
        // replace, such as 9.
        if (!PeekMessageW(&msg, hwnd_, message, message, PM_REMOVE)) return false;
        *wparam = msg.wParam;
        *lparam = msg.lParam;
        return true;
    }

private:
    HWND hwnd_ = nullptr;
};

// The job threads of one test. They may be held (started suspended) so that the test sees the
// state while a job is under way, and they are always run to their end and joined before the
// test goes on or ends: no job outlives its test or writes into the next test's state.
class JobThreads {
public:
    ~JobThreads() { Finish(); }
    // Affects only threads started afterwards, until Finish clears the flag.
    void Hold() { hold_ = true; }
    bool Start(LPTHREAD_START_ROUTINE routine, void* argument) {
        // A suspended thread exists, so the job counts as started, yet none of its code runs
        // before Finish resumes it.
        HANDLE thread = CreateThread(nullptr, 0, routine, argument, hold_ ? CREATE_SUSPENDED : 0, nullptr);
        if (thread == nullptr) return false;
        threads_.push_back(thread);
        return true;
    }
    // Lets held threads run and joins every thread (bounded); true when all have ended.
    bool Finish() {
        bool ended = true;
        for (HANDLE thread : threads_) {
            // Resuming a thread that was never suspended has no effect, so held and free threads
            // need no distinction.
            ResumeThread(thread);
            // The wait stands left of && so that it still happens after an earlier timeout; the
            // other way round, one false would skip the remaining waits.
            ended = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0 && ended;
            CloseHandle(thread);
        }
        // With the list emptied, a further Finish returns true at once. The test, TearDown and the
        // destructor can therefore each call it.
        threads_.clear();
        hold_ = false;
        return ended;
    }

private:
    std::vector<HANDLE> threads_;
    bool hold_ = false;
};

// Takes the place of a failed thread start. It leaves a definite last error, as CreateThread does
// on failure, for a caller that builds its message from it.
bool NoThread(LPTHREAD_START_ROUTINE, void*) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
}

// The process-wide update state as a new process has it.
void ResetUpdateState() {
    UpdateState& state = UpdateState::Instance();
    // One lock covers all the writes, so no reader meets a half-reset state.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.checking = false;
    state.installing = false;
    state.last_result = UpdateCheckResult();
    state.install_ok = false;
    state.install_message.clear();
    state.install_version.clear();
}

class UpdateJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUpdateState();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_NE(requester_.hwnd(), nullptr);
        package_ = dir_.File(L"app.exe");
        info_.version = L"1.2.41";
        info_.url = package_;
        // The returned hash goes into both info_ and the manifest, so the two agree with the file
        // on disk.
        info_.sha256 = WritePackage(package_, PackageBytes(70000));
        // A local manifest may only point into its own folder, hence update.json lies beside
        // app.exe and names it without a path.
        WriteFileBytes(dir_.File(L"update.json"), FlatManifest("1.2.41", "app.exe", info_.sha256));
        WriteFileBytes(dir_.File(L"config.json"),
                       "{\"update\":{\"url\":\"" + JsonPath(dir_.File(L"update.json")) + "\"}}");
        hooks_.config_path = dir_.File(L"config.json");
        hooks_.check_env.state_path = dir_.File(L"state.json");
        hooks_.work_dir = dir_.File(L"work");
        hooks_.launch.exe_path = dir_.File(L"LmjCsAssistant.exe");
        WriteFileBytes(hooks_.launch.exe_path, "program");
        // Reports a launch without starting a process, so an install can succeed with no updater
        // running.
        hooks_.launch.start = [](const std::wstring&, const std::wstring&) { return true; };
        hooks_.start_thread = [this](LPTHREAD_START_ROUTINE routine, void* argument) {
            return threads_.Start(routine, argument);
        };
        SetUpdateJobHooksForTesting(&hooks_);
    }
    // Whatever an assertion cut short: the jobs end before the state is reset for the next test.
    void TearDown() override {
        // Joining comes first because a running job could still use the hooks or write to the
        // state that the next two steps take away.
        EXPECT_TRUE(threads_.Finish());
        SetUpdateJobHooksForTesting(nullptr);
        ResetUpdateState();
    }
    // A test that edits hooks_ passes it in again here, so the edit counts whether the setter
    // keeps the pointer or a copy.
    void Use(const UpdateJobHooks& hooks) { SetUpdateJobHooksForTesting(&hooks); }

    TempDir dir_;
    std::wstring package_;
    UpdateInfo info_;
    UpdateJobHooks hooks_;
    JobThreads threads_;
    Requester requester_;
    // A reference to the shared instance, not a copy, so the tests see what the jobs write.
    UpdateState& state_ = UpdateState::Instance();
};

TEST_F(UpdateJobsTest, ACheckStoresItsResultAndReportsToItsRequester) {
    threads_.Hold();
    ASSERT_TRUE(StartUpdateCheck(requester_.hwnd(), true));
    // The held thread has not run yet, so the busy mark must come from StartUpdateCheck itself.
    EXPECT_TRUE(state_.IsBusy());  // from the start until the result is stored
    WPARAM wparam = 9;
    LPARAM lparam = 9;
    EXPECT_FALSE(requester_.Take(kWmUpdateCheckDone, &wparam, &lparam));
    ASSERT_TRUE(threads_.Finish());
    ASSERT_TRUE(requester_.Take(kWmUpdateCheckDone, &wparam, &lparam));
    EXPECT_EQ(wparam, 1u);
    // An lparam of 0 means the result is in the shared state, where CheckDoneResult then finds it.
    EXPECT_EQ(lparam, 0);
    EXPECT_FALSE(state_.IsBusy());
    const UpdateCheckResult r = CheckDoneResult(lparam);
    EXPECT_EQ(r.type, kUpdateAvailable) << r.message;
    EXPECT_EQ(r.info.version, L"1.2.41");
    EXPECT_TRUE(FileExists(dir_.File(L"state.json")));  // checks from the windows record
}

TEST_F(UpdateJobsTest, ABusyAnswerLeavesTheLastResultAlone) {
    {
        // The block ends before the start call, because std::mutex must not be locked twice by one
        // thread. The same pattern recurs in the tests below.
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.last_result.type = kUpdateAvailable;
        state_.last_result.message = L"earlier";
        // A running install turns away a check too, not just another install.
        state_.installing = true;
    }
    EXPECT_FALSE(StartUpdateCheck(requester_.hwnd(), false));
    WPARAM wparam = 9;
    LPARAM lparam = 0;
    // A refusal is posted before the start call returns, so no join is needed.
    ASSERT_TRUE(requester_.Take(kWmUpdateCheckDone, &wparam, &lparam));
    EXPECT_EQ(wparam, 0u);
    EXPECT_EQ(lparam, kUpdateBusyAnswer);
    // The busy result is made from lparam alone, which lets the stored "earlier" result survive.
    const UpdateCheckResult busy = CheckDoneResult(lparam);
    EXPECT_EQ(busy.type, kUpdateFailed);
    EXPECT_EQ(busy.message, L"上一次检查还没结束，请稍候再试");
    EXPECT_EQ(busy.source, L"");
    EXPECT_EQ(state_.LastResult().message, L"earlier");
    std::lock_guard<std::mutex> lock(state_.mutex);
    // A refused check must not leave its own flag behind, or the state would stay busy after the
    // install ended.
    EXPECT_FALSE(state_.checking);
}

TEST_F(UpdateJobsTest, ACheckWhoseThreadCannotStartEndsAndSaysSo) {
    hooks_.start_thread = NoThread;
    Use(hooks_);
    EXPECT_FALSE(StartUpdateCheck(requester_.hwnd(), true));
    // The busy mark has to be taken back when no thread starts, since no job will ever clear it.
    EXPECT_FALSE(state_.IsBusy());
    WPARAM wparam = 0;
    LPARAM lparam = 9;
    ASSERT_TRUE(requester_.Take(kWmUpdateCheckDone, &wparam, &lparam));
    // Unlike the busy refusal, this failure is stored as the last result, so lparam is 0.
    EXPECT_EQ(lparam, 0);
    const UpdateCheckResult r = CheckDoneResult(lparam);
    EXPECT_EQ(r.type, kUpdateFailed);
    // Position 0 pins the prefix only; the reason after the colon is left open.
    EXPECT_EQ(r.message.find(L"无法启动检查线程："), 0u) << r.message;
}

TEST_F(UpdateJobsTest, AnInstallLaunchesTheVersionItWasGiven) {
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.last_result.info.version = L"9.9.9";  // a later check must not change what is installed
    }
    std::wstring launched;
    hooks_.launch.start = [&launched](const std::wstring& line, const std::wstring&) {
        // Written on the job thread and read here only after Finish has joined it, so no lock is
        // needed.
        launched = line;
        return true;
    };
    Use(hooks_);
    threads_.Hold();
    ASSERT_TRUE(StartUpdateInstall(requester_.hwnd(), info_));
    EXPECT_TRUE(state_.IsBusy());
    // The version is already recorded while the thread is held, so it comes from the start call.
    EXPECT_EQ(state_.LastInstall().version, L"1.2.41");
    ASSERT_TRUE(threads_.Finish());
    WPARAM wparam = 0;
    LPARAM lparam = 9;
    ASSERT_TRUE(requester_.Take(kWmUpdateInstallDone, &wparam, &lparam));
    EXPECT_EQ(wparam, 1u);
    EXPECT_EQ(lparam, 0);
    const auto outcome = state_.LastInstall();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, L"");
    EXPECT_EQ(outcome.version, L"1.2.41");
    EXPECT_FALSE(state_.IsBusy());
    EXPECT_NE(launched.find(L"--apply-update"), std::wstring::npos);
    UpdaterCommand c;
    // The job runs in this process, so the id in the file name is our own: process 1234 would
    // write work\cmd_1234.json.
    ASSERT_TRUE(ParseUpdaterCommand(
        ReadFileBytes(dir_.File(L"work\\cmd_" + std::to_wstring(GetCurrentProcessId()) + L".json")), &c));
    EXPECT_EQ(c.version, L"1.2.41");
    EXPECT_EQ(c.pending, dir_.File(L"work\\pending.exe"));
}

TEST_F(UpdateJobsTest, AFailedDownloadLeavesNoUpdaterBehind) {
    // Right length and valid digits, so the install fails on comparing the hash with the package
    // and not on its format.
    info_.sha256 = std::string(64, '0');
    ASSERT_TRUE(StartUpdateInstall(requester_.hwnd(), info_));
    ASSERT_TRUE(threads_.Finish());
    WPARAM wparam = 9;
    LPARAM lparam = 9;
    ASSERT_TRUE(requester_.Take(kWmUpdateInstallDone, &wparam, &lparam));
    EXPECT_EQ(wparam, 0u);
    const auto outcome = state_.LastInstall();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, L"SHA-256 校验不通过，文件已删除，绝不替换本地程序。");
    EXPECT_FALSE(FileExists(dir_.File(L"work\\LmjCsUpdater_" + std::to_wstring(GetCurrentProcessId()) + L".exe")));
}

TEST_F(UpdateJobsTest, ASecondInstallIsTurnedAwayAndTheFirstKeepsItsState) {
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.installing = true;
        state_.install_version = L"1.2.41";
        state_.install_message = L"";
    }
    UpdateInfo other = info_;
    // A different version, so that overwriting the first install's record would show.
    other.version = L"2.0.0";
    EXPECT_FALSE(StartUpdateInstall(requester_.hwnd(), other));
    WPARAM wparam = 9;
    LPARAM lparam = 0;
    ASSERT_TRUE(requester_.Take(kWmUpdateInstallDone, &wparam, &lparam));
    EXPECT_EQ(wparam, 0u);
    EXPECT_EQ(lparam, kUpdateBusyAnswer);
    EXPECT_EQ(state_.LastInstall().version, L"1.2.41");
    std::lock_guard<std::mutex> lock(state_.mutex);
    // The refused call must not clear a flag that belongs to the first install.
    EXPECT_TRUE(state_.installing);
}

TEST_F(UpdateJobsTest, AnInstallWhoseThreadCannotStartEndsAndSaysSo) {
    hooks_.start_thread = NoThread;
    Use(hooks_);
    EXPECT_FALSE(StartUpdateInstall(requester_.hwnd(), info_));
    EXPECT_FALSE(state_.IsBusy());
    WPARAM wparam = 9;
    LPARAM lparam = 9;
    ASSERT_TRUE(requester_.Take(kWmUpdateInstallDone, &wparam, &lparam));
    EXPECT_EQ(wparam, 0u);
    // Not the busy answer: the reason is read from the stored install outcome.
    EXPECT_EQ(lparam, 0);
    EXPECT_EQ(state_.LastInstall().message.find(L"无法启动升级线程："), 0u);
}

}  // namespace
}  // namespace lmj
