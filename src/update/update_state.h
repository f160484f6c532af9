// The one process-wide record through which the update check and install threads hand their
// results to the windows. Readers copy what they need under the mutex; nobody keeps a
// reference into it past the lock.
#pragma once

#include <mutex>
#include <string>

#include "update/update_settings.h"

namespace lmj {

struct UpdateState {
    std::mutex mutex;
    bool checking = false;
    bool installing = false;
    UpdateCheckResult last_result;  // type 4 and empty until a check stored its result
    bool install_ok = false;
    std::wstring install_message;
    std::wstring install_version;

    // The one state of the process, built on first use and never destroyed, so a detached
    // check or install thread still running at exit never touches a dead object.
    static UpdateState& Instance();
    static UpdateState& Get() { return Instance(); }

    // A check or an install is running.
    bool IsBusy();
    // Copies taken under the mutex.
    UpdateCheckResult LastResult();
    struct InstallOutcome {
        bool ok = false;
        std::wstring message;
        std::wstring version;
    };
    InstallOutcome LastInstall();
};

}  // namespace lmj
