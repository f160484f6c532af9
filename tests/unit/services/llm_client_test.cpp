#include "services/llm_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/cloud_fake_client.h"
#include "core/json_value.h"
#include "core/text_util.h"
#include "services/llm_verify_gate.h"

namespace lmj {
namespace {

using testing_util::Canned;
using testing_util::CannedBody;
using testing_util::CannedJson;
using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;
using testing_util::JsonList;
using testing_util::JsonObject;
using testing_util::LoggedHeader;

TEST(LlmClient, CleanModelReply) {
    static const struct {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L"回复：\u201c亲，今天发货哦\u201d", L"亲，今天发货哦"},
        {L"回复：答：亲，在的", L"亲，在的"},
        {L"  回复:  '好的'  ", L"好的"},
        {L"答:\"\"双引号\"\"", L"双引号"},
        {L"亲，\r\n\r\n今天  发货\u3000哦", L"亲， 今天 发货 哦"},
        {L"a\u00a0\u00a0b", L"a\u00a0\u00a0b"},      // NO-BREAK SPACE is no part of a run
        {L"答：回复：先答后回", L"回复：先答后回"},  // each prefix once, in order
        {L"\"\"", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanModelReply(c.input), c.expected) << c.input;
}

TEST(LlmClient, FormatWinError) {
    EXPECT_EQ(FormatWinError(0xDEADBEEFul), L"错误码 3735928559");
    std::wstring not_found = FormatWinError(2);
    ASSERT_FALSE(not_found.empty());
    EXPECT_EQ(not_found, TrimWhitespace(not_found));  // the system's trailing line break is gone
    EXPECT_FALSE(StartsWith(not_found, L"错误码"));
}

TEST(LlmClient, ConfigureDefaults) {
    LlmClient client;
    EXPECT_EQ(client.base_url(), kDefaultLlmBaseUrl);
    EXPECT_EQ(client.model(), L"deepseek-chat");
    client.Configure(L"  sk-1 \r\n", L"  https://api.example.com/v1// ", L"", 0.7, 0, L"k", -1);
    EXPECT_EQ(client.api_key(), L"sk-1");
    EXPECT_EQ(client.base_url(), L"https://api.example.com/v1");
    EXPECT_EQ(client.model(), L"deepseek-chat");
    EXPECT_DOUBLE_EQ(client.temperature(), 0.7);
    EXPECT_EQ(client.max_tokens(), 300);
    EXPECT_EQ(client.timeout_sec(), 30);
    EXPECT_EQ(client.knowledge(), L"k");
    client.Configure(L"k", L"  ", L" m ", 0, 64, L"", 8);
    EXPECT_EQ(client.base_url(), kDefaultLlmBaseUrl);
    EXPECT_EQ(client.model(), L" m ");  // used as given
    EXPECT_EQ(client.max_tokens(), 64);
    EXPECT_EQ(client.timeout_sec(), 8);
}

TEST(LlmClient, EndpointsRefusedBeforeSending) {
    const std::wstring port_text = L"接口地址无效：端口必须是 1-65535（";
    static const struct {
        const wchar_t* url;
        std::wstring error;
    } cases[] = {
        {L"https://api.example.com:0", port_text + L"https://api.example.com:0）"},
        {L"https://api.example.com:65536", port_text + L"https://api.example.com:65536）"},
        {L"https://api.example.com:abc", port_text + L"https://api.example.com:abc）"},
        {L"https://:8080/v1", L"接口地址无效：https://:8080/v1"},
        {L"http://LOCALHOST:8080",
         L"接口地址不安全：必须使用 https://（当前 http://LOCALHOST:8080 会让 API Key 以明文经过网络）"},
        {L"http://example.com/v1",
         L"接口地址不安全：必须使用 https://（当前 http://example.com/v1 会让 API Key 以明文经过网络）"},
        // The address shows without user information, query or fragment.
        {L"http://example.com/v1?key=sk-1#f",
         L"接口地址不安全：必须使用 https://（当前 http://example.com/v1 会让 API Key 以明文经过网络）"},
        {L"https://user:s3cret@api.example.com/v1?key=sk-1", port_text + L"https://api.example.com/v1）"},
        {L"https://user:s3cret@api.example.com:0", port_text + L"https://\u2026）"},
        {L"https://:8080/v1?key=sk-1", L"接口地址无效：https://:8080/v1"},
        {L"user:s3cret@api.example.com/v1", port_text + L"api.example.com/v1）"},
    };
    for (const auto& c : cases) {
        LlmClient client;
        std::vector<int> waits;
        client.SetSleeper([&waits](int ms) { waits.push_back(ms); });
        client.Configure(L"sk-x", c.url, L"", 0.3, 300, L"", 1);
        for (int i = 0; i < 2; ++i) {  // the same text on every request until reconfigured
            LlmResult r = client.TestConnection();
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.error) << c.url;
            EXPECT_EQ(r.http_status, 0);
        }
        EXPECT_TRUE(waits.empty());
    }
}

TEST(LlmClient, MissingOrUnsafeKeySendsNothing) {
    LlmClient client;
    std::vector<int> waits;
    client.SetSleeper([&waits](int ms) { waits.push_back(ms); });
    client.Configure(L"", L"http://127.0.0.1:1", L"", 0.3, 300, L"", 1);
    EXPECT_EQ(client.Complete({{"user", L"在吗"}}).error, L"未配置 DeepSeek API Key");
    client.Configure(L"sk-1\r\nX-Evil: 1", L"http://127.0.0.1:1", L"", 0.3, 300, L"", 1);
    EXPECT_EQ(client.TestConnection().error, L"API Key 含有换行或控制字符，已拒绝发送，请重新填写");
    EXPECT_TRUE(waits.empty());
}

TEST(LlmClient, UnreachableEndpointIsRetriedTwice) {
    LlmClient client;
    std::vector<int> waits;
    client.SetSleeper([&waits](int ms) { waits.push_back(ms); });
    client.Configure(L"sk-x", L"http://127.0.0.1:1", L"", 0.3, 300, L"", 1);
    LlmResult r = client.Complete({{"user", L"在吗"}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(StartsWith(r.error, L"网络错误：")) << r.error;
    EXPECT_EQ(waits, (std::vector<int>{1200, 2400}));
}

class LlmFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake_.Ping()) << "the cloud fake does not answer on port " << CloudFakePort();
        key_ = CloudFakeClient::UniqueName("sk");
        fake_.AddLlmKey(key_);
        client_.SetSleeper([this](int ms) { waits_.push_back(ms); });
        Configure(L"/v1");
    }
    void Configure(const std::wstring& prefix, double temperature = 0.3, const std::wstring& knowledge = L"",
                   int timeout = 5) {
        client_.Configure(Utf8ToWide(key_), fake_.BaseUrl(prefix) + L"/", L"", temperature, 300, knowledge, timeout);
    }
    std::vector<JsonValue> Requests() { return fake_.Requests("", key_, "chat"); }

