#include "engine/agent_records.h"

#include <gtest/gtest.h>

namespace lmj {
namespace {

TEST(DecideAgentReplyTarget, MatchThenRefusalsThenTrustAndTheLastReplyOnScreenNeverDecides) {
    static const struct {
        bool match, seen, switched, confirmed;
        double age, sticky;
        bool sticky_on, fresh_same, shared;
        int expected;
    } cases[] = {
        {true, false, true, false, -1, 0, false, false, true, 0},  // a match wins over everything
        // The last relayed reply on screen (a few common units) decides nothing by itself.
        {false, true, true, true, 10, 600, true, false, false, 2},    // not against a switch
        {false, true, false, true, 10, 600, true, false, true, 2},    // nor another buyer's line
        {false, true, false, false, -1, 600, true, false, false, 2},  // nor without any trust
        {false, true, false, true, 601, 600, true, false, false, 2},  // nor past the sticky window
        {false, false, true, true, 10, 600, true, true, false, 2},    // switched buyer
        {false, false, false, false, -1, 600, true, true, false, 1},  // fresh session, same epoch
        {false, false, false, true, 100, 600, true, false, false, 1},
        {false, false, false, true, 600, 600, true, false, false, 1},  // the window's end counts
        {false, false, false, true, 601, 600, true, false, false, 2},
        {false, false, false, true, 100, 600, false, true, false, 2},   // sticky relay off
        {false, false, false, true, 100, 600, true, true, true, 2},     // another buyer's line shown
        {false, false, false, false, 100, 600, true, false, false, 2},  // never relayed
        {false, false, false, true, 0, 0, true, false, false, 2},       // window 0
        {false, false, false, true, -1, 600, true, false, false, 2},    // negative age
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideAgentReplyTarget(c.match, c.seen, c.switched, c.confirmed, c.age, c.sticky, c.sticky_on,
                                         c.fresh_same, c.shared),
                  c.expected)
            << c.match << c.seen << c.switched << c.confirmed << " " << c.age << " " << c.sticky << " " << c.sticky_on
            << c.fresh_same << c.shared;
}

TEST(CanRetryAgentReply, OnlyAFreshUnswitchedReplyWithinItsBudget) {
    static const struct {
        bool switched, shared, fresh;
        int attempts, max;
        double elapsed, window;
        bool expected;
    } cases[] = {
        {false, false, true, 3, 4, 10, 90, true},   {false, false, true, 4, 4, 10, 90, false},
        {false, false, true, 0, 4, 91, 90, false},  {false, false, true, 0, 4, -1, 90, false},
        {false, false, true, 0, 4, 10, 0, false},   {false, false, true, 0, 0, 10, 90, false},
        {false, false, false, 0, 4, 10, 90, false}, {true, false, true, 0, 4, 10, 90, false},
        {false, true, true, 0, 4, 10, 90, false},   {false, false, true, 0, 1, 90, 90, true},
        {false, false, true, 0, 1, 0, 90, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanRetryAgentReply(c.switched, c.shared, c.fresh, c.attempts, c.max, c.elapsed, c.window), c.expected)
            << c.switched << c.shared << c.fresh << " " << c.attempts << "/" << c.max << " " << c.elapsed << "/"
            << c.window;
}

TEST(ChatMemory, KeepsTheNewestTurnsUpToTheLimit) {
    ChatMemory memory;
    EXPECT_EQ(memory.limit, 12u);
    for (int i = 0; i < 14; ++i) memory.Append(i % 2 ? "assistant" : "user", std::to_wstring(i));
    ASSERT_EQ(memory.turns.size(), 12u);
    EXPECT_EQ(memory.turns.front().text, L"2");
    EXPECT_EQ(memory.turns.front().role, "user");
    EXPECT_EQ(memory.turns.back().text, L"13");
    EXPECT_EQ(memory.turns.back().role, "assistant");

    ChatMemory none;
    none.limit = 0;
    none.Append("user", L"x");
    EXPECT_TRUE(none.turns.empty());
}

TEST(AgentRecords, NewRecordsAreEmpty) {
    const AgentReply reply;
    EXPECT_TRUE(reply.text.empty() && reply.buyer_lines.empty() && reply.identity.buyer_hash.empty());
    EXPECT_EQ(reply.attempts, 0);
    EXPECT_EQ(reply.epoch, 0);
    EXPECT_EQ(reply.due_at + reply.received_at + reply.session_time, 0);
    const CloudSession session;
    EXPECT_FALSE(session.primed);
    EXPECT_EQ(session.registered_at, 0);
    const ConfirmedSession confirmed;
    EXPECT_FALSE(confirmed.confirmed);
    EXPECT_EQ(confirmed.sent_at, 0);
}

}  // namespace
}  // namespace lmj
