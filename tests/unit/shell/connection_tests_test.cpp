// The AI settings window's two connection tests against the loopback cloud and LLM fake:
// success, a wrong key, a session a human agent holds, and a server that is down.
#include "shell/connection_tests.h"

#include <gtest/gtest.h>

#include "common/cloud_fake_client.h"
#include "core/text_util.h"

namespace lmj {
namespace {

using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;
using testing_util::JsonObject;

// Nothing listens on port 1 of the loopback address.
const wchar_t kServerDown[] = L"http://127.0.0.1:1";

// Network failures end in a system text that differs between systems: only its start is fixed.
void ExpectResult(const ConnectionTestResult& got, bool ok, const std::wstring& text, bool prefix_only) {
    EXPECT_EQ(got.ok, ok);
    if (prefix_only) {
        EXPECT_TRUE(StartsWith(got.text, text)) << WideToUtf8(got.text);
    } else {
        EXPECT_EQ(got.text, text);
    }
}

class ConnectionTests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fake_.Ping()) << "no cloud fake on port " << CloudFakePort(); }
    CloudFakeClient fake_{CloudFakePort()};
    // The retry waits are skipped; the attempts still happen.
    TestSleeper no_wait_ = [](int) {};
};

TEST_F(ConnectionTests, DeepSeek) {
    const std::string key = CloudFakeClient::UniqueName("sk-conn");
    fake_.AddLlmKey(key);
    const std::wstring v1 = fake_.BaseUrl(L"/v1");
    static const wchar_t kOk[] = L"✓ DeepSeek 连接成功！模型 deepseek-chat 已响应：正常";
    const struct {
        const char* label;
        DeepSeekTestArgs args;
        bool ok;
        std::wstring text;
        bool prefix_only;
    } cases[] = {
        {"success", {Utf8ToWide(key), v1, L"deepseek-chat"}, true, kOk, false},
        {"wrong key 401",
         {L"sk-nobody-has-this", v1, L"deepseek-chat"},
         false,
         L"✗ DeepSeek 连接失败：API Key 无效（401），请检查密钥",
         false},
        {"server down",
         {Utf8ToWide(key), std::wstring(kServerDown) + L"/v1", L"deepseek-chat"},
         false,
         L"✗ DeepSeek 连接失败：网络错误：",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectResult(RunDeepSeekTest(c.args, no_wait_), c.ok, c.text, c.prefix_only);
    }
    // The test asked with the typed model and key, nothing else.
    const std::vector<JsonValue> sent = fake_.Requests("", key, "chat");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(testing_util::LoggedHeader(sent[0], "Authorization"), "Bearer " + key);
}

TEST_F(ConnectionTests, Cloud) {
    const std::string app = CloudFakeClient::UniqueName("conn");
    const std::string held = CloudFakeClient::UniqueName("held");
    fake_.AddApp(app, "conn-secret", "any");
    fake_.AddApp(held, "held-secret", "any");
    fake_.SetChannel(held, JsonObject({{"default_reply", JsonValue("")}}));
    const std::wstring base = fake_.BaseUrl();
    const struct {
        const char* label;
        CloudTestArgs args;
        bool ok;
        std::wstring text;
        bool prefix_only;
    } cases[] = {
        {"success, no token",
         {base, Utf8ToWide(app), L"conn-secret", L"c1", L""},
         true,
         L"✓ 耀林云连接成功！AI 回复：亲，默认发中通快递，一般48小时内发货。",
         false},
        {"wrong secret 401",
         {base, Utf8ToWide(app), L"wrong", L"c1", L""},
         false,
         L"✗ 耀林云连接失败：开放接口鉴权失败（401）：应用凭证无效",
         false},
        {"taken over",
         {base, Utf8ToWide(held), L"held-secret", L"c1", L"tok"},
         true,
         L"⚠ 接口通了，但该会话已被人工接管（reply 为空），属正常状态",
         false},
        {"server down",
         {kServerDown, Utf8ToWide(app), L"conn-secret", L"c1", L""},
         false,
         L"✗ 耀林云连接失败：网络错误：",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectResult(RunCloudTest(c.args, no_wait_), c.ok, c.text, c.prefix_only);
    }
    // One real buyer message from a self-test visitor named "连接测试".
    const std::vector<JsonValue> sent = fake_.Requests(app, "", "channel");
    ASSERT_FALSE(sent.empty());
    const JsonValue body = JsonValue::Parse(sent[0].Get("body").str);
    EXPECT_EQ(body.Get("content").str, "你们默认发哪个快递？");
    EXPECT_EQ(body.Get("name").str, "连接测试");
    EXPECT_EQ(body.Get("visitor_id").str.rfind("lmj_selftest_", 0), 0u);
}

}  // namespace
}  // namespace lmj