    CloudFakeClient fake_{CloudFakePort()};
    std::string key_;
    LlmClient client_;
    std::vector<int> waits_;
};

std::string Message(const char* role, const std::string& content) {
    return JsonObject({{"role", role}, {"content", content}}).Dump(0);
}

TEST_F(LlmFakeTest, CompleteRequestOnTheWire) {
    LlmResult r = client_.Complete({{"user", L"这个不粘锅吗"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, L"好的，亲。");
    EXPECT_EQ(r.http_status, 200);
    std::vector<JsonValue> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Get("target").AsString(), "/v1/chat/completions");
    EXPECT_EQ(LoggedHeader(requests[0], "Authorization"), "Bearer " + key_);
    EXPECT_EQ(LoggedHeader(requests[0], "Content-Type"), "application/json");
    EXPECT_EQ(LoggedHeader(requests[0], "User-Agent"), "LmjCsAssistant/1.0");
    std::string expected =
        "{\"model\":\"deepseek-chat\",\"temperature\":0.29999999999999999,"
        "\"max_tokens\":300,\"stream\":false,\"messages\":[" +
        Message("system", WideToUtf8(LlmSystemPrompt())) + "," + Message("user", "这个不粘锅吗") + "]}";
    EXPECT_EQ(requests[0].Get("body").AsString(), expected);
}

TEST_F(LlmFakeTest, KnowledgeIsAppendedAndCut) {
    std::wstring knowledge = std::wstring(6001, L'知');
    Configure(L"", 0, knowledge);
    ASSERT_TRUE(client_.Complete({{"user", L"在吗"}, {"assistant", L"在的"}, {"user", L"发货"}}).ok);
    JsonValue body = JsonValue::Parse(Requests().back().Get("body").AsString());
    EXPECT_EQ(Requests().back().Get("target").AsString(), "/chat/completions");
    EXPECT_EQ(body.Get("temperature").Dump(0), "0");
    const JsonValue& messages = body.Get("messages");
    ASSERT_EQ(messages.Size(), 4u);
    EXPECT_EQ(messages.At(0).Get("content").AsWString(),
              LlmSystemPrompt() + L"\n以下是本店商品知识与话术资料，回答时优先参考：\n" + std::wstring(6000, L'知'));
    EXPECT_EQ(messages.At(2).Get("role").AsString(), "assistant");

    Configure(L"", 0.3, L" \r\n\u3000 ");
    ASSERT_TRUE(client_.Complete({{"user", L"在吗"}}).ok);
    body = JsonValue::Parse(Requests().back().Get("body").AsString());
    EXPECT_EQ(body.Get("messages").At(0).Get("content").AsWString(), LlmSystemPrompt());
}

TEST_F(LlmFakeTest, TestConnectionRequest) {
    client_.Configure(Utf8ToWide(key_), fake_.BaseUrl(), L"", 0.9, 50, L"知识", 30);
    LlmResult r = client_.TestConnection();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, L"正常");
    EXPECT_EQ(Requests().back().Get("body").AsString(),
              "{\"model\":\"deepseek-chat\",\"temperature\":0,\"max_tokens\":8,\"messages\":["
              "{\"role\":\"user\",\"content\":\"只回复两个字：正常\"}]}");
}

