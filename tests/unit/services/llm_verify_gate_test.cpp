#include "services/llm_verify_gate.h"

#include <gtest/gtest.h>

namespace lmj {
namespace {

// The marketplace's mobile site as a link: five-letter secure scheme, "://", a host ending
// in ".com", 28 units in all.
const std::wstring kSiteAddress = L"https://mobile.lumingjie.com";

TEST(LlmVerifyGate, SiteAddressHasTheShapeTheChecksUse) { EXPECT_EQ(kSiteAddress.size(), 28u); }

TEST(LlmVerifyGate, LooksUncertainOcrText) {
    static const struct {
        std::wstring text;
        bool uncertain;
    } cases[] = {
        // Plain buyer text: no tokens spent.
        {L"这个不粘锅吗", false},
        {L"OK", false},
        {L"一般压多久？大概3天吗", false},
        {L"这个不粘锅吗?", false},
        // Worth a check.
        {std::wstring(L"丬匕找不到") + L"\uFFFD", true},
        {L"晴**娃ok", true},
        {kSiteAddress, true},
        {L"179", true},
        {L"179秒后超时", true},
        {std::wstring(80, L'好'), true},
        {L"一丶 \uFFE5 34 · 8 / 2人团", true},
        {L"一丶 \u00A5 34 · 8 / 2人团", true},
        {L"好", true},                         // shorter than 2 units
        {L"在吗在吗在吗\uE001", true},         // private-use unit
        {L"ab", false},                        // two letters and no digit
        {L"a1", true},                         // a digit with at most one word unit
        {L"编号1234", true},                   // digit run of 4 in a short text
        {L"订单编号是12345678请查询", false},  // the same run inside a longer text
        {L"？？！！、。，", true},             // symbols only
        {L"WWW.SHOP里的链接", true},           // noise word after lower-casing
        {L"  这个不粘锅吗  ", false},          // trimmed first
    };
    for (const auto& c : cases) EXPECT_EQ(LooksUncertainOcrText(c.text), c.uncertain) << c.text.size();
}

TEST(LlmVerifyGate, ParseLlmVerifyReply) {
    LlmVerifyReply plain = ParseLlmVerifyReply(L"{\"is_buyer\":true,\"corrected\":\"这个不粘锅吗\"}");
    EXPECT_TRUE(plain.parsed);
    EXPECT_TRUE(plain.is_buyer);
    EXPECT_EQ(plain.corrected, L"这个不粘锅吗");

    LlmVerifyReply fenced = ParseLlmVerifyReply(L"```json\n{\"is_buyer\":false,\"corrected\":\"\"}\n```\n已判断");
    EXPECT_TRUE(fenced.parsed);
    EXPECT_FALSE(fenced.is_buyer);

    LlmVerifyReply unparsed = ParseLlmVerifyReply(L"模型没按格式返回");
    EXPECT_FALSE(unparsed.parsed);
    EXPECT_TRUE(unparsed.is_buyer);

    LlmVerifyReply masked = ParseLlmVerifyReply(L"{\"is_buyer\":true,\"corrected\":\"晴**娃\"}");
    EXPECT_TRUE(masked.parsed);
    EXPECT_TRUE(masked.is_buyer);
    EXPECT_EQ(masked.corrected, L"");

    std::wstring long_fix = L"{\"is_buyer\":true,\"corrected\":\"" + std::wstring(81, L'长') + L"\"}";
    EXPECT_EQ(ParseLlmVerifyReply(long_fix).corrected, L"");
    EXPECT_EQ(ParseLlmVerifyReply(L"{\"corrected\":\"  在吗 \"}").corrected, L"在吗");
    EXPECT_TRUE(ParseLlmVerifyReply(L"{\"corrected\":\"在吗\"}").is_buyer);  // default true
    EXPECT_FALSE(ParseLlmVerifyReply(L"} {").parsed);
    EXPECT_FALSE(ParseLlmVerifyReply(L"{\"is_buyer\":tru}").parsed);
}

TEST(LlmVerifyGate, PromptAsksForAJudgementOnly) {
    std::wstring prompt = BuildLlmVerifyPrompt(L"在吗");
    EXPECT_NE(prompt.find(L"是不是一条真实的买家消息"), std::wstring::npos);
    ASSERT_EQ(prompt.size(), 249u + 2u);
    EXPECT_EQ(prompt.substr(249 - 7), L"待判断文字：\n在吗");
    EXPECT_EQ(BuildLlmVerifyPrompt(L"").size(), 249u);
}

TEST(LlmVerifyGate, GateSequenceWithDefaults) {
    LlmVerifyGate gate;
    gate.Configure(true, true, 60, 20, 86400);
    const std::wstring doubtful = L"丬匕找不到 *";
    EXPECT_EQ(gate.Check(L"这个不粘锅吗", 1000), kVerifyTextLooksCertain);
    EXPECT_EQ(gate.Check(doubtful, 1000), kVerifyAsk);
    gate.NoteCall(1000);
    std::wstring reason = L"stale";
    EXPECT_EQ(gate.Check(doubtful, 1001, nullptr, nullptr, &reason), kVerifyTooSoon);
    EXPECT_EQ(reason, L"距上次校验不足最小间隔");
    gate.Remember(doubtful, 1002, false, L"");
    bool is_buyer = true;
    std::wstring corrected = L"old";
    EXPECT_EQ(gate.Check(doubtful, 1002, &is_buyer, &corrected, &reason), kVerifyCached);
    EXPECT_FALSE(is_buyer);
    EXPECT_EQ(corrected, L"");
    EXPECT_EQ(reason, L"");
    EXPECT_EQ(gate.CallsInLastHour(1002), 1);
    // The cache key ignores letter case and white space.
    EXPECT_EQ(gate.Check(L"丬匕找不到*", 1003), kVerifyCached);
}

TEST(LlmVerifyGate, QuotaAndSwitch) {
    LlmVerifyGate quota;
    quota.Configure(true, false, 0, 2, 86400);
    quota.NoteCall(2000);
    quota.NoteCall(2001);
    std::wstring reason;
    EXPECT_EQ(quota.Check(L"随便什么", 2002, nullptr, nullptr, &reason), kVerifyQuotaUsedUp);
    EXPECT_EQ(reason, L"本小时 DeepSeek 校验配额已用尽");
    // Calls older than an hour no longer count.
    EXPECT_EQ(quota.Check(L"随便什么", 2000 + 3601.5), kVerifyAsk);
    EXPECT_EQ(quota.CallsInLastHour(2000 + 3601.5), 0);

    LlmVerifyGate off;
    off.Configure(false, true, 0, 20, 86400);
    EXPECT_EQ(off.Check(L"随便什么", 3000), kVerifyDisabled);
    LlmVerifyGate zero;
    zero.Configure(true, true, 60, 0, 86400);
    EXPECT_EQ(zero.Check(L"179", 3000), kVerifyDisabled);
    zero.Configure(true, true, -5, -1, -1);  // negatives stored as 0
    EXPECT_EQ(zero.Check(L"179", 3000), kVerifyDisabled);
}

TEST(LlmVerifyGate, VerdictsExpire) {
    LlmVerifyGate gate;
    gate.Configure(true, true, 0, 20, 100);
    gate.Remember(L"179", 1000, false, L"");
    EXPECT_EQ(gate.Check(L"179", 1100), kVerifyCached);
    EXPECT_EQ(gate.Check(L"179", 1100.5), kVerifyAsk);
}

TEST(LlmVerifyGate, CallListIsCapped) {
    LlmVerifyGate gate;
    gate.Configure(true, false, 0, 100000, 86400);
    for (int i = 0; i < 5000; ++i) gate.NoteCall(10000 + i * 0.1);
    EXPECT_EQ(gate.CallsInLastHour(10500), 4096);
}

}  // namespace
}  // namespace lmj
