/*
 * Runs update checks and installs on detached threads and reports back to the window that asked. A
 * start function claims a busy flag in UpdateState under its mutex, then hands a heap-allocated
 * job to a thread; the thread does the slow work, stores the outcome and clears the flag under the
 * same mutex, and posts the done message last. The message holds no result, so the window reads it
 * from UpdateState, for a check through CheckDoneResult. A check is refused while a check or an
 * install runs, an install only while another install runs.
 */
#include "update/update_jobs.h"

#include <memory>
#include <mutex>

#include "update/package_download.h"
#include "update/update_fetch.h"
#include "update/update_files.h"
#include "update/update_state.h"

namespace lmj {
namespace {

std::mutex g_hooks_mutex;
std::unique_ptr<UpdateJobHooks> g_hooks;

// Returns a copy made under the lock, so the caller can go on using it while
// SetUpdateJobHooksForTesting swaps g_hooks.
UpdateJobHooks CurrentHooks() {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    return g_hooks ? *g_hooks : UpdateJobHooks();
}

// True means the routine now owns the argument and will free it; on false it still belongs to the
// caller.
bool StartDetachedThread(const UpdateJobHooks& hooks, LPTHREAD_START_ROUTINE routine, void* argument) {
    if (hooks.start_thread) return hooks.start_thread(routine, argument);
    HANDLE thread = CreateThread(nullptr, 0, routine, argument, 0, nullptr);
    if (thread == nullptr) return false;
    // Closing the handle does not stop the thread; it only gives up a reference nobody waits on.
    CloseHandle(thread);
    return true;
}

UpdateSettings LoadSettings(const UpdateJobHooks& hooks) {
    return hooks.config_path.empty() ? UpdateSettings::Load() : UpdateSettings::Load(hooks.config_path);
}

// The job's copy of the hooks in force when it was started.
struct CheckJobWithHooks : CheckJob {
    UpdateJobHooks hooks;
};
// The thread entry casts its void* back to exactly this type, so the start function must pass this
// type and not InstallJob. The base has no virtual destructor, which is another reason to delete
// the job as this type.
struct InstallJobWithHooks : InstallJob {
    UpdateJobHooks hooks;
};

void RunCheck(CheckJob* job, const UpdateJobHooks& hooks) {
    // Runs before the mutex is taken, so a slow source does not block others who need the state.
    const UpdateCheckResult result = CheckForUpdate(LoadSettings(hooks), job->manual, true, hooks.check_env);
    UpdateState& state = UpdateState::Instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.last_result = result;
        state.checking = false;
    }
    // Posted after the flag is cleared, so a window that answers by starting a new check does not
    // find this one still running.
    PostMessageW(job->requester, kWmUpdateCheckDone, job->manual ? 1 : 0, 0);
}

void RunInstall(InstallJob* job, const UpdateJobHooks& hooks) {
    std::wstring pending;
    std::wstring message;
    const std::wstring work_dir = hooks.work_dir.empty() ? UpdateWorkDir() : hooks.work_dir;
    bool ok = DownloadPackage(job->info, LoadSettings(hooks).timeout_sec, work_dir, &pending, &message);
    if (ok) {
        LaunchHooks launch = hooks.launch;
        // A folder set in the launch hooks wins; otherwise the updater gets the folder the package
        // was downloaded to.
        if (launch.work_dir.empty()) launch.work_dir = work_dir;
        ok = LaunchUpdater(job->info, pending, &message, launch);
    }
    UpdateState& state = UpdateState::Instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // The outcome and the flag change under one lock, so nobody who holds the mutex can see
        // the install as ended with the old outcome.
        state.install_ok = ok;
        state.install_message = ok ? std::wstring() : message;
        state.install_version = job->info.version;
        state.installing = false;
    }
    PostMessageW(job->requester, kWmUpdateInstallDone, ok ? 1 : 0, 0);
}

// Thread entries: run the job, then free it.
DWORD WINAPI UpdateCheckThreadProc(void* argument) {
    std::unique_ptr<CheckJobWithHooks> job(static_cast<CheckJobWithHooks*>(argument));
    RunCheck(job.get(), job->hooks);
    return 0;
}

DWORD WINAPI UpdateInstallThreadProc(void* argument) {
    std::unique_ptr<InstallJobWithHooks> job(static_cast<InstallJobWithHooks*>(argument));
    RunInstall(job.get(), job->hooks);
    return 0;
}

}  // namespace

UpdateCheckResult BusyCheckResult() {
    UpdateCheckResult busy;
    busy.type = kUpdateFailed;
    busy.message = L"上一次检查还没结束，请稍候再试";
    return busy;
}

// Any other lparam reads the state when the message is handled, not when it was posted, so a newer
// result may be returned if another check has ended since.
UpdateCheckResult CheckDoneResult(LPARAM lparam) {
    if (lparam == kUpdateBusyAnswer) return BusyCheckResult();
    return UpdateState::Instance().LastResult();
}

bool StartUpdateCheck(HWND requester, bool manual) {
    UpdateState& state = UpdateState::Instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Testing and setting the flag under one lock keeps two callers from both starting a
        // check.
        if (state.checking || state.installing) {
            PostMessageW(requester, kWmUpdateCheckDone, manual ? 1 : 0, kUpdateBusyAnswer);
            return false;
        }
        state.checking = true;
    }
    auto* job = new CheckJobWithHooks();
    job->requester = requester;
    job->manual = manual;
    job->hooks = CurrentHooks();
    // After true the thread may already have freed the job, so it must not be touched here.
    if (StartDetachedThread(job->hooks, UpdateCheckThreadProc, job)) return true;

    // No thread: the check ends here, so nothing stays busy and the window hears of it.
    const DWORD error = GetLastError();
    delete job;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A default result already has type kUpdateFailed; only the message has to be added.
        state.last_result = UpdateCheckResult();
        state.last_result.message = L"无法启动检查线程：" + SystemErrorMessage(error);
        state.checking = false;
    }
    PostMessageW(requester, kWmUpdateCheckDone, manual ? 1 : 0, 0);
    return false;
}

bool StartUpdateInstall(HWND requester, const UpdateInfo& info) {
    UpdateState& state = UpdateState::Instance();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.installing) {
            PostMessageW(requester, kWmUpdateInstallDone, 0, kUpdateBusyAnswer);
            return false;
        }
        state.installing = true;
        // Clears the previous outcome so that it cannot be taken for this install's while the
        // thread works.
        state.install_ok = false;
        state.install_message.clear();
        state.install_version = info.version;
    }
    auto* job = new InstallJobWithHooks();
    job->requester = requester;
    job->info = info;
    job->hooks = CurrentHooks();
    if (StartDetachedThread(job->hooks, UpdateInstallThreadProc, job)) return true;

    // Read first, because freeing the job and the later calls may change the thread's last error.
    const DWORD error = GetLastError();
    delete job;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.install_ok = false;
        state.install_message = L"无法启动升级线程：" + SystemErrorMessage(error);
        state.installing = false;
    }
    // lparam 0 marks this as an install that ended in failure, not as a busy answer.
    PostMessageW(requester, kWmUpdateInstallDone, 0, 0);
    return false;
}

// Works on the calling thread, yet stores the result and posts the message just as the detached
// job does.
void CheckJob::Run() { RunCheck(this, CurrentHooks()); }

void InstallJob::Run() { RunInstall(this, CurrentHooks()); }

void SetUpdateJobHooksForTesting(const UpdateJobHooks* hooks) {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    g_hooks.reset(hooks != nullptr ? new UpdateJobHooks(*hooks) : nullptr);
}

}  // namespace lmj
