#pragma once
// A flag that threads can sleep on: set once by whoever asks (a stop, a finished job), waited
// for with a time limit by the thread that needs it. A worker that sleeps on its stop signal
// with its interval as the limit wakes once per interval and still ends at once on a stop.

#include <windows.h>

#include <atomic>

namespace lmj {

class SignalEvent {
public:
    explicit SignalEvent(bool initially_set = false);
    ~SignalEvent();
    SignalEvent(const SignalEvent&) = delete;
    SignalEvent& operator=(const SignalEvent&) = delete;

    void Set();
    // Sets it; true when this call did (it was not set before).
    bool SetOnce();
    void Reset();
    bool IsSet() const { return set_.load(); }
    // Waits until it is set, at most ms (0 or less: no wait); true when it is set.
    bool Wait(int ms) const;
    // The waitable handle (null when the system gave none; Wait still works then).
    HANDLE handle() const { return event_; }

private:
    std::atomic<bool> set_;
    HANDLE event_;
};

// Waits at most ms until `signal` is set; gives up at once when `stop` (if any) is set first.
// True when `signal` is set.
bool WaitUnlessStopped(const SignalEvent& signal, const SignalEvent* stop, int ms);

// The stop signal of the worker running on the calling thread, for code far below the thread's
// body (service clients' retries, OCR waits) that must give up when the worker is being stopped.
void BindThreadStop(const SignalEvent* stop);
const SignalEvent* CurrentThreadStop();
// False on threads without a stop signal.
bool CurrentThreadStopRequested();
// Sleeps up to ms, ending at once when the calling thread's stop signal is set; false then.
// On a thread without a stop signal it is a plain sleep.
bool StoppableSleep(int ms);

}  // namespace lmj
