/*
 * Drives the sending guard through a clock that the test moves by hand, so cooldowns, rate
 * windows, working hours and timed pauses are checked at their exact edges without waiting. Allow
 * only answers whether a reply may go out now and, on refusal, fills in a reason. RecordSent is
 * what starts a conversation's cooldown and adds to the minute, hour and day counts. A test
 * therefore has to call both, in that order, to stand for one real send.
 */
#include "engine/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// A guard on a clock the test sets: seconds, the local "hh:mm" and the local date.
struct ClockedGuard {
    // The clock lambdas below capture this, so a copied or moved ClockedGuard would go on reading
    // the time of the object it came from. Use it in place.
    double now = 1000000.0;
    std::wstring hour_minute = L"12:00";
    std::wstring today = L"2026-12-16";
    Guard guard{GuardClock{[this] { return now; }, [this] { return hour_minute; }, [this] { return today; }}};

    // Limits are 6 a minute, 40 an hour and 200 a day with a 20 s cooldown. Working hours are
    // switched off, so hour_minute has no effect until a test configures the guard again.
    ClockedGuard() { guard.Configure({}, 6, 40, 200, 20.0, false, L"08:00", L"23:00"); }
    bool Allow(const std::wstring& key, std::wstring* reason = nullptr, bool exempt = false,
               const std::wstring& reply = L"好的") {
        // The fourth argument stays false, so the reply text is not tested for block keywords
        // here; the last one lifts the cooldown.
        return guard.Allow(reply, key, reason, false, exempt);
    }
};

TEST(Guard, ConfigureFallsBackToDefaults) {
    Guard guard;
    // Zero, negative and empty values all select the built-in setting rather than meaning "no
    // limit" or "no words".
    guard.Configure({}, 0, -1, 0, 0, false, L"", L"");
    const GuardSettings s = guard.Settings();
    EXPECT_EQ(s.max_per_minute, 6);
    EXPECT_EQ(s.max_per_hour, 40);
    EXPECT_EQ(s.max_per_day, 200);
    EXPECT_DOUBLE_EQ(s.cooldown_seconds, 20.0);
    EXPECT_EQ(s.work_start, L"08:00");
    EXPECT_EQ(s.work_end, L"23:00");
    ASSERT_EQ(s.block_keywords.size(), 45u);
    EXPECT_EQ(s.block_keywords.front(), L"退款");
    EXPECT_EQ(s.block_keywords.back(), L"曝光");

    // A configured list replaces the built-in words as it is.
    guard.Configure({L"专属词"}, 1, 2, 3, 5, true, L"09:00", L"18:00");
    EXPECT_EQ(guard.Settings().block_keywords, (std::vector<std::wstring>{L"专属词"}));
    EXPECT_EQ(guard.MatchBlockKeyword(L"我要退款"), L"");
}

TEST(Guard, CooldownIsPerConversationKey) {
    ClockedGuard g;
    EXPECT_TRUE(g.Allow(L"a"));
    g.guard.RecordSent(L"a");
    // The cooldown is 20 s, so 5 s after the send 15 s remain, which is also the number shown in
    // the reason.
    g.now += 5;
    std::wstring reason;
    EXPECT_FALSE(g.Allow(L"a", &reason));
    EXPECT_EQ(reason, L"会话冷却中（15 秒）");
    EXPECT_DOUBLE_EQ(g.guard.CooldownRemaining(L"a"), 15.0);
    EXPECT_TRUE(g.Allow(L"b"));
    // Allow on b has just succeeded and b still has no cooldown: asking does not count as sending.
    EXPECT_EQ(g.guard.CooldownRemaining(L"b"), 0.0);
    g.guard.RecordSent(L"b");
    EXPECT_FALSE(g.Allow(L"b"));
    g.now += 15;  // exactly the cooldown since the first send
    EXPECT_TRUE(g.Allow(L"a"));
    EXPECT_EQ(g.guard.CooldownRemaining(L"a"), 0.0);
}

