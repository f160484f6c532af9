/*
 * Pairs an atomic flag with a manual-reset Windows event: the flag holds the state, the event only
 * wakes sleepers. Waits look at the flags first, then sleep on the handles, or poll when a handle
 * is null. A per-thread pointer, bound by the worker, lets StoppableSleep end early on that
 * worker's stop signal.
 */
#include "core/signal_event.h"

#include <algorithm>

namespace lmj {
namespace {

// Borrowed, not owned: the bound event has to outlive its use by this thread, or be unbound with
// null.
thread_local const SignalEvent* t_stop = nullptr;

// Only when the system refused an event: short sleeps that look at the flags.
bool PollUntil(const SignalEvent& signal, const SignalEvent* stop, int ms) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(ms, 0));
    for (;;) {
        if (signal.IsSet()) return true;
        if (stop != nullptr && stop->IsSet()) return false;
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        // With 120 ms left it sleeps roughly 50, 50 and 20, so a flag is noticed after about 50 ms
        // at the latest.
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)));
    }
}

}  // namespace

SignalEvent::SignalEvent(bool initially_set)
    : set_(initially_set), event_(CreateEventW(nullptr, TRUE, initially_set ? TRUE : FALSE, nullptr)) {}

SignalEvent::~SignalEvent() {
    if (event_ != nullptr) CloseHandle(event_);
}

void SignalEvent::Set() { SetOnce(); }

bool SignalEvent::SetOnce() {
    // The flag goes first, since a woken waiter reads it; the exchange lets just one of several
    // racing callers get true.
    const bool was = set_.exchange(true);
    if (event_ != nullptr) SetEvent(event_);
    return !was;
}

void SignalEvent::Reset() {
    set_ = false;
    if (event_ != nullptr) ResetEvent(event_);
}

bool SignalEvent::Wait(int ms) const { return WaitUnlessStopped(*this, nullptr, ms); }

bool WaitUnlessStopped(const SignalEvent& signal, const SignalEvent* stop, int ms) {
    if (signal.IsSet()) return true;
    if (stop != nullptr && stop->IsSet()) return false;
    if (ms <= 0) return false;
    HANDLE handles[2] = {signal.handle(), stop != nullptr ? stop->handle() : nullptr};
    const DWORD count = stop != nullptr ? 2 : 1;
    if (handles[0] == nullptr || (count == 2 && handles[1] == nullptr)) return PollUntil(signal, stop, ms);
    WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(ms));
    // The flag decides: a signal Reset meanwhile may still have woken us.
    return signal.IsSet();
}

void BindThreadStop(const SignalEvent* stop) { t_stop = stop; }

const SignalEvent* CurrentThreadStop() { return t_stop; }

bool CurrentThreadStopRequested() { return t_stop != nullptr && t_stop->IsSet(); }

bool StoppableSleep(int ms) {
    if (t_stop == nullptr) {
        if (ms > 0) Sleep(static_cast<DWORD>(ms));
        return true;
    }
    return !t_stop->Wait(ms);
}

}  // namespace lmj
