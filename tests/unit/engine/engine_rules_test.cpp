#include "engine/engine_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace lmj {
namespace {

TEST(ClampSettleMs, LargerOfDelayAndFloorWithin0To30000) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    static const struct {
        double seconds;
        int floor_ms;
        int expected;
    } cases[] = {
        {3, 1200, 3000},   {0, 1200, 1200},    {-1, -5, 0},       {45, 0, 30000},
        {0.0005, 0, 0},    {-5, 1200, 1200},   {1.5, 5000, 5000}, {999, 0, 30000},
        {0, 40000, 30000}, {1.2345, 0, 1234},  {30, 0, 30000},    {29.9999, 0, 29999},
        {1e300, 0, 30000}, {inf, 0, 30000},    {-inf, 700, 700},  {nan, 1200, 1200},
        {nan, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClampSettleMs(c.seconds, c.floor_ms), c.expected) << c.seconds << " / " << c.floor_ms;
}

TEST(ReachedMaxAttempts, ALimitOfZeroOrLessMeansThree) {
    static const struct {
        int count, limit;
        bool expected;
    } cases[] = {
        {3, 0, true}, {2, 0, false}, {1, 1, true}, {0, 1, false}, {3, -4, true},
        {2, -4, false}, {4, 5, false}, {5, 5, true}, {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReachedMaxAttempts(c.count, c.limit), c.expected) << c.count << " / " << c.limit;
}

TEST(IsCheckDue, DueAtFirstCallAndAfterTheIntervalWhateverTheEngineDoes) {
    static const struct {
        bool enabled, running;
        double now, last, interval;
        bool expected;
    } cases[] = {
        {true, false, 100, 0, 3, true},    {true, true, 100, 0, 3, true},
        {true, false, 100, 98, 3, false},  {true, true, 100, 98, 3, false},
        {true, false, 101, 98, 3, true},   {true, true, 101, 98, 3, true},
        {false, true, 200, 0, 3, false},   {true, false, 200, 0, 0, false},
        {true, false, 200, 100, -1, false}, {true, false, 5, -7, 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCheckDue(c.enabled, c.running, c.now, c.last, c.interval), c.expected)
            << c.enabled << c.running << " " << c.now << " " << c.last << " " << c.interval;
}

TEST(IsNonNegativeAtLeast, NegativeValuesNeverAndNegativeMinimumsCountAsZero) {
    static const struct {
        double value, minimum;
        bool expected;
    } cases[] = {
        {8, 8, true}, {7.9, 8, false}, {0, -5, true}, {-1, -5, false}, {9, 8, true},
        {0, 0, true}, {1, -5, true},   {-0.0, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNonNegativeAtLeast(c.value, c.minimum), c.expected) << c.value << " / " << c.minimum;
}

}  // namespace
}  // namespace lmj