TEST(Guard, ExemptionSkipsOnlyTheCooldown) {
    ClockedGuard g;
    // The six sends fall at seconds 0 to 5, so at second 6 all of them are still inside the minute
    // and the seventh is refused despite its exemption.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(g.Allow(L"agent:s1", nullptr, true)) << "send " << i;
        g.guard.RecordSent(L"agent:s1");
        g.now += 1;
    }
    std::wstring reason;
    EXPECT_FALSE(g.Allow(L"agent:s1", &reason, true));
    EXPECT_EQ(reason, L"已达每分钟上限（6 条）");
    // Without the exemption the same key is in its cooldown.
    ClockedGuard h;
    h.guard.RecordSent(L"agent:s1");
    h.now += 1;
    EXPECT_TRUE(h.Allow(L"agent:s1", &reason, true));
    EXPECT_FALSE(h.Allow(L"agent:s1", &reason, false));
    EXPECT_TRUE(ContainsText(reason, L"会话冷却")) << reason;
}

TEST(Guard, RateWindowsAndTheDayCount) {
    ClockedGuard g;
    g.guard.Configure({}, 2, 3, 4, 1, false, L"", L"");
    std::wstring reason;
    // An ASSERT inside a lambda leaves only the lambda: a refused send is reported and not
    // recorded, but the test itself runs on.
    auto send = [&](const std::wstring& key) {
        ASSERT_TRUE(g.Allow(key, &reason)) << reason;
        g.guard.RecordSent(key);
    };
    // Each send uses a new key, so the 1 s cooldown never hides the limit under test.
    send(L"k1");
    send(L"k2");
    EXPECT_FALSE(g.Allow(L"k3", &reason));
    EXPECT_EQ(reason, L"已达每分钟上限（2 条）");
    g.now += 60;  // exactly 60 s: the first sends still count
    EXPECT_FALSE(g.Allow(L"k3", &reason));
    g.now += 0.5;
    send(L"k3");
    // k1 and k2 are 60.5 s old and have left the minute, which now holds k3 alone, but all three
    // still fill the hour.
    EXPECT_FALSE(g.Allow(L"k4", &reason));
    EXPECT_EQ(reason, L"已达每小时上限（3 条）");
    g.now += 3600;
    send(L"k4");
    // One minute send and at most two in the hour leave those limits open; only the day count, now
    // 4 of 4, refuses.
    EXPECT_FALSE(g.Allow(L"k5", &reason));
    EXPECT_EQ(reason, L"已达每日上限（4 条），请人工接管");
    EXPECT_EQ(g.guard.SentToday(), 4);
    // A new local day starts a new count.
    g.today = L"2026-12-17";
    EXPECT_TRUE(g.Allow(L"k5", &reason)) << reason;
    EXPECT_EQ(g.guard.SentToday(), 0);
}

TEST(Guard, WorkingHoursAreComparedAsText) {
    // Both ends of the window are inclusive. A window such as 22:00 to 06:00 admits no time at
    // all, because no text sorts both at or after "22:00" and at or before "06:00".
    static const struct {
        const wchar_t* start;
        const wchar_t* end;
        const wchar_t* time;
        bool allowed;
    } cases[] = {
        {L"08:00", L"23:00", L"23:00", true},  {L"08:00", L"23:00", L"23:01", false},
        {L"08:00", L"23:00", L"07:59", false}, {L"08:00", L"23:00", L"08:00", true},
        {L"22:00", L"06:00", L"23:30", false}, {L"22:00", L"06:00", L"03:00", false},
        {L"8:00", L"23:00", L"09:00", false},  // one digit: "09:00" sorts before "8:00"
    };
    for (const auto& c : cases) {
        ClockedGuard g;
        g.guard.Configure({}, 6, 40, 200, 20, true, c.start, c.end);
        g.hour_minute = c.time;
        std::wstring reason;
        EXPECT_EQ(g.Allow(L"k", &reason), c.allowed) << c.start << L"-" << c.end << L" at " << c.time;
        if (!c.allowed) {
            EXPECT_EQ(reason, L"不在允许的工作时段");
        }
    }
}

