#pragma once
// The person at the desktop, told apart from the assistant's own synthetic input. The system
// keeps one last-input time for both: every key and click the assistant sends moves it as the
// person's do. So each of the assistant's own events notes its tick, and a last-input time that
// falls on one of them (within a small margin: the system stamps the event, the assistant reads
// its clock right after) is not the person's. Ticks are the system's milliseconds, which wrap
// around every 49.7 days; every comparison here is of differences on that wrapping clock, and
// the person's input is told by how long before now it was, which stays right up to 49.7 days
// without input (a signed difference of two ticks turns negative after 24.9). Pure: no clock,
// no system call.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace lmj {

// An input time within this many milliseconds of one of the assistant's own events is taken
// for that event: the system stamps it a tick or two apart from the clock read next to it, and
// a desktop that echoes a cursor move back as a move of its own (Wine's, measured: up to 13 ms
// on a busy machine) stamps the echo a little later.
constexpr uint32_t kOwnInputMarginMs = 100;

// How far after the clock an input time may lie and still be taken for "now": the system
// stamps input with the tick count, the clock next to it may be read a tick earlier. Anything
// further after it is an input from long ago, seen across the wrap of the clock.
constexpr uint32_t kTickSkewMs = 1000;

// True when the input at that tick is none of the own events: no own tick lies within the
// margin of it, on either side.
bool IsPersonsInput(uint32_t input_tick, const std::deque<uint32_t>& own_ticks, uint32_t margin_ms);

// Milliseconds from the person's last input to now, on the wrapping clock; 0 when that input
// lies up to kTickSkewMs after now (the two clocks may differ by a tick).
uint32_t PersonIdleMs(uint32_t now_tick, uint32_t person_tick);

class PersonInputTracker {
public:
    // The idle time when the person's input was never seen.
    static constexpr uint32_t kNeverMs = 0xFFFFFFFFu;

    explicit PersonInputTracker(uint32_t margin_ms = kOwnInputMarginMs) : margin_ms_(margin_ms) {}

    // One of the assistant's own events was made at that tick.
    void NoteOwnInput(uint32_t tick);
    // A reading of the system's last-input time, with the clock read after it (the newer of two
    // readings is the one closer before now). Read it right before each own event too: the
    // person's input just before it would be covered by it afterwards.
    void Observe(uint32_t last_input_tick, uint32_t now_tick);
    // How long the person has been idle at now, from what was observed; kNeverMs when no input
    // of the person's was ever seen.
    uint32_t IdleMs(uint32_t now_tick) const;
    // The input stamped from from_tick up to to_tick (which may lie ahead of now) was the
    // desktop's own echo of something the assistant did (a window it closed with its click went
    // away under the pointer): not the person's. What was taken for theirs there is forgotten,
    // and the person's input before it counts again.
    void ForgetEcho(uint32_t from_tick, uint32_t to_tick, uint32_t now_tick);

private:
    // The latest own events are enough: the last-input time is always the latest input, so a
    // reading that is an own event is one of the last few.
    static constexpr size_t kOwnTicksKept = 64;
    uint32_t margin_ms_;
    std::deque<uint32_t> own_ticks_;
    bool person_seen_ = false;
    uint32_t person_tick_ = 0;
    // The person's input before the last one taken, for an echo forgotten.
    bool earlier_seen_ = false;
    uint32_t earlier_tick_ = 0;
    // The spans of the latest echoes (from, length).
    static constexpr size_t kEchoesKept = 8;
    std::deque<std::pair<uint32_t, uint32_t>> echoes_;
    bool InEcho(uint32_t tick) const;
};

}  // namespace lmj
