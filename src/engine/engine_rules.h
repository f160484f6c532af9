#pragma once
// Small timing decisions of the engine's loops, kept free of clocks and threads so the
// self-tests can pin their edges: the wait before a conversation is read, the number of
// empty popup clicks before the pending list takes over, the relogin watch's schedule and
// the grace before a vanished workbench counts as gone.

namespace lmj {

// The wait in milliseconds before a conversation is read: the larger of the configured delay
// (seconds, ignored when not positive) and the settle floor (ignored when not positive),
// truncated and kept within 0 ... 30000.
int ClampSettleMs(double seconds, int floor_ms);

// True when count reached the limit; a limit of 0 or less means 3.
bool ReachedMaxAttempts(int count, int limit);

// True when a periodic check is due: enabled, a positive interval, and either never run
// (last <= 0) or at least the interval since the last run. Whether the engine runs does not
// matter: the relogin watch keeps the workbench logged in while replies are stopped too.
bool IsCheckDue(bool enabled, bool engine_running, double now, double last, double interval);

// True when value is not negative and at least max(0, minimum).
bool IsNonNegativeAtLeast(double value, double minimum);

}  // namespace lmj