TEST(Guard, BlockKeywords) {
    Guard guard;
    guard.Configure({}, 6, 40, 200, 20, false, L"", L"");
    EXPECT_EQ(guard.MatchBlockKeyword(L"我要退款"), L"退款");
    EXPECT_EQ(guard.MatchBlockKeyword(L"加我微 信聊"), L"微信");  // through the white-space-free copy
    EXPECT_EQ(guard.MatchBlockKeyword(L"加个vX吧"), L"");
    EXPECT_EQ(guard.MatchBlockKeyword(L" \t\u3000 "), L"");
    EXPECT_EQ(guard.MatchBlockKeyword(L"有发票和赠品吗"), L"发票");  // list order, not text order

    // Only callers that ask for it have the reply tested.
    std::wstring reason;
    // The reply contains a built-in block word, yet it passes while the fourth argument is false;
    // the next call differs only in that argument.
    EXPECT_TRUE(guard.Allow(L"给您退款", L"k1", &reason, false, true));
    EXPECT_FALSE(guard.Allow(L"给您退款", L"k1", &reason, true, true));
    EXPECT_EQ(reason, L"命中熔断关键词「退款」，需人工处理");
}

TEST(Guard, PauseEndsByItselfOrOnResumeAndClearsCooldowns) {
    ClockedGuard g;
    g.guard.RecordSent(L"a");
    // A length of 0 minutes means a pause without an end, which only Resume lifts.
    g.guard.Pause(L"手动暂停", 0);
    EXPECT_TRUE(g.guard.IsPaused());
    std::wstring reason;
    EXPECT_FALSE(g.Allow(L"b", &reason));
    EXPECT_EQ(reason, L"已暂停：手动暂停");
    g.now += 1e9;
    EXPECT_TRUE(g.guard.IsPaused()) << "no end";
    g.guard.Resume();
    EXPECT_FALSE(g.guard.IsPaused());
    EXPECT_TRUE(g.Allow(L"a")) << "the pause cleared the cooldown of a";

    // The length is in minutes. At 59 s the pause holds and at exactly 60 s it is over, unlike the
    // rate window, where a send exactly 60 s old still counts.
    g.guard.Pause(L"频率熔断", 1);
    g.now += 59;
    EXPECT_TRUE(g.guard.IsPaused());
    g.now += 1;
    EXPECT_FALSE(g.guard.IsPaused());
    EXPECT_EQ(g.guard.PauseReason(), L"");

    g.guard.Pause(L"", 0);  // no reason, no pause
    EXPECT_FALSE(g.guard.IsPaused());
}

// Both parts are needed: the pause must be in force and its reason must be the manual one. The
// last row has the manual reason without a pause and is not a match.
TEST(Guard, ManualPauseIsTheOneAStartLifts) {
    static const struct {
        bool paused;
        const wchar_t* reason;
        bool manual;
    } cases[] = {
        {false, L"", false},
        {true, L"手动暂停", true},
        {true, L"手动暂停：临时有事", true},
        {true, L"命中「退款」", false},
        {true, L"每分钟超过上限", false},
        {false, L"手动暂停", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsManualPause(c.paused, c.reason), c.manual) << c.reason;
}

TEST(Guard, CrowdedCooldownMapDropsOnlyOldConversations) {
    ClockedGuard g;
    // The limits are raised because the 513 old sends are still within the hour when Allow is
    // asked below; with the usual 40 an hour it would refuse old0 for that reason.
    g.guard.Configure({}, 100000, 100000, 100000, 20, false, L"", L"");
    for (int i = 0; i < 513; ++i) g.guard.RecordSent(L"old" + std::to_wstring(i));
    g.now += 601;  // older than max(10 x 20 s, 600 s)
    g.guard.RecordSent(L"fresh");
    g.now += 1;
    EXPECT_FALSE(g.Allow(L"fresh"));  // pruning keeps the fresh key and its cooldown
    // old0 was sent 602 s ago, far beyond its 20 s cooldown, so forgetting it cannot change the
    // answer.
    EXPECT_TRUE(g.Allow(L"old0"));
    EXPECT_EQ(g.guard.CooldownRemaining(L"old0"), 0.0);
}

}  // namespace
}  // namespace lmj
