/*
 * Hands out the process-wide update record and copies its fields under its mutex, so each caller
 * gets a snapshot that later writes by the worker threads cannot change.
 */
#include "update/update_state.h"

namespace lmj {

UpdateState& UpdateState::Instance() {
    static UpdateState* state = new UpdateState();
    return *state;
}

bool UpdateState::IsBusy() {
    std::lock_guard<std::mutex> lock(mutex);
    return checking || installing;
}

UpdateCheckResult UpdateState::LastResult() {
    std::lock_guard<std::mutex> lock(mutex);
    return last_result;
}

UpdateState::InstallOutcome UpdateState::LastInstall() {
    std::lock_guard<std::mutex> lock(mutex);
    return InstallOutcome{install_ok, install_message, install_version};
}

}  // namespace lmj
