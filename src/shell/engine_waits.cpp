/*
 * Lets the main window follow work that the engine finishes on other threads. A Begin call asks
 * the engine to start or stop something, sets a flag in one shared WaitState and arms a window
 * timer; OnTimer then polls the engine, reports what finished in an EngineWaitTick and kills the
 * timer once no flag is left. The state is one per process and has no lock, so the calls belong on
 * the window's thread.
 */
#include "shell/engine_waits.h"

#include "core/log.h"
#include "engine/engine.h"

namespace lmj {
namespace {

// Often enough that a stop feels immediate, rare enough to cost nothing.
constexpr UINT kTickMs = 100;

struct WaitState {
    bool stopping = false;
    AfterStop after = AfterStop::kNothing;
    ULONGLONG stop_began = 0;
    bool reconnecting = false;
    bool sending = false;
};

WaitState& State() {
    static WaitState state;
    return state;
}

}  // namespace

const wchar_t kStoppingText[] = L"■ 正在停止…";

void EngineWaits::BeginStop(HWND window, Engine* engine, AfterStop after) {
    WaitState& s = State();
    if (s.stopping && s.after == AfterStop::kExit) return;
    if (after == AfterStop::kExit) {
        if (engine != nullptr) engine->BeginShutdown();
    } else if (engine != nullptr) {
        engine->RequestStop();
    }
    // The clock runs from the first request. A plain stop asked for at 0 s and turned into an exit
    // at 4 s gives up waiting at 10 s, not at 14 s.
    if (!s.stopping) s.stop_began = GetTickCount64();
    s.stopping = true;
    s.after = after;
    // Setting the same id again replaces the timer, so overlapping waits share one.
    SetTimer(window, kTimerId, kTickMs, nullptr);
}

bool EngineWaits::Stopping() { return State().stopping; }

bool EngineWaits::Exiting() { return State().stopping && State().after == AfterStop::kExit; }

bool EngineWaits::BeginReconnect(HWND window, Engine* engine) {
    WaitState& s = State();
    if (engine == nullptr || s.reconnecting || !engine->StartReconnect()) return false;
    s.reconnecting = true;
    SetTimer(window, kTimerId, kTickMs, nullptr);
    return true;
}

bool EngineWaits::BeginDraftSend(HWND window, Engine* engine, const std::wstring& draft_id) {
    WaitState& s = State();
    if (engine == nullptr || s.sending || !engine->StartDraftSend(draft_id, std::wstring(), true)) return false;
    s.sending = true;
    SetTimer(window, kTimerId, kTickMs, nullptr);
    return true;
}

bool EngineWaits::SendingDraft() { return State().sending; }

EngineWaitTick EngineWaits::OnTimer(HWND window, Engine* engine) {
    WaitState& s = State();
    EngineWaitTick tick;
    // Without an engine the flag is cleared but no result is reported; otherwise the timer would
    // run on with nothing to finish it.
    if (s.reconnecting && (engine == nullptr || engine->TakeReconnectResult(&tick.reconnect))) {
        s.reconnecting = false;
        tick.reconnected = engine != nullptr;
    }
    DraftSend send;
    if (s.sending && (engine == nullptr || engine->TakeDraftSendResult(&send))) {
        s.sending = false;
        tick.draft_send_done = engine != nullptr;
        tick.draft_sent = send.sent;
    }
    if (s.stopping) {
        bool done = engine == nullptr;
        if (!done && s.after == AfterStop::kExit) {
            done = engine->AllThreadsEnded();
            if (!done && GetTickCount64() - s.stop_began >= kExitWaitMs) {
                LogWarn(L"退出：后台线程仍未结束，先关闭窗口，程序结束前继续等待");
                done = true;
            }
        } else if (!done) {
            done = engine->FinishStop();
        }
        if (done) {
            s.stopping = false;
            tick.stopped = true;
            tick.after = s.after;
        }
    }
    if (!s.stopping && !s.reconnecting && !s.sending) KillTimer(window, kTimerId);
    return tick;
}

void EngineWaits::Reset() { State() = WaitState(); }

}  // namespace lmj
