// Parts of the engine that are still placeholders: the thread bodies idle until asked to
// stop, and the reply path does nothing yet.
#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {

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
void Engine::DeliverAgentReplies() {}

}  // namespace lmj
