// The settings windows' rules without a window: the reply delay, the AI patch, the status
// texts and the check that a patch reached config.json.
#include "shell/settings_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/text_util.h"

namespace lmj {
namespace {

TEST(ReplySettingsRules, DelayShownRoundedAsConfigured) {
    static const struct {
        double seconds;
        const wchar_t* shown;
    } cases[] = {
        {2.6, L"3"},
        {2.4, L"2"},
        {5, L"5"},
        {0, L"0"},
        {200, L"200"},  // only Save limits the range
        {-2.6, L"-2"},  // the number plus 0.5, truncated
        {kEngineDefaultReplyDelaySec, L"3"},
        {std::numeric_limits<double>::quiet_NaN(), L"3"},
        {1e300, L"1000000"},
    };
    for (const auto& c : cases) {
        // The checks are EXPECTs, so the loop goes on after a failing row; the trace tells which
        // input it was.
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ReplyDelayDisplay(c.seconds), c.shown);
    }
}

// Digits are read from the first character up to the first one that is not a digit, so a leading
// blank gives 0 just as letters do. Only an empty field means 5. Results stop at 120, and the
// twenty-digit row, too big for 64 bits, must reach that limit without wrapping round.
TEST(ReplySettingsRules, DelayParsedFromTheField) {
    static const struct {
        const wchar_t* text;
        int delay;
    } cases[] = {
        {L"", 5},    {L"0", 0},     {L"999", 120}, {L"120", 120}, {L"121", 120},
        {L"abc", 0}, {L"45秒", 45}, {L"007", 7},   {L" 8", 0},    {L"99999999999999999999", 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        EXPECT_EQ(ParseReplyDelay(c.text), c.delay);
    }
}

// The two flags differ between the calls, so swapped arguments would fail: the first picks the
// skip wording, the second the relay's on or off.
TEST(ReplySettingsRules, SavedLine) {
    EXPECT_EQ(ReplySettingsSavedLine(5, false, true), L"回复设置已保存：延迟 5 秒，始终自动回复，坐席回复转发=开");
    EXPECT_EQ(ReplySettingsSavedLine(0, true, false), L"回复设置已保存：延迟 0 秒，他人已回复则跳过，坐席回复转发=关");
}

// The common starting point of the patch tests. Blanks surround the key, address and secret to
// show trimming; the two empty texts behave differently, since the cloud address gets a default
// while the channel token stays empty.
AiSettingsInput FullInput() {
    AiSettingsInput in;
    in.api_key = L"  sk-abc \t";
    in.base_url = L" http://127.0.0.1:9/v1 ";
    in.model = L"deepseek-chat";
    in.llm_checked = true;
    in.cloud_checked = true;
    in.cloud_base_url = L"";
    in.app_id = L"ap_1";
    in.app_secret = L" kvs_s ";
    in.channel_id = L"c9";
    in.channel_token = L"";
    return in;
}

TEST(AiSettingsRules, PatchMembersInOrderTrimmedAndDefaulted) {
    const AiPatch p = BuildAiPatch(FullInput());
    // Comparing the whole dump also pins the order of the members and shows that no extra one
    // slips in.
    EXPECT_EQ(p.patch.Dump(),
              "{\"api_key\":\"sk-abc\",\"base_url\":\"http://127.0.0.1:9/v1\",\"model\":\"deepseek-chat\","
              "\"llm_enabled\":true,\"yorin\":{\"enabled\":true,\"base_url\":\"https://openapi.yorincloud.com\","
              "\"app_id\":\"ap_1\",\"app_secret\":\"kvs_s\",\"channel_id\":\"c9\",\"channel_token\":\"\"}}");
    EXPECT_TRUE(p.llm_on);
    EXPECT_TRUE(p.cloud_on);
}

// DeepSeek counts as on only when it is ticked and the key is more than blanks, the ideographic
// space U+3000 included. The cloud switch follows its tick alone.
TEST(AiSettingsRules, SwitchesAndDefaults) {
    static const struct {
        const char* label;
        const wchar_t* key;
        bool llm_checked;
        bool cloud_checked;
        bool llm_on;
        bool cloud_on;
    } cases[] = {
        {"ticked with a key", L"sk-1", true, false, true, false},
        {"ticked, key of blanks", L"  \u3000 ", true, true, false, true},
        {"key but not ticked", L"sk-1", false, true, false, true},
        {"both off", L"", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AiSettingsInput in = FullInput();
        in.api_key = c.key;
        in.llm_checked = c.llm_checked;
        in.cloud_checked = c.cloud_checked;
        // Blanks alone and an empty text must both lead to the default.
        in.base_url = L"  ";
        in.model = L"";
        const AiPatch p = BuildAiPatch(in);
        EXPECT_EQ(p.llm_on, c.llm_on);
        EXPECT_EQ(p.cloud_on, c.cloud_on);
        EXPECT_EQ(p.patch.Get("llm_enabled").boolean, c.llm_on);
        EXPECT_EQ(p.patch.Get("yorin").Get("enabled").boolean, c.cloud_on);
        EXPECT_EQ(p.patch.Get("base_url").str, "https://api.deepseek.com");
        EXPECT_EQ(p.patch.Get("model").str, "deepseek-chat");
        EXPECT_EQ(p.patch.Get("api_key").AsWString(), TrimWhitespace(c.key));
    }
}

TEST(AiSettingsRules, AFieldWithoutItsControlStaysOutOfThePatch) {
    AiSettingsInput in = FullInput();
    // A reset field is not an empty one: FullInput's empty channel_token reaches the patch as "",
    // but after the reset the member is left out.
    in.api_key.reset();
    in.app_secret.reset();
    in.channel_token.reset();
    const AiPatch p = BuildAiPatch(in);
    EXPECT_FALSE(p.patch.Has("api_key"));
    // Without the key field nothing says whether the endpoint may be used: the flag stays too.
    EXPECT_FALSE(p.patch.Has("llm_enabled"));
    EXPECT_FALSE(p.patch.Get("yorin").Has("app_secret"));
    EXPECT_FALSE(p.patch.Get("yorin").Has("channel_token"));
    EXPECT_EQ(p.patch.Get("yorin").Get("app_id").str, "ap_1");

    // With no field set the yorin object is dropped as well, not written as an empty object.
    const AiPatch none = BuildAiPatch(AiSettingsInput());
    EXPECT_EQ(none.patch.Dump(), "{}");
}

// The cloud is named as the fallback only when both sources are on; alone it takes DeepSeek's
// place in the order.
TEST(AiSettingsRules, ReplyOrderStatus) {
    const std::wstring head = L"✓ 已保存并立即生效。回复顺序：知识库 → ";
    EXPECT_EQ(ReplyOrderStatus(true, true), head + L"DeepSeek（失败时耀林云兜底）");
    EXPECT_EQ(ReplyOrderStatus(true, false), head + L"DeepSeek");
    EXPECT_EQ(ReplyOrderStatus(false, true), head + L"耀林云");
    EXPECT_EQ(ReplyOrderStatus(false, false), head + L"（无，只走知识库）");
}

TEST(AiSettingsRules, UnsavedKeysAreThePatchLeavesTheFileDoesNotHold) {
    const JsonValue patch = BuildAiPatch(FullInput()).patch;
    std::string error;
    JsonValue saved = JsonValue::Parse(patch.Dump(), &error);
    ASSERT_TRUE(error.empty());
    // A key that only the file holds must not be reported, because the comparison runs from the
    // patch to the file.
    saved.Set("other", JsonValue("kept"));
    EXPECT_TRUE(UnsavedPatchKeys(patch, saved).empty());

    JsonValue stale = saved;
    JsonValue yorin = stale.Get("yorin");
    // Only this leaf changes before the object is set back, so the other yorin leaves still match
    // and stay out of the result.
    yorin.Set("app_secret", JsonValue(""));
    stale.Set("yorin", yorin);
    stale.Set("llm_enabled", JsonValue("true"));  // a text is not the flag
    EXPECT_EQ(UnsavedPatchKeys(patch, stale), (std::vector<std::string>{"llm_enabled", "yorin.app_secret"}));
    // Four top-level leaves and six under yorin make ten; yorin itself is not counted. The empty
    // channel_token is, so a missing member differs from an empty text.
    EXPECT_EQ(UnsavedPatchKeys(patch, JsonValue()).size(), 10u);
}

TEST(ConnectionTestTexts, ImmediateAnswers) {
    EXPECT_EQ(EmptyKeyResult().text, L"✗ API Key 是空的，请先填入 sk- 开头的密钥");
    EXPECT_FALSE(EmptyKeyResult().ok);
    static const struct {
        const wchar_t* app_id;
        const wchar_t* secret;
        const wchar_t* channel;
        const wchar_t* text;
    } cases[] = {
        {L"", L"", L"", L"✗ 还缺：App ID App Secret 渠道 ID （渠道 ID 在后台「渠道接入」里取）"},
        {L"a", L"s", L"", L"✗ 还缺：渠道 ID （渠道 ID 在后台「渠道接入」里取）"},
        {L"", L"s", L"c", L"✗ 还缺：App ID （渠道 ID 在后台「渠道接入」里取）"},
        {L"a", L"s", L"c", L""},
    };
    for (const auto& c : cases) {
        const ConnectionTestResult r = MissingCloudFields(c.app_id, c.secret, c.channel);
        EXPECT_EQ(r.text, c.text);
        // An empty text is the sign that nothing is missing, and ok has to agree with it.
        EXPECT_EQ(r.ok, r.text.empty());
    }
}

// In the fourth row the second flag of CloudOutcome outweighs the failure: the result is ok and
// the passed error text does not appear. The same call without that flag reports the error.
TEST(ConnectionTestTexts, Outcomes) {
    static const struct {
        ConnectionTestResult got;
        bool ok;
        const wchar_t* text;
    } cases[] = {
        {DeepSeekOutcome(true, L"m1", L"正常", L""), true, L"✓ DeepSeek 连接成功！模型 m1 已响应：正常"},
        {DeepSeekOutcome(false, L"m1", L"", L"API Key 无效（401），请检查密钥"), false,
         L"✗ DeepSeek 连接失败：API Key 无效（401），请检查密钥"},
        {CloudOutcome(true, false, L"默认中通", L""), true, L"✓ 耀林云连接成功！AI 回复：默认中通"},
        {CloudOutcome(false, true, L"", L"耀林云返回空回复"), true,
         L"⚠ 接口通了，但该会话已被人工接管（reply 为空），属正常状态"},
        {CloudOutcome(false, false, L"", L"开放接口鉴权失败（401）：应用凭证无效"), false,
         L"✗ 耀林云连接失败：开放接口鉴权失败（401）：应用凭证无效"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.ok, c.ok);
        EXPECT_EQ(c.got.text, c.text);
    }
}

}  // namespace
}  // namespace lmj
