// Parts of the engine that are still placeholders: the thread bodies idle until asked to
// stop, and the reply path does nothing yet.
#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {

void ChatMemory::Append(const std::string& role, const std::wstring& text) {
    turns.push_back(ChatTurn{role, text});
    while (turns.size() > limit) turns.pop_front();
}

int VisualHashDistance(const std::wstring& a, const std::wstring& b) {
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    if (a.size() != 16 || b.size() != 16) return -1;
    int d = 0;
    for (size_t i = 0; i < 16; ++i) {
        const int x = digit(a[i]), y = digit(b[i]);
        if (x < 0 || y < 0) return -1;
        for (int v = x ^ y; v != 0; v &= v - 1) ++d;
    }
    return d;
}

bool SameVisualHash(const IdentitySnapshot& a, const IdentitySnapshot& b, int max_dist) {
    if (a.buyer_hash.empty() || b.buyer_hash.empty()) return false;
    const int d = VisualHashDistance(a.buyer_hash, b.buyer_hash);
    if (max_dist < 0) max_dist = 0;
    if (d < 0 || d > max_dist) return false;
    if (!a.shop_hash.empty() && !b.shop_hash.empty()) {
        const int d2 = VisualHashDistance(a.shop_hash, b.shop_hash);
        if (d2 < 0 || d2 > max_dist + 4) return false;
    }
    return true;
}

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
