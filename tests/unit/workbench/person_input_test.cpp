#include "workbench/person_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace lmj {
namespace {

TEST(IsPersonsInput, AnInputOnOneOfTheOwnEventsIsNotThePersons) {
    static const struct {
        const char* name;
        std::vector<uint32_t> own;
        uint32_t input;
        bool persons;
    } rows[] = {
        {"no own event at all", {}, 5000, true},
        {"the own event's very tick", {5000}, 5000, false},
        {"stamped a little after the own tick was read", {5000}, 5060, false},
        {"stamped a little before it", {5000}, 4940, false},
        {"just past the margin after", {5000}, 5061, true},
        {"just past the margin before", {5000}, 4939, true},
        {"between two own events, far from both", {5000, 5400}, 5200, true},
        {"on the later of two own events", {5000, 5400}, 5410, false},
        {"the clock wrapped between the own event and the input", {0xFFFFFFF0u}, 0x00000010u, false},
        {"the clock wrapped, the input well after", {0xFFFFFFF0u}, 0x00000050u, true},
        {"the clock wrapped between the input and the own event", {0x00000010u}, 0xFFFFFFF0u, false},
        {"half the clock away is far", {5000}, 5000u + 0x80000000u, true},
    };
    for (const auto& r : rows) {
        const std::deque<uint32_t> own(r.own.begin(), r.own.end());
        EXPECT_EQ(IsPersonsInput(r.input, own, 60), r.persons) << r.name;
    }
}

// Days on the system's millisecond clock.
constexpr uint32_t Days(double days) { return static_cast<uint32_t>(days * 24 * 3600 * 1000); }

TEST(PersonIdleMs, CountsOnTheWrappingClock) {
    static const struct {
        const char* name;
        uint32_t now;
        uint32_t person;
        uint32_t idle;
    } rows[] = {
        {"plain", 9000, 5000, 4000},
        {"the same tick", 5000, 5000, 0},
        {"the input stamped a tick after now was read", 5000, 5010, 0},
        {"stamped after now, at the edge of the skew", 5000, 5000 + kTickSkewMs, 0},
        {"across the wrap", 0x00000100u, 0xFFFFFF00u, 0x200u},
        {"24.8 days", 0x00100000u + Days(24.8), 0x00100000u, Days(24.8)},
        {"24.9 days", 0x00100000u + Days(24.9), 0x00100000u, Days(24.9)},
        {"30 days", 0x00100000u + Days(30), 0x00100000u, Days(30)},
        {"49 days", 0x00100000u + Days(49), 0x00100000u, Days(49)},
        {"30 days, across the wrap", Days(30) - 0x1000u, 0u - 0x1000u, Days(30)},
        {"49 days, across the wrap", Days(49) - 0x1000u, 0u - 0x1000u, Days(49)},
        {"just past the skew after now: nearly 49.7 days ago", 5000, 5001 + kTickSkewMs, 0u - 1 - kTickSkewMs},
    };
    for (const auto& r : rows) EXPECT_EQ(PersonIdleMs(r.now, r.person), r.idle) << r.name;
}

// One step of what happens at the desktop, in order: the assistant's own event at a tick, a
// reading of the last-input time (the clock read after it), or the idle time asked at a tick.
struct Step {
    enum Kind { kOwn, kObserve, kIdle } kind;
    uint32_t now;        // the clock
    uint32_t value = 0;  // kObserve: the last-input time read; kIdle: what IdleMs must give
};

TEST(PersonInputTracker, TellsThePersonsInputFromTheAssistants) {
    const uint32_t never = PersonInputTracker::kNeverMs;
    const uint32_t t = 0x10000000u;
    static const struct {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"nothing seen yet", {{Step::kIdle, 1000, never}}},
        {"only the assistant's own input",
         {{Step::kOwn, 900}, {Step::kObserve, 900, 900}, {Step::kOwn, 950}, {Step::kIdle, 3000, never}}},
        {"the person long ago, then the assistant's click",
         {{Step::kObserve, 1000, 1000}, {Step::kOwn, 5000}, {Step::kObserve, 5000, 5000}, {Step::kIdle, 6000, 5000}}},
        {"the person's key right before ours is read before ours covers it",
         {{Step::kObserve, 4995, 4990}, {Step::kOwn, 5000}, {Step::kObserve, 5000, 5000}, {Step::kIdle, 5500, 510}}},
        {"the person after ours", {{Step::kOwn, 5000}, {Step::kObserve, 5200, 5200}, {Step::kIdle, 5300, 100}}},
        {"a reading never moves the person's last input back",
         {{Step::kObserve, 5000, 5000}, {Step::kObserve, 5010, 4000}, {Step::kIdle, 6000, 1000}}},
        {"a reading stamped a tick after the clock still counts",
         {{Step::kObserve, 5000, 5000}, {Step::kObserve, 5200, 5205}, {Step::kIdle, 5300, 95}}},
        {"an own event long after the person's keeps their time",
         {{Step::kObserve, 5000, 5000},
          {Step::kOwn, 8000},
          {Step::kOwn, 8020},
          {Step::kObserve, 8020, 8020},
          {Step::kIdle, 9000, 4000}}},
        {"across the wrap of the clock",
         {{Step::kObserve, 0xFFFFFF00u, 0xFFFFFF00u},
          {Step::kOwn, 0x10u},
          {Step::kObserve, 0x10u, 0x10u},
          {Step::kIdle, 0x100u, 0x200u}}},
        {"the person types again across the wrap",
         {{Step::kObserve, 0xFFFFFF00u, 0xFFFFFF00u}, {Step::kObserve, 0x20u, 0x20u}, {Step::kIdle, 0x40u, 0x20u}}},
        {"30 days without the person, the assistant clicking",
         {{Step::kObserve, t, t},
          {Step::kOwn, t + Days(30)},
          {Step::kObserve, t + Days(30), t + Days(30)},
          {Step::kIdle, t + Days(30) + 500, Days(30) + 500}}},
        {"the person back after 24.9 days",
         {{Step::kObserve, t, t},
          {Step::kObserve, t + Days(24.9), t + Days(24.9)},
          {Step::kIdle, t + Days(24.9) + 200, 200}}},
        {"the person back after 30 days",
         {{Step::kObserve, t, t},
          {Step::kObserve, t + Days(30), t + Days(30)},
          {Step::kIdle, t + Days(30) + 200, 200}}},
        {"the person back after 49 days, across the wrap",
         {{Step::kObserve, 0u - Days(1), 0u - Days(1)},
          {Step::kObserve, Days(48), Days(48)},
          {Step::kIdle, Days(48) + 200, 200}}},
        {"an older reading 30 days on is still older",
         {{Step::kObserve, t + Days(30), t + Days(30)},
          {Step::kObserve, t + Days(30) + 50, t + Days(30) - 1000},
          {Step::kIdle, t + Days(30) + 100, 100}}},
    };
    for (const auto& r : rows) {
        PersonInputTracker tracker(60);
        for (const Step& s : r.steps) {
            if (s.kind == Step::kOwn) tracker.NoteOwnInput(s.now);
            if (s.kind == Step::kObserve) tracker.Observe(s.value, s.now);
            if (s.kind == Step::kIdle) {
                EXPECT_EQ(tracker.IdleMs(s.now), s.value) << r.name;
            }
        }
    }
}

