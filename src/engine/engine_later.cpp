// Parts of the engine that are still placeholders: the thread bodies idle until asked to
// stop, and the reply path does nothing yet.
#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {

void Engine::NotifyLoop(bool) {
    while (!StopRequested()) {
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            status_text_ = FormatW(L"通知待机 · 已回 %d 条", counters_[kCounterReplied]);
        }
        WaitEngine(1200);
    }
}

namespace {
void IdleUntil(const std::atomic<bool>& stop) {
    while (!stop.load()) SleepMs(100);
}
}  // namespace

void Engine::AgentListenerLoop() { IdleUntil(agent_slot_.stop); }
void Engine::PreventSleepLoop() { IdleUntil(prevent_sleep_slot_.stop); }
void Engine::ReloginWatchLoop() { IdleUntil(relogin_slot_.stop); }
void Engine::WorkbenchWatchLoop() { IdleUntil(workbench_slot_.stop); }
void Engine::KbSyncLoop() { IdleUntil(kb_sync_slot_.stop); }

bool Engine::HandleServicePrompt() { return false; }

}  // namespace lmj
