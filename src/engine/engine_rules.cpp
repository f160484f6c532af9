#include "engine/engine_rules.h"

#include <algorithm>

namespace lmj {

namespace {
constexpr double kMaxSettleMs = 30000.0;
constexpr int kDefaultMaxAttempts = 3;
}  // namespace

int ClampSettleMs(double seconds, int floor_ms) {
    const double ms = seconds > 0 ? seconds * 1000.0 : 0.0;
    const double floor = floor_ms > 0 ? static_cast<double>(floor_ms) : 0.0;
    // Clamp in double before converting, so a huge or NaN delay never reaches the int cast.
    const double wait = std::max(ms, floor);
    if (!(wait > 0)) return 0;
    if (wait >= kMaxSettleMs) return static_cast<int>(kMaxSettleMs);
    return static_cast<int>(wait);
}

bool ReachedMaxAttempts(int count, int limit) {
    return count >= (limit > 0 ? limit : kDefaultMaxAttempts);
}

bool IsCheckDue(bool enabled, bool /*engine_running*/, double now, double last, double interval) {
    if (!enabled || !(interval > 0)) return false;
    return last <= 0 || now - last >= interval;
}

bool IsNonNegativeAtLeast(double value, double minimum) {
    return value >= 0 && value >= std::max(0.0, minimum);
}

}  // namespace lmj