TEST(PersonInputTracker, RemembersEnoughOwnEventsForTheLatestToBeKnown) {
    PersonInputTracker tracker(60);
    tracker.Observe(100, 100);
    // A long sequence of the assistant's own events (a send releases every key): the last of
    // them is the last input, and it stays known as the assistant's.
    for (uint32_t t = 1000; t < 1000 + 200 * 10; t += 10) tracker.NoteOwnInput(t);
    tracker.Observe(1000 + 199 * 10, 1000 + 199 * 10);
    EXPECT_EQ(tracker.IdleMs(5000), 4900u);
}

// A window the assistant's click closed goes away seconds later, and the desktop reports its
// closing as a move of the mouse: that input is forgotten, and the person's before it counts.
TEST(PersonInputTracker, ForgetsTheEchoOfAWindowTheAssistantsClickClosed) {
    static const struct {
        const char* name;
        uint32_t echo;     // the input the closing was reported as
        uint32_t later;    // an input after it (0: none)
        uint32_t idle_at;  // the idle time at 9000 after the echo was forgotten
    } rows[] = {
        {"the closing within the span", 4000, 0, 9000 - 1000},
        {"the closing reported after it was seen gone, within the span", 4400, 0, 9000 - 1000},
        {"the person's input after the span is theirs", 4000, 6000, 9000 - 6000},
    };
    for (const auto& r : rows) {
        PersonInputTracker t;
        t.Observe(1000, 1100);  // the person's key
        t.NoteOwnInput(2000);   // the assistant's click
        t.Observe(2000, 2050);
        // Seen gone at 3900: the span runs until 500 ahead.
        if (r.echo <= 3900) t.Observe(r.echo, r.echo + 10);
        t.ForgetEcho(2000, 4400, 3900);
        if (r.echo > 3900) t.Observe(r.echo, r.echo + 10);
        if (r.later != 0) t.Observe(r.later, r.later + 10);
        EXPECT_EQ(t.IdleMs(9000), r.idle_at) << r.name;
    }
    // No input of the person's before the echo: none counts.
    PersonInputTracker t;
    t.Observe(4000, 4010);
    t.ForgetEcho(2000, 4400, 3900);
    EXPECT_EQ(t.IdleMs(9000), PersonInputTracker::kNeverMs);
}

}  // namespace
}  // namespace lmj
