#include "workbench/person_input.h"

namespace lmj {
namespace {

// The signed distance from b to a on the wrapping clock.
int64_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

bool IsPersonsInput(uint32_t input_tick, const std::deque<uint32_t>& own_ticks, uint32_t margin_ms) {
    for (uint32_t own : own_ticks) {
        const int64_t d = TickDiff(input_tick, own);
        if (d >= -static_cast<int64_t>(margin_ms) && d <= static_cast<int64_t>(margin_ms)) return false;
    }
    return true;
}

uint32_t PersonIdleMs(uint32_t now_tick, uint32_t person_tick) {
    const int64_t d = TickDiff(now_tick, person_tick);
    if (d <= 0) return 0;
    return now_tick - person_tick;
}

void PersonInputTracker::NoteOwnInput(uint32_t tick) {
    own_ticks_.push_back(tick);
    if (own_ticks_.size() > kOwnTicksKept) own_ticks_.pop_front();
}

void PersonInputTracker::Observe(uint32_t last_input_tick) {
    if (!IsPersonsInput(last_input_tick, own_ticks_, margin_ms_)) return;
    if (person_seen_ && TickDiff(last_input_tick, person_tick_) <= 0) return;
    person_seen_ = true;
    person_tick_ = last_input_tick;
}

uint32_t PersonInputTracker::IdleMs(uint32_t now_tick) const {
    return person_seen_ ? PersonIdleMs(now_tick, person_tick_) : kNeverMs;
}

}  // namespace lmj
