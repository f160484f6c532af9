#include "engine/repeat_suppressor.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_util.h"

namespace lmj {
namespace {

const wchar_t kBuyer[] = L"lmj_e582b270e58a";
const wchar_t kHandover[] = L"已为您转接人工客服，请稍候。";
constexpr double kRepeat = 1800;
constexpr double kQuiet = 3600;

TEST(RepeatSuppressor, SameReplyToSameBuyerWithinTheWindowWithTheSecondsLeft) {
    RepeatSuppressor s;
    std::wstring why = L"stale";
    EXPECT_FALSE(s.Check(kBuyer, L"亲，这款有货的", 1000, kRepeat, kQuiet, &why));
    EXPECT_TRUE(why.empty());
    s.Remember(kBuyer, L"亲，这款有货的", 1000);
    EXPECT_TRUE(s.Check(kBuyer, L"亲，这款有货的", 1100, kRepeat, kQuiet, &why));
    EXPECT_EQ(why, L"同一买家 1700 秒内已发过相同回复");
    // Case, spaces and punctuation do not make another reply.
    EXPECT_TRUE(s.Check(kBuyer, L" 亲 这款有货的！ ", 1100, kRepeat, kQuiet));
    EXPECT_FALSE(s.Check(L"lmj_other", L"亲，这款有货的", 1100, kRepeat, kQuiet, &why));
    EXPECT_TRUE(why.empty());
    EXPECT_FALSE(s.Check(kBuyer, L"亲，这款没货了", 1100, kRepeat, kQuiet));
    EXPECT_TRUE(s.Check(kBuyer, L"亲，这款有货的", 2799.5, kRepeat, kQuiet));
    EXPECT_FALSE(s.Check(kBuyer, L"亲，这款有货的", 2800, kRepeat, kQuiet));  // exactly the window
}

TEST(RepeatSuppressor, HandoverNoticesShareOneChannelPerBuyer) {
    RepeatSuppressor s;
    s.Remember(kBuyer, kHandover, 1000);
    std::wstring why;
    // Other wording, so only the hand-over channel can hold it.
    EXPECT_TRUE(s.Check(kBuyer, L"正在为您转接人工客服", 1100, kRepeat, kQuiet, &why));
    EXPECT_EQ(why, L"同一买家已发过转人工通知，3500 秒内不再重复");
    EXPECT_FALSE(s.Check(kBuyer, L"亲，这款有货的", 1100, kRepeat, kQuiet));
    // The repeat window off leaves the hand-over channel working, and the other way round.
    EXPECT_TRUE(s.Check(kBuyer, kHandover, 1100, 0, kQuiet));
    EXPECT_TRUE(s.Check(kBuyer, kHandover, 1100, kRepeat, 0));
    EXPECT_FALSE(s.Check(kBuyer, L"正在为您转接人工客服", 1100, kRepeat, 0));
    EXPECT_FALSE(s.Check(kBuyer, kHandover, 1100, 0, 0));
    EXPECT_FALSE(s.Check(kBuyer, kHandover, 1100, -5, -1));
    EXPECT_FALSE(s.Check(kBuyer, L"正在为您转接人工客服", 4600, kRepeat, kQuiet));
}

TEST(RepeatSuppressor, EmptyBuyerOrEmptyKeyIsNeverRememberedNorSuppressed) {
    RepeatSuppressor s;
    s.Remember(L"", kHandover, 1000);
    s.Remember(kBuyer, L"，。！ 、", 1000);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_FALSE(s.Check(L"", kHandover, 1001, kRepeat, kQuiet));
    s.Remember(kBuyer, kHandover, 1000);
    EXPECT_EQ(s.Size(), 2);  // the reply and the buyer's hand-over time
    EXPECT_FALSE(s.Check(kBuyer, L"！！", 1001, kRepeat, kQuiet));
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_FALSE(s.Check(kBuyer, kHandover, 1001, kRepeat, kQuiet));
}

TEST(RepeatSuppressor, PruneDropsEntriesOlderThanMaxAge) {
    RepeatSuppressor s;
    s.Remember(L"a", L"one", 100);
    s.Remember(L"b", kHandover, 150);
    s.Remember(L"c", L"three", 200);
    EXPECT_EQ(s.Size(), 4);
    s.Prune(250, 100);  // 150 is exactly 100 old and stays
    EXPECT_EQ(s.Size(), 3);
    s.Prune(251, 100);
    EXPECT_EQ(s.Size(), 1);
    // A check prunes with the larger window plus 60 s.
    RepeatSuppressor t;
    t.Remember(L"a", L"one", 0);
    t.Remember(L"b", L"two", 1000);
    t.Check(L"c", L"x", 1861, 1800, 0);
    EXPECT_EQ(t.Size(), 1);
}

TEST(RepeatSuppressor, CapsDropTheOldestTimeFirstThenTheFirstKey) {
    RepeatSuppressor s;
    for (int i = 0; i < 512; ++i) s.Remember(FormatW(L"b%03d", i), L"reply", 1000 + i);
    EXPECT_EQ(s.Size(), 512);
    s.Remember(L"late", L"reply", 5000);
    EXPECT_EQ(s.Size(), 512);
    EXPECT_FALSE(s.Check(L"b000", L"reply", 5001, 1e6, 0));  // evicted: the oldest time
    EXPECT_TRUE(s.Check(L"b001", L"reply", 5001, 1e6, 0));
    EXPECT_TRUE(s.Check(L"late", L"reply", 5001, 1e6, 0));

    RepeatSuppressor ties;
    for (int i = 0; i < 512; ++i) ties.Remember(FormatW(L"b%03d", i), L"reply", 1000);
    ties.Remember(L"a-first", L"reply", 1000);  // equal times: the first key goes, that is this one
    EXPECT_FALSE(ties.Check(L"a-first", L"reply", 1001, 1e6, 0));
    EXPECT_TRUE(ties.Check(L"b000", L"reply", 1001, 1e6, 0));
}

TEST(RepeatSuppressor, HandoverMapKeepsAtMost256Buyers) {
    RepeatSuppressor s;
    for (int i = 0; i < 257; ++i) s.Remember(FormatW(L"b%03d", i), kHandover, 1000 + i);
    EXPECT_EQ(s.Size(), 257 + 256);
    // The first buyer's hand-over time is gone, so other wording passes; its reply key stays.
    EXPECT_FALSE(s.Check(L"b000", L"正在为您转接人工客服", 1300, 0, kQuiet));
    EXPECT_TRUE(s.Check(L"b001", L"正在为您转接人工客服", 1300, 0, kQuiet));
}

TEST(ReplyKey, KeepsDigitsLettersAndCjkOnly) {
    static const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L" 已为您转接人工客服 请稍候! ", L"已为您转接人工客服请稍候"},
        {L"已为您转接人工客服，请稍候。", L"已为您转接人工客服请稍候"},
        {L"OK, Thanks!", L"okthanks"},
        {L"32CM 的锅", L"32cm的锅"},
        {L"，。！ 、", L""},
        {L"\u3400\u4dbf\u4e00\u9fff\ua000", L"\u3400\u4dbf\u4e00\u9fff"},
        {L"Ａｂ", L""},  // full-width letters are not ASCII
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplyKey(c.in), c.out) << WideToUtf8(c.in);
}

