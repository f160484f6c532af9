// The detached threads that run an update check or an install for a window, keep their
// results in UpdateState and tell the window with a posted message that carries no data.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "update/update_check.h"
#include "update/update_settings.h"
#include "update/updater_launch.h"

namespace lmj {

// wparam: 1 for a manual check, 0 for the automatic one.
constexpr UINT kWmUpdateCheckDone = WM_APP + 0x140;
// wparam: 1 when the updater copy was started, else 0.
constexpr UINT kWmUpdateInstallDone = WM_APP + 0x141;
// lparam of a done message that answers "busy" instead of reporting a finished job.
constexpr LPARAM kUpdateBusyAnswer = 1;

// Starts a check on a detached thread; the end comes as kWmUpdateCheckDone. While a check or
// an install runs it starts nothing, leaves the last result alone and posts the done message
// at once with lparam kUpdateBusyAnswer. True when a check thread was started.
bool StartUpdateCheck(HWND requester, bool manual);
// The result a check-done message stands for: the busy answer, or a copy of the last result.
UpdateCheckResult CheckDoneResult(LPARAM lparam);
// Type 4 with "上一次检查还没结束，请稍候再试".
UpdateCheckResult BusyCheckResult();

// Downloads, verifies and launches the updater for exactly the version given (the one the
// user confirmed) on a detached thread; the end comes as kWmUpdateInstallDone. While an
// install runs it posts wparam 0 with lparam kUpdateBusyAnswer at once and changes nothing.
bool StartUpdateInstall(HWND requester, const UpdateInfo& info);

struct CheckJob {
    HWND requester = nullptr;
    bool manual = false;
    void Run();
};

struct InstallJob {
    HWND requester = nullptr;
    UpdateInfo info;
    void Run();
};

// Tests only: where the jobs read settings and put files, how the updater starts and how
// a thread is started. nullptr restores the real ones.
struct UpdateJobHooks {
    std::wstring config_path;  // "": config.json beside the executable
    UpdateCheckEnv check_env;
    std::wstring work_dir;  // "": UpdateWorkDir()
    LaunchHooks launch;
    // Starts the job's thread; false with GetLastError when it cannot. Empty: a detached thread.
    std::function<bool(LPTHREAD_START_ROUTINE routine, void* argument)> start_thread;
};
void SetUpdateJobHooksForTesting(const UpdateJobHooks* hooks);

}  // namespace lmj
