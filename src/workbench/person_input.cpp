#include "workbench/person_input.h"

namespace lmj {
namespace {

// The signed distance from b to a on the wrapping clock.
int64_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// How far the tick lies before now on the wrapping clock, with a tick up to the skew after now
// counted as before it: a tick read as up to 49.7 days old (less the skew) stays right however
// far it is, where a signed distance turns negative past 24.9 days.
uint32_t Behind(uint32_t now_tick, uint32_t tick) { return now_tick + kTickSkewMs - tick; }

}  // namespace

bool IsPersonsInput(uint32_t input_tick, const std::deque<uint32_t>& own_ticks, uint32_t margin_ms) {
    for (uint32_t own : own_ticks) {
        const int64_t d = TickDiff(input_tick, own);
        if (d >= -static_cast<int64_t>(margin_ms) && d <= static_cast<int64_t>(margin_ms)) return false;
    }
    return true;
}

uint32_t PersonIdleMs(uint32_t now_tick, uint32_t person_tick) {
    const uint32_t behind = Behind(now_tick, person_tick);
    return behind <= kTickSkewMs ? 0 : behind - kTickSkewMs;
}

void PersonInputTracker::NoteOwnInput(uint32_t tick) {
    own_ticks_.push_back(tick);
    if (own_ticks_.size() > kOwnTicksKept) own_ticks_.pop_front();
}

void PersonInputTracker::Observe(uint32_t last_input_tick, uint32_t now_tick) {
    if (!IsPersonsInput(last_input_tick, own_ticks_, margin_ms_) || InEcho(last_input_tick)) return;
    // The newer of two input times is the one closer before now: their own difference cannot
    // tell after 24.9 days without input.
    if (person_seen_ && Behind(now_tick, last_input_tick) >= Behind(now_tick, person_tick_)) return;
    earlier_seen_ = person_seen_;
    earlier_tick_ = person_tick_;
    person_seen_ = true;
    person_tick_ = last_input_tick;
}

bool PersonInputTracker::InEcho(uint32_t tick) const {
    for (const auto& echo : echoes_) {
        if (tick - echo.first <= echo.second) return true;
    }
    return false;
}

void PersonInputTracker::ForgetEcho(uint32_t from_tick, uint32_t to_tick, uint32_t now_tick) {
    echoes_.emplace_back(from_tick, to_tick - from_tick);
    if (echoes_.size() > kEchoesKept) echoes_.pop_front();
    if (!person_seen_ || !InEcho(person_tick_)) return;
    // Only an input before the echo counts again (one the echo came after).
    person_seen_ =
        earlier_seen_ && !InEcho(earlier_tick_) && Behind(now_tick, earlier_tick_) > Behind(now_tick, from_tick);
    person_tick_ = earlier_tick_;
    earlier_seen_ = false;
}

uint32_t PersonInputTracker::IdleMs(uint32_t now_tick) const {
    return person_seen_ ? PersonIdleMs(now_tick, person_tick_) : kNeverMs;
}

}  // namespace lmj
