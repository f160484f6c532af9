#include "engine/agent_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

TEST(ClassifyAgentMessage, OnlyTheAgentsTextIsTypedAndWhatCannotBeGoesToTheMerchant) {
    using K = AgentMessageKind;
    static const struct {
        const wchar_t* sender;
        const wchar_t* text;
        bool media;
        int max_units;
        AgentMessageKind expected;
    } cases[] = {
        {L"agent", L"亲，今天下午发出", false, 300, K::kRelay},
        {L"customer", L"在吗", false, 300, K::kNotAgent},
        {L"ai", L"您好", false, 300, K::kNotAgent},
        {L"Agent", L"大小写不同的发送方不是坐席", false, 300, K::kNotAgent},
        {L"agent", L"", true, 300, K::kMedia},               // a picture alone
        {L"agent", L"看这张图", true, 300, K::kMedia},       // a picture with its caption
        {L"agent", L"", false, 300, K::kNoText},             // nothing to send
        {L"agent", L"一二三四五", false, 5, K::kRelay},      // exactly the limit
        {L"agent", L"一二三四五六", false, 5, K::kTooLong},  // one over
        {L"agent", L"一二", false, 0, K::kTooLong},          // a limit below 1 counts as 1
        {L"agent", L"一", false, -3, K::kRelay},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(ClassifyAgentMessage(c.sender, c.text, c.media, c.max_units), c.expected) << "case " << i;
    }
}

// A registry of sessions s1 ... sn registered at times 1 ... n, those named handed over; the
// agent of the first handed-over one last wrote at agent_at (0: not yet).
std::map<std::wstring, CloudSession> Registry(int n, const std::vector<int>& handed_over, double agent_at = 0) {
    std::map<std::wstring, CloudSession> sessions;
    for (int i = 1; i <= n; ++i) {
        CloudSession s;
        s.session_id = L"s" + std::to_wstring(i);
        s.registered_at = i;
        s.awaiting_agent = std::find(handed_over.begin(), handed_over.end(), i) != handed_over.end();
        if (s.awaiting_agent && i == handed_over.front()) s.last_agent_at = agent_at;
        sessions[s.session_id] = s;
    }
    return sessions;
}

std::vector<std::wstring> Ids(const std::vector<int>& numbers) {
    std::vector<std::wstring> out;
    for (int i : numbers) out.push_back(L"s" + std::to_wstring(i));
    return out;
}

TEST(SessionsToPoll, TheNewestAndEveryBuyerHandedToAPersonWithinTheTtl) {
    static const struct {
        const char* name;
        int sessions;
        std::vector<int> handed_over;
        double now, ttl;
        size_t newest;
        std::vector<int> expected;
        double agent_at;
    } cases[] = {
        {"fewer than the newest", 3, {}, 10, 100, 12, {3, 2, 1}},
        {"the oldest of 13 is not asked about", 13, {}, 20, 100, 12, {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}},
        // The buyer handed over first, then 13 others wrote: still asked about.
        {"handed over, then 13 newer", 14, {1}, 20, 100, 12, {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 1}},
        {"handed over and among the newest: asked once", 3, {2}, 10, 100, 12, {3, 2, 1}},
        {"two handed over beyond the newest", 5, {1, 2}, 10, 100, 2, {5, 4, 2, 1}},
        // Registered at 1, ttl 10: at 11 its time has passed (registered 10 s ago, not less).
        {"a handed-over session past its ttl", 5, {1}, 11, 10, 2, {5, 4}},
        {"the newest past the ttl are not asked about either", 5, {}, 14, 10, 12, {5}},
        {"none", 0, {}, 10, 100, 12, {}},
        // The agent answered at 15: the conversation with the person goes on, so their second
        // answer is fetched too, 13 newer sessions or not.
        {"handed over, answered, then 13 newer",
         14,
         {1},
         20,
         100,
         12,
         {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 1},
         15},
        {"registered past the ttl, the agent wrote within it", 5, {1}, 43, 40, 2, {5, 4, 1}, 15},
        {"the agent's last message past the ttl too", 5, {1}, 43, 40, 2, {5, 4}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionsToPoll(Registry(c.sessions, c.handed_over, c.agent_at), c.now, c.ttl, c.newest),
                  Ids(c.expected))
            << c.name;
}

// A choice of one session in a registry of `sessions`, those named handed over, right after
// `keep` was registered; 0: none.
struct RegistryCase {
    const char* name;
    int sessions;
    std::vector<int> handed_over;
    int keep;
    double now, ttl;
    size_t cap;
    int expected;
};
using RegistryChoice = std::wstring (*)(const std::map<std::wstring, CloudSession>&, const std::wstring&, double,
                                        double, size_t);
void ExpectChoices(RegistryChoice choose, const std::vector<RegistryCase>& cases) {
    for (const RegistryCase& c : cases) {
        const std::wstring expected = c.expected > 0 ? L"s" + std::to_wstring(c.expected) : L"";
        EXPECT_EQ(choose(Registry(c.sessions, c.handed_over), L"s" + std::to_wstring(c.keep), c.now, c.ttl, c.cap),
                  expected)
            << c.name;
    }
}

TEST(SessionToEvict, TheOldestThatDoesNotAwaitItsAgentNeverTheOneJustRegistered) {
    ExpectChoices(SessionToEvict, {
                                      {"within the cap", 24, {}, 24, 30, 100, 24, 0},
                                      {"the 25th takes the oldest's place", 25, {}, 25, 30, 100, 24, 1},
                                      {"a handed-over oldest stays, the next goes", 25, {1}, 25, 30, 100, 24, 2},
                                      {"handed over but past its ttl: it goes", 25, {1}, 25, 101, 100, 24, 1},
                                      {"all the others await their agents: none goes", 3, {1, 2}, 3, 30, 100, 2, 0},
                                      {"the one just registered is not the oldest", 3, {}, 1, 30, 100, 2, 2},
                                  });
}

TEST(AwaitingBeyondCap, TheOldestOfTooManyHandedOverSessionsStopsWaiting) {
    ExpectChoices(AwaitingBeyondCap, {
                                         {"as many as the cap", 4, {1, 2, 3}, 4, 10, 100, 3, 0},
                                         {"one more than the cap: the oldest", 4, {1, 2, 3, 4}, 4, 10, 100, 3, 1},
                                         {"never the one just handed over", 3, {1, 2}, 1, 10, 100, 1, 2},
                                         {"past their ttl they no longer count", 4, {1, 2, 3, 4}, 4, 102, 100, 3, 0},
                                     });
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