TEST(SanitizeReply, MakesTheTextFitToType) {
    static const struct {
        const wchar_t* in;
        int limit;
        const wchar_t* out;
    } cases[] = {
        {L"好的，亲。", 60, L"好的，亲。"},
        {L"  好的，亲。 \r\n", 60, L"好的，亲。"},
        {L"好的，\r\n亲。", 60, L"好的，亲。"},
        {L"OK\r\nthanks", 60, L"OK thanks"},
        {L"OK\r\n\t\nthanks", 60, L"OK thanks"},
        {L"OK \r\nthanks", 60, L"OK thanks"},  // a space before the break: the break just goes
        {L"第1\n2件", 60, L"第1 2件"},
        {L"第一\n2件", 60, L"第一2件"},
        {L"好的   亲。", 60, L"好的 亲。"},
        {L"a\u3000\u3000b", 60, L"a\u3000\u3000b"},  // only U+0020 runs collapse
        {L"", 60, kBuiltInHoldingReply},
        {L"。。。 ", 60, kBuiltInHoldingReply},
        {L"\r\n\t", 60, kBuiltInHoldingReply},
        {L"一二三四五六七八", 4, L"一二三四"},
        {L"一二三四五六七八", 0, L"一二三四五六七八"},
        {L"一二三四五六七八", -3, L"一二三四五六七八"},
        {L"。。。abc", 2, kBuiltInHoldingReply},  // the cut leaves only punctuation
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeReply(c.in, c.limit), c.out) << WideToUtf8(c.in);
    EXPECT_EQ(std::wstring(kBuiltInHoldingReply).size(), 16u);
}

}  // namespace
}  // namespace lmj