TEST_F(LlmFakeTest, OcrCheckCarriesOnlyItsOwnInstruction) {
    client_.Configure(Utf8ToWide(key_), fake_.BaseUrl(), L"deepseek-chat", 0, 64, L"", 8);
    LlmResult r = client_.CompletePlain({{"user", BuildLlmVerifyPrompt(L"这个不粘锅吗")}});
    ASSERT_TRUE(r.ok) << r.error;
    LlmVerifyReply verdict = ParseLlmVerifyReply(r.text);
    EXPECT_TRUE(verdict.parsed);
    EXPECT_EQ(verdict.corrected, L"这个不粘锅吗");
    JsonValue body = JsonValue::Parse(Requests().back().Get("body").AsString());
    EXPECT_EQ(body.Get("max_tokens").AsInt(), 64);
    EXPECT_EQ(body.Get("temperature").Dump(0), "0");
    const JsonValue& messages = body.Get("messages");
    ASSERT_EQ(messages.Size(), 1u);  // no reply-writer system prompt
    EXPECT_EQ(messages.At(0).Get("role").AsString(), "user");
    EXPECT_EQ(messages.At(0).Get("content").AsWString(), BuildLlmVerifyPrompt(L"这个不粘锅吗"));
}

TEST_F(LlmFakeTest, StatusHandling) {
    auto content = [](const std::string& text) {
        return CannedJson(
            200, JsonObject({{"choices", JsonList({JsonObject({{"message", JsonObject({{"content", text}})}})})}}));
    };
    const std::string teapot = std::string(310, 't');
    const struct Case {
        const char* name;
        std::vector<JsonValue> responses;
        size_t requests;
        std::vector<int> waits;
        bool ok;
        std::wstring text_or_error;
        int http_status;
    } cases[] = {
        {"401", {Canned(401)}, 1, {}, false, L"API Key 无效（401），请检查密钥", 401},
        {"402", {Canned(402)}, 1, {}, false, L"账户余额不足（402），请到 DeepSeek 平台充值", 402},
        {"500 three times", {Canned(500), Canned(500), Canned(500)}, 3, {1500, 3000}, false, L"服务繁忙（500）", 500},
        {"429 three times", {Canned(429), Canned(429), Canned(429)}, 3, {1500, 3000}, false, L"服务繁忙（429）", 429},
        {"503 then an answer", {Canned(503)}, 2, {1500}, true, L"好的，亲。", 200},
        {"418", {CannedBody(418, teapot)}, 1, {}, false, L"HTTP 418：" + std::wstring(300, L't'), 418},
        {"200 not JSON", {CannedBody(200, "<html>")}, 1, {}, false, L"响应格式异常：<html>", 200},
        {"200 without choices",
         {CannedJson(200, JsonObject({{"choices", JsonValue::MakeArray()}}))},
         1,
         {},
         false,
         L"响应里没有 choices：{\"choices\":[]}",
         200},
        {"200 empty content", {content(" ")}, 1, {}, false, L"模型返回空内容", 200},
        {"200 choices not a list",
         {CannedJson(200, JsonObject({{"choices", JsonObject({{"text", "x"}})}}))},
         1,
         {},
         false,
         L"模型返回空内容",
         200},
        {"200 choices a text",
         {CannedJson(200, JsonObject({{"choices", "x"}}))},
         1,
         {},
         false,
         L"响应里没有 choices：{\"choices\":\"x\"}",
         200},
        {"200 cleaned content", {content("回复：\u201c亲，今天发\u201d")}, 1, {}, true, L"亲，今天发", 200},
        {"200 numeric content",
         {CannedJson(200,
                     JsonObject({{"choices", JsonList({JsonObject({{"message", JsonObject({{"content", 42}})}})})}}))},
         1,
         {},
         true,
         L"42",
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key_ = CloudFakeClient::UniqueName("sk");
        fake_.AddLlmKey(key_);
        JsonValue queued = JsonValue::MakeArray();
        for (const JsonValue& v : c.responses) queued.Push(v);
        fake_.QueueForKey(key_, queued);
        Configure(L"");
        waits_.clear();
        LlmResult r = client_.Complete({{"user", L"在吗"}});
        EXPECT_EQ(Requests().size(), c.requests);
        EXPECT_EQ(waits_, c.waits);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(c.ok ? r.text : r.error, c.text_or_error);
        EXPECT_EQ(r.http_status, c.http_status);
    }
}

// A caller that is being stopped abandons the remaining attempts: it waits for the attempt in
// progress, not for every retry of an outage.
TEST_F(LlmFakeTest, ACancelledCallerStopsRetrying) {
    fake_.QueueForKey(key_, JsonList({Canned(503), Canned(503), Canned(503)}));
    bool cancelled = false;
    client_.SetSleeper([&](int ms) {
        waits_.push_back(ms);
        cancelled = true;  // the stop arrives during the first wait
    });
    client_.SetCancelCheck([&] { return cancelled; });
    LlmResult r = client_.Complete({{"user", L"在吗"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, L"服务繁忙（503）");
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_EQ(waits_, (std::vector<int>{1500}));

    // Cancelled before the first wait: not even that.
    fake_.QueueForKey(key_, JsonList({Canned(503), Canned(503), Canned(503)}));
    waits_.clear();
    EXPECT_FALSE(client_.Complete({{"user", L"在吗"}}).ok);
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(LlmFakeTest, UnknownKeyIsRejected) {
    client_.Configure(L"sk-nobody-has-this", fake_.BaseUrl(), L"", 0.3, 300, L"", 5);
    EXPECT_EQ(client_.TestConnection().error, L"API Key 无效（401），请检查密钥");
}

TEST_F(LlmFakeTest, ConnectionIsKeptBetweenRequests) {
    ASSERT_TRUE(client_.Complete({{"user", L"一"}}).ok);
    ASSERT_TRUE(client_.Complete({{"user", L"二"}}).ok);
    Configure(L"/v1");
    ASSERT_TRUE(client_.Complete({{"user", L"三"}}).ok);
    std::vector<JsonValue> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Get("conn").AsInt(), requests[1].Get("conn").AsInt());
}

TEST_F(LlmFakeTest, SlowAnswerTimesOutAndIsRetried) {
    fake_.QueueForKey(key_, JsonList({JsonObject({{"pass", true}, {"delay_ms", 3000}})}));
    Configure(L"", 0.3, L"", 1);
    LlmResult r = client_.Complete({{"user", L"在吗"}});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(waits_, (std::vector<int>{1200}));
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(LlmFakeTest, ReconfiguringDoesNotWaitForARunningRequest) {
    fake_.QueueForKey(key_, JsonList({JsonObject({{"pass", true}, {"delay_ms", 1500}})}));
    std::atomic<bool> done{false};
    LlmResult slow;
    std::thread request([&] {
        slow = client_.Complete({{"user", L"在吗"}});
        done = true;
    });
    for (int i = 0; i < 100 && Requests().empty(); ++i) SleepMs(20);
    ASSERT_FALSE(Requests().empty());
    std::string other = CloudFakeClient::UniqueName("sk");
    fake_.AddLlmKey(other);
    client_.Configure(Utf8ToWide(other), fake_.BaseUrl(), L"", 0.3, 300, L"", 5);
    EXPECT_FALSE(done.load());  // the settings window is not held up by the running check
    EXPECT_EQ(client_.api_key(), Utf8ToWide(other));
    request.join();
    EXPECT_TRUE(slow.ok) << slow.error;
    EXPECT_TRUE(client_.Complete({{"user", L"在吗"}}).ok);
    EXPECT_EQ(fake_.Requests("", other, "chat").size(), 1u);
}

}  // namespace
}  // namespace lmj
