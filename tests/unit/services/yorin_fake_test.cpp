// YorinClient against the loopback fake of the cloud OpenAPI: what goes over the wire,
// how the platform's answers are classified, retried and switched on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/cloud_fake_client.h"
#include "core/text_util.h"
#include "services/knowledge_base.h"
#include "services/yorin_client.h"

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

const char kSecret[] = "fake-secret-1";
// Expected whenever a channel post ends on a 503 without a body, whether its attempts ran out or
// the caller cancelled.
const wchar_t kUnavailable503[] = L"耀林云服务暂时不可用（HTTP 503），正在重连重试";

// Each test works under an app name of its own, and the fake logs requests and queues responses by
// app, so tests do not see each other's traffic. A test that assigns a new app_ must register it
// with UseProfile and call Configure again before sending, because the client keeps the
// credentials it was last configured with.
class YorinFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a fake that is not
        // running gives this one message per test instead of a row of confusing mismatches.
        ASSERT_TRUE(fake_.Ping()) << "the cloud fake does not answer on port " << CloudFakePort();
        app_ = CloudFakeClient::UniqueName("app");
        fake_.AddApp(app_, kSecret, "any");
        // Waits are recorded in waits_ and not slept. Tests with several steps have to clear the
        // list themselves between them.
        client_.SetSleeper([this](int ms) { waits_.push_back(ms); });
    }

    // This sets up the client alone; what the fake accepts is decided by UseProfile. The timeout
    // is in seconds, while the delays queued on the fake are in milliseconds.
    void Configure(const std::wstring& mode, int retries = 4, const std::wstring& prefix = L"",
                   const std::wstring& token = L"", int timeout = 5) {
        client_.Configure(fake_.BaseUrl(prefix), Utf8ToWide(app_), Utf8ToWide(kSecret), L"c1", L"lmj", timeout, token,
                          retries, mode);
    }
    // Registers the current app_ again with another profile, replacing the "any" of SetUp, which
    // accepts both kinds of authentication.
    void UseProfile(const std::string& profile, const std::string& token = "") {
        fake_.AddApp(app_, kSecret, profile, token);
    }
    // Gives the app's logged requests in order of arrival, with retries as separate entries. An
    // empty route takes them all, so posts and GETs appear in one list.
    std::vector<JsonValue> Requests(const std::string& route = "") { return fake_.Requests(app_, "", route); }
    // "s" for a signed request, "2" for one carrying the secret.
    std::string AuthKinds() {
        // There is one letter per attempt, so "s2s" reads as signed, then with the secret, then
        // signed again.
        std::string kinds;
        for (const JsonValue& r : Requests()) {
            // The signature is looked for first: a request carrying both headers would count as
            // "s". A "?" marks one with neither and matches no expected string in these tests.
            kinds +=
                !LoggedHeader(r, "X-Signature").empty() ? "s" : (!LoggedHeader(r, "X-App-Secret").empty() ? "2" : "?");
        }
        return kinds;
    }

    CloudFakeClient fake_{CloudFakePort()};
    std::string app_;
    YorinClient client_;
    std::vector<int> waits_;
};

TEST_F(YorinFakeTest, ChannelMessageOnTheWire) {
    // This profile refuses a request carrying the secret, so success on a single request means
    // that the signature was accepted.
    UseProfile("v3");
    Configure(L"auto");
    ChannelReply reply = client_.SendChannelMessage(L"lmj_a", L"你好", L"");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.reply, L"亲，默认发中通快递，一般48小时内发货。");
    EXPECT_FALSE(reply.session_id.empty());
    EXPECT_EQ(reply.http_status, 200);
    EXPECT_TRUE(reply.sandbox);
    EXPECT_EQ(reply.channel_type, L"api");
    EXPECT_FALSE(reply.network_error || reply.fatal || reply.taken_over || reply.rate_limited);

    std::vector<JsonValue> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    const JsonValue& r = requests[0];
    EXPECT_EQ(r.Get("method").AsString(), "POST");
    EXPECT_EQ(r.Get("target").AsString(), "/api/openapi/channels/c1/messages");
    EXPECT_EQ(r.Get("body").AsString(), "{\"visitor_id\":\"lmj_a\",\"content\":\"你好\",\"name\":\"鹿鸣集买家\"}");
    EXPECT_EQ(r.Get("auth").AsString(), "v3-ok");  // the fake recomputed the signature
    EXPECT_EQ(LoggedHeader(r, "User-Agent"), "LmjCsAssistant/1.0");
    EXPECT_EQ(LoggedHeader(r, "Content-Type"), "application/json");
    EXPECT_EQ(LoggedHeader(r, "X-App-Id"), app_);
    EXPECT_EQ(LoggedHeader(r, "X-Nonce").size(), 32u);
    EXPECT_EQ(LoggedHeader(r, "X-Signature").size(), 64u);
    // The secret must not accompany the signature, or signing would no longer keep it off the
    // wire.
    EXPECT_EQ(LoggedHeader(r, "X-App-Secret"), "");
    EXPECT_TRUE(waits_.empty());
}

TEST_F(YorinFakeTest, AuthenticationAgainstAppProfiles) {
    // Only auto reacts to an ordinary 401 by switching: "v2" with auto gives "s2", while "v2" with
    // a fixed v3 stops after "s". Under "deny" both kinds fail, and the client is left in v2. A
    // fixed v2 does not start signing even when the 401 text demands it.
    static const struct {
        const char* profile;
        const wchar_t* mode;
        const char* kinds;  // what was sent, attempt by attempt
        bool ok;
        bool signing_after;
        const wchar_t* error;
    } cases[] = {
        {"v3", L"auto", "s", true, true, L""},
        {"v2", L"auto", "s2", true, false, L""},  // falls back at once, no wait
        {"any", L"auto", "s", true, true, L""},
        {"deny", L"auto", "s2", false, false, L"开放接口鉴权失败（401）：应用凭证无效"},
        {"v2", L"v3", "s", false, true, L"开放接口鉴权失败（401）：应用凭证无效"},
        {"v3", L"v2", "2", false, false, L"开放接口鉴权失败（401）：平台已启用 v3 签名鉴权 OPENAPI_REQUIRE_SIGN"},
        {"v2", L"v2", "2", true, false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " / " + WideToUtf8(c.mode));
        // A new name per row starts an empty request log, so AuthKinds shows this row's attempts
        // alone.
        app_ = CloudFakeClient::UniqueName("auth");
        UseProfile(c.profile);
        Configure(c.mode);
        waits_.clear();
        ChannelReply reply = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
        EXPECT_EQ(AuthKinds(), c.kinds);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.fatal, !c.ok);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(client_.signing(), c.signing_after);
        // Changing the kind of authentication is not a backoff retry, so no wait may be recorded
        // even where two requests went out.
        EXPECT_TRUE(waits_.empty());
    }
}

TEST_F(YorinFakeTest, FallbackToV2OutlivesTheRequest) {
    UseProfile("v2");
    Configure(L"auto");
    ASSERT_TRUE(client_.SendChannelMessage(L"lmj_a", L"在吗", L"").ok);
    EXPECT_TRUE(client_.fell_back_to_v2());
    ASSERT_TRUE(client_.FetchMe(0).ok);
    // The post used "s2"; the GET after it goes straight out with the secret. The authentication
    // state belongs to the client and is shared by posts and GETs, which saves a refused request
    // on each later call.
    EXPECT_EQ(AuthKinds(), "s22");
    // A new configuration starts signing again.
    Configure(L"auto");
    EXPECT_TRUE(client_.signing());
    EXPECT_FALSE(client_.fell_back_to_v2());
}

// The letters used below stand for states of auto mode. A signs and has not fallen back; B sends
// the secret after an ordinary 401; C signs again after a fallback, still unconfirmed; D signs and
// is confirmed. The marker is the text OPENAPI_REQUIRE_SIGN in the detail of a 401.
TEST_F(YorinFakeTest, MarkerAfterFallbackConfirmsV3) {
    UseProfile("v3");
    // A queued response is given out before the profile is consulted. The signed first request is
    // therefore refused although the app accepts signatures, and the 401 with the marker then
    // comes from the profile itself when the secret arrives.
    fake_.QueueForApp(app_, "channel", JsonList({CannedJson(401, JsonObject({{"detail", "应用凭证无效"}}))}));
    Configure(L"auto");
    ChannelReply reply = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(AuthKinds(), "s2s");  // A -> B (ordinary 401) -> D (marker) -> accepted
    EXPECT_TRUE(client_.signing());
    EXPECT_TRUE(client_.sign_confirmed());
    EXPECT_TRUE(waits_.empty());
}

TEST_F(YorinFakeTest, V3HintWithoutMarkerReturnsToUnconfirmedV3) {
    // Two refusals are queued and the app still has the "any" profile, so the third request is
    // accepted. The second text mentions v3 but lacks the marker: enough to sign again, not enough
    // to confirm.
    fake_.QueueForApp(app_, "channel",
                      JsonList({CannedJson(401, JsonObject({{"detail", "应用凭证无效"}})),
                                CannedJson(401, JsonObject({{"detail", "请改用 v3 签名"}}))}));
    Configure(L"auto");
    ChannelReply reply = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(AuthKinds(), "s2s");  // A -> B -> C -> accepted
    EXPECT_TRUE(client_.signing());
    EXPECT_FALSE(client_.sign_confirmed());
    // The flag stays set although the client signs again. Together with signing() it tells this
    // state from the initial one, where a 401 would still cause a switch.
    EXPECT_TRUE(client_.fell_back_to_v2());
    // In C a further 401 is final.
    fake_.QueueForApp(app_, "channel", JsonList({CannedJson(401, JsonObject({{"detail", "应用凭证无效"}}))}));
    ChannelReply final_401 = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_TRUE(final_401.fatal);
    // One more "s" and no "2" after it: without this stop, a platform refusing both kinds could
    // send the client back and forth between them.
    EXPECT_EQ(AuthKinds(), "s2ss");
}

// The request was already signed when the platform asked for signing, so sending the secret could
// not help. The client stays as it was and reports the 401 after one request.
TEST_F(YorinFakeTest, MarkerInFirstStateIsFinal) {
    fake_.QueueForApp(
        app_, "channel",
        JsonList({CannedJson(401, JsonObject({{"detail", "平台已启用 v3 签名鉴权 OPENAPI_REQUIRE_SIGN"}}))}));
    Configure(L"auto");
    ChannelReply reply = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_TRUE(reply.fatal);
    EXPECT_EQ(reply.http_status, 401);
    EXPECT_EQ(AuthKinds(), "s");
    EXPECT_TRUE(client_.signing());
    EXPECT_FALSE(client_.fell_back_to_v2());
}

TEST_F(YorinFakeTest, SwitchOnTheLastAttemptGetsOneMore) {
    UseProfile("v2");
    // With a single attempt allowed, the 401 uses it up. The switch still earns one request,
    // otherwise auto could not reach a v2 app when retries is 1.
    Configure(L"auto", 1);
    EXPECT_TRUE(client_.SendChannelMessage(L"lmj_a", L"在吗", L"").ok);
    EXPECT_EQ(AuthKinds(), "s2");

    app_ = CloudFakeClient::UniqueName("last");
    UseProfile("v2");
    // The 503 takes the first of two attempts and the refused signature the second, so the extra
    // request is the third: "ss2". The 600 ms belong to the 503; the switch adds no wait.
    fake_.QueueForApp(app_, "channel", JsonList({Canned(503)}));
    Configure(L"auto", 2);
    waits_.clear();
    EXPECT_TRUE(client_.SendChannelMessage(L"lmj_a", L"在吗", L"").ok);
    EXPECT_EQ(AuthKinds(), "ss2");
    EXPECT_EQ(waits_, (std::vector<int>{600}));

    // The re-send after a switch times out: the 401 stays the last response received.
    app_ = CloudFakeClient::UniqueName("lost");
    UseProfile("any");
    fake_.QueueForApp(app_, "channel",
                      JsonList({CannedJson(401, JsonObject({{"detail", "应用凭证无效"}})),
                                JsonObject({{"pass", true}, {"delay_ms", 3000}})}));
    // The timeout of 1 second runs out before the fake's delay of 3000 ms. The request still shows
    // up in AuthKinds, because the fake logs what arrives whether or not its answer is read.
    Configure(L"auto", 1, L"", L"", 1);
    waits_.clear();
    ChannelReply lost = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_EQ(AuthKinds(), "s2");
    // The reply mixes two attempts: the flag and error text come from the lost second one, the
    // status and raw body from the 401 before it.
    EXPECT_TRUE(lost.network_error);
    EXPECT_TRUE(StartsWith(lost.error, L"网络错误：")) << lost.error;
    EXPECT_EQ(lost.http_status, 401);
    EXPECT_EQ(lost.raw, L"{\"detail\":\"应用凭证无效\"}");
    EXPECT_TRUE(waits_.empty());
}

// The rows are filled in by position and four of the members are neighbouring or near bools, so a
// change in the order of members still compiles and silently alters what the rows mean.
struct ChannelCase {
    const char* name;
    std::vector<JsonValue> responses;  // queued; the fake answers normally after them
    // This is the total number of attempts, the first included: 4 allows three waits.
    int retries;
    // What the fake actually received, which is lower than retries when an answer is final or a
    // retry succeeds.
    size_t requests;
    // One entry shorter than the number of requests in each row, since a wait stands between two
    // attempts.
    std::vector<int> waits;
    bool ok;
    std::wstring error;
    // Set when the attempts run out on something worth retrying, which includes 503, 429 and a
    // malformed 200. It does not mean that the connection itself failed.
    bool network_error;
    // Set for 401, 403 and 404, which repeating the message cannot cure. A 400 or 422 ends the
    // call too but sets neither this nor network_error.
    bool fatal;
    bool rate_limited;
    bool taken_over;
    int http_status;
};

TEST_F(YorinFakeTest, ChannelRepliesAndRetries) {
    const std::string not_json = "<html>bad gateway</html>";
    // The rows show two groups. 408, 425, 429, 503 and a 200 without a usable text reply are tried
    // again after 600, 1200 and 2400 ms. 400, 401, 403, 404, 422, an explicit ok=false and an
    // empty reply end the call at once. An empty reply text means that a human has taken over,
    // while a missing reply is a format error, so the two must not be merged. Status 200 alone
    // proves nothing: it appears here with ok both true and false.
    const std::vector<ChannelCase> cases = {
        {"503 every time",
         {Canned(503), Canned(503), Canned(503), Canned(503)},
         4,
         4,
         {600, 1200, 2400},
         false,
         kUnavailable503,
         true,
         false,
         false,
         false,
         503},
        // A success after retries carries nothing of the failed attempts.
        {"503 twice then accepted",
         {Canned(503), Canned(503)},
         4,
         3,
         {600, 1200},
         true,
         L"",
         false,
         false,
         false,
         false,
         200},
        {"408 and 425 are retried",
         {Canned(408), Canned(425)},
         4,
         3,
         {600, 1200},
         true,
         L"",
         false,
         false,
         false,
         false,
         200},
        // A configuration failure on the last attempt is what the user must see.
        {"503 then 401 ends as a configuration failure",
         {Canned(503), Canned(401)},
         4,
         2,
         {600},
         false,
         L"开放接口鉴权失败（401）：App ID / App Secret 无效，或需要 v3 签名密钥（后台重置密钥一次）",
         false,
         true,
         false,
         false,
         401},
        {"429 every time",
         {Canned(429), Canned(429), Canned(429)},
         3,
         3,
         {600, 1200},
         false,
         L"耀林云调用超限（429：QPS 或日配额用尽），正在退避重试：请到后台调整应用配额",
         true,
         false,
         true,
         false,
         429},
        {"429 with detail, then accepted",
         {CannedJson(429, JsonObject({{"detail", "QPS 超限"}}))},
         3,
         2,
         {600},
         true,
         L"",
         false,
         false,
         false,
         false,
         200},
        {"403 without body",
         {Canned(403)},
         4,
         1,
         {},
         false,
         L"应用或企业已停用（403）：请到后台启用应用",
         false,
         true,
         false,
         false,
         403},
        {"404 without body",
         {Canned(404)},
         4,
         1,
         {},
         false,
         L"渠道不存在或不属于当前应用（404）：请核对渠道 ID（cid）",
         false,
         true,
         false,
         false,
         404},
        {"401 without body in v2",
         {Canned(401)},
         4,
         1,
         {},
         false,
         L"开放接口鉴权失败（401）：App ID / App Secret 无效，或需要 v3 签名密钥（后台重置密钥一次）",
         false,
         true,
         false,
         false,
         401},
        {"422 detail list",
         {CannedJson(422,
                     JsonObject({{"detail", JsonList({JsonObject({{"msg", "Input should be a valid integer"}})})}}))},
         4,
         1,
         {},
         false,
         L"HTTP 422：Input should be a valid integer",
         false,
         false,
         false,
         false,
         422},
        {"400 not JSON",
         {CannedBody(400, not_json)},
         4,
         1,
         {},
         false,
         L"HTTP 400：<html>bad gateway</html>",
         false,
         false,
         false,
         false,
         400},
        {"200 not JSON is retried",
         {CannedBody(200, not_json), CannedBody(200, not_json)},
         2,
         2,
         {600},
         false,
         L"响应格式异常：<html>bad gateway</html>",
         true,
         false,
         false,
         false,
         200},
        {"200 without reply is a format error, not a takeover",
         {CannedJson(200, JsonObject({{"ok", true}, {"session_id", "s9"}})),
          CannedJson(200, JsonObject({{"ok", true}, {"session_id", "s9"}}))},
         2,
         2,
         {600},
         false,
         L"响应格式异常：{\"ok\":true,\"session_id\":\"s9\"}",
         true,
         false,
         false,
         false,
         200},
        {"200 with a non-text reply is a format error",
         {CannedJson(200, JsonObject({{"reply", 5}}))},
         1,
         1,
         {},
         false,
         L"响应格式异常：{\"reply\":5}",
         true,
         false,
         false,
         false,
         200},
        {"200 empty reply: taken over",
         {CannedJson(200, JsonObject({{"ok", true}, {"reply", " \n "}, {"session_id", "s7"}}))},
         4,
         1,
         {},
         false,
         L"耀林云返回空回复（该会话已被人工接管，坐席回复会自动回传）",
         false,
         false,
         false,
         true,
         200},
        {"ok false with detail",
         {CannedJson(200, JsonObject({{"ok", false}, {"detail", "渠道已关闭"}}))},
         4,
         1,
         {},
         false,
         L"耀林云返回 ok=false：渠道已关闭",
         false,
         false,
         false,
         false,
         200},
        {"ok false without detail",
         {CannedJson(200, JsonObject({{"ok", false}}))},
         4,
         1,
         {},
         false,
         L"耀林云返回 ok=false：渠道入站被拒绝",
         false,
         false,
         false,
         false,
         200},
        {"ok missing counts as accepted",
         {CannedJson(200, JsonObject({{"reply", "多行\r\n  回复\u3000好"}}))},
         4,
         1,
         {},
         true,
         L"",
         false,
         false,
         false,
         false,
         200},
    };
    // The row with just {"ok":false} also lacks a reply, yet expects the ok=false text, so ok has
    // to be examined before the reply is missed.
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        app_ = CloudFakeClient::UniqueName("chan");
        UseProfile("any");
        JsonValue queued = JsonValue::MakeArray();
        for (const JsonValue& v : c.responses) queued.Push(v);
        fake_.QueueForApp(app_, "channel", queued);
        // Fixed v2 keeps a 401 from causing a switch and an extra request, so the request count
        // measures retrying alone.
        Configure(L"v2", c.retries);
        waits_.clear();
        ChannelReply r = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
        EXPECT_EQ(Requests().size(), c.requests);
        EXPECT_EQ(waits_, c.waits);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.network_error, c.network_error);
        EXPECT_EQ(r.fatal, c.fatal);
        EXPECT_EQ(r.rate_limited, c.rate_limited);
        EXPECT_EQ(r.taken_over, c.taken_over);
        EXPECT_EQ(r.http_status, c.http_status);
    }
}

TEST_F(YorinFakeTest, ReplyDetailsKept) {
    // Both responses are queued up front and taken in order, one per post, since neither is
    // retried.
    fake_.QueueForApp(app_, "channel",
                      JsonList({CannedJson(200, JsonObject({{"reply", "多行\r\n  回复\u3000好"},
                                                            {"session_id", "s42"},
                                                            {"sandbox", false},
                                                            {"channel_type", "web"}})),
                                CannedJson(200, JsonObject({{"ok", true}, {"reply", ""}, {"session_id", "s43"}}))}));
    Configure(L"v2");
    ChannelReply r = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    // A run of whitespace, line breaks and U+3000 included, becomes one plain space, so a reply of
    // several lines fits on one.
    EXPECT_EQ(r.reply, L"多行 回复 好");
    EXPECT_EQ(r.session_id, L"s42");
    EXPECT_FALSE(r.sandbox);
    EXPECT_EQ(r.channel_type, L"web");
    // The raw body is kept beside the cleaned reply; the 9 characters compared are the opening
    // brace, the quoted key and its colon.
    EXPECT_EQ(r.raw.substr(0, 9), L"{\"reply\":");
    ChannelReply taken = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_TRUE(taken.taken_over);
    EXPECT_EQ(taken.session_id, L"s43");  // the session still reaches the agent relay
}

// The buyer asks a real question and gets a bare greeting back. The client repeats the post once
// and prefers the second answer if it is usable; otherwise the greeting stands.
TEST_F(YorinFakeTest, GreetingOnlyReplyIsAskedOnceMore) {
    const std::string greeting = "亲，在的，请问有什么可以帮您？";
    // Session and flags are the same in each reply, so the text alone can decide whether it is
    // taken for a greeting.
    auto reply_of = [](const std::string& text) {
        return CannedJson(200, JsonObject({{"ok", true}, {"reply", text}, {"session_id", "s1"}}));
    };
    static const struct {
        const char* name;
        int second_kind;  // 0 real answer, 1 greeting again, 2 failure
        const wchar_t* expected;
    } cases[] = {
        {"second is a real answer", 0, L"默认发中通"},
        {"second is a greeting again", 1, L"亲，在的，请问有什么可以帮您？"},
        {"second fails", 2, L"亲，在的，请问有什么可以帮您？"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_ = CloudFakeClient::UniqueName("greet");
        UseProfile("any");
        JsonValue second =
            c.second_kind == 0 ? reply_of("默认发中通") : (c.second_kind == 1 ? reply_of(greeting) : Canned(500));
        fake_.QueueForApp(app_, "channel", JsonList({reply_of(greeting), second}));
        // Two requests are expected although retries is 1, so the repeated question is not counted
        // as a retry.
        Configure(L"v2", 1);
        ChannelReply r = client_.SendChannelMessage(L"lmj_a", L"你们发什么快递", L"");
        // A 500 on the second post must not spoil the first success: the call stays ok and returns
        // the greeting.
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.reply, c.expected);
        std::vector<JsonValue> requests = Requests();
        ASSERT_EQ(requests.size(), 2u);  // never a third post
        // The repeat carries the same visitor and content, so it asks the same question for the
        // same buyer.
        EXPECT_EQ(requests[0].Get("body").AsString(), requests[1].Get("body").AsString());
    }
}

TEST_F(YorinFakeTest, MessageFieldsAreCleanedAndCut) {
    Configure(L"v2");
    // The slash, the punctuation, the Chinese character and the blanks are dropped from the
    // channel ID, leaving "c-1_x" as a single path segment.
    client_.Configure(fake_.BaseUrl(), Utf8ToWide(app_), Utf8ToWide(kSecret), L" c-1_x/?!\u6e20 ", L"shop", 5, L"", 4,
                      L"v2");
    // The text has 1999 characters, a space and 2 more, 2002 in all. The cut at 2000 leaves the
    // space at the end, and a trim after the cut brings it to 1999; trimming only before the cut
    // would leave that space in.
    std::wstring long_text = std::wstring(1999, L'长') + L" 尾巴";
    // Here the trim must come first: cutting the 42 characters to 32 before removing the two
    // blanks would leave 30 of the name, not the 32 expected below.
    std::wstring long_name = L"  " + std::wstring(40, L'名');
    ASSERT_TRUE(client_.SendChannelMessage(L"  a:b\tc\r\nd  ", long_text, long_name).ok);
    ASSERT_TRUE(client_.SendChannelMessage(L"", L"在吗", L"   ").ok);
    std::vector<JsonValue> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Get("target").AsString(), "/api/openapi/channels/c-1_x/messages");
    JsonValue first = JsonValue::Parse(requests[0].Get("body").AsString());
    // The colon, tab and line break are removed from inside the visitor ID, not replaced, so "a:b"
    // and "ab" lead to the same ID.
    EXPECT_EQ(first.Get("visitor_id").AsWString(), L"abcd");
    EXPECT_EQ(first.Get("content").AsWString(), std::wstring(1999, L'长'));  // cut to 2000, then trimmed
    EXPECT_EQ(first.Get("name").AsWString(), std::wstring(32, L'名'));
    JsonValue second = JsonValue::Parse(requests[1].Get("body").AsString());
    // An empty visitor ID takes the configured prefix plus "_anon". One that becomes empty through
    // cleaning, such as " :\t: ", is refused instead.
    EXPECT_EQ(second.Get("visitor_id").AsWString(), L"shop_anon");
    EXPECT_EQ(second.Get("name").AsWString(), L"");  // only an empty name takes the default
}

TEST_F(YorinFakeTest, ConnectionTestMessage) {
    // The canned answer is one character longer than the 60 that the connection test shows, the
    // shortest length that must be cut and given an ellipsis.
    fake_.SetChannel(app_, JsonObject({{"default_reply", WideToUtf8(std::wstring(61, L'答'))}}));
    Configure(L"auto");
    ChannelReply first = client_.TestConnection();
    ChannelReply second = client_.TestConnection();
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.reply, std::wstring(60, L'答') + L"\u2026");
    std::vector<JsonValue> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    JsonValue body1 = JsonValue::Parse(requests[0].Get("body").AsString());
    JsonValue body2 = JsonValue::Parse(requests[1].Get("body").AsString());
    EXPECT_EQ(body1.Get("content").AsWString(), L"你们默认发哪个快递？");
    EXPECT_EQ(body1.Get("name").AsWString(), L"连接测试");
    std::wstring visitor = body1.Get("visitor_id").AsWString();
    EXPECT_TRUE(StartsWith(visitor, L"lmj_selftest_")) << visitor;
    // The two calls follow each other closely, so the part after "lmj_selftest_" must differ even
    // within one second; a suffix made of whole seconds would fail here.
    EXPECT_NE(visitor, body2.Get("visitor_id").AsWString());
}

TEST_F(YorinFakeTest, SessionMessagesWithAgentReplyAddedLater) {
    Configure(L"auto");
    ChannelReply posted = client_.SendChannelMessage(L"lmj_buyer", L"发货了吗", L"");
    ASSERT_TRUE(posted.ok) << posted.error;
    // The session ID returned by the post is the key for fetching; the visitor ID plays no part in
    // this call.
    SessionMessageList first = client_.FetchSessionMessages(posted.session_id);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(first.messages.size(), 2u);
    EXPECT_EQ(first.messages[0].sender, L"customer");
    EXPECT_EQ(first.messages[0].content, L"发货了吗");
    EXPECT_EQ(first.messages[1].sender, L"ai");

    ASSERT_TRUE(fake_.AddSessionMessage(WideToUtf8(posted.session_id), "agent", "今天下午发出"));
    // The padded ID must find the same session, so trimming happens before the path is built. The
    // fetch returns the whole list again and not just what is new, so a caller has to work out
    // which messages it has already seen.
    SessionMessageList second = client_.FetchSessionMessages(L" " + posted.session_id + L" ");
    ASSERT_TRUE(second.ok);
    ASSERT_EQ(second.messages.size(), 3u);
    EXPECT_EQ(second.messages[2].sender, L"agent");
    EXPECT_EQ(second.messages[2].content, L"今天下午发出");
    EXPECT_GT(second.messages[2].created_at, second.messages[1].created_at);
    EXPECT_EQ(second.http_status, 200);
    // The GET was signed as well, and the fake confirmed its signature over the session path.
    EXPECT_EQ(Requests("session").back().Get("auth").AsString(), "v3-ok");
}

TEST_F(YorinFakeTest, SessionMessageErrors) {
    Configure(L"v2", 2);
    // The ID is escaped as one path segment: UTF-8 bytes, the space and the slash become %XX,
    // while the colon and tilde stay. An unescaped slash would split it into two segments. The
    // error text shows the ID in its readable form.
    SessionMessageList missing = client_.FetchSessionMessages(L"退款 a/b:~");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.http_status, 404);
    EXPECT_EQ(missing.error, L"会话不存在（404）：退款 a/b:~");
    EXPECT_EQ(Requests("session").back().Get("target").AsString(),
              "/api/openapi/sessions/%E9%80%80%E6%AC%BE%20a%2Fb:~/messages");

    // Rows for 429 and 500 queue two responses because two attempts are configured. With one, the
    // second attempt would get the fake's normal answer. The "oops" row queues one and still ends
    // in the format error, so a GET does not retry a malformed 200, unlike a channel post.
    static const struct {
        const char* name;
        std::vector<JsonValue> responses;
        std::wstring error;
        bool ok;
        size_t messages;
    } cases[] = {
        {"items not an array", {CannedJson(200, JsonObject({{"items", "x"}}))}, L"响应缺少 items 数组", false, 0},
        {"not JSON", {CannedBody(200, "oops")}, L"响应格式异常：oops", false, 0},
        {"empty list", {CannedJson(200, JsonObject({{"items", JsonValue::MakeArray()}}))}, L"", true, 0},
        {"403",
         {CannedJson(403, JsonObject({{"detail", "应用已停用"}}))},
         L"开放接口鉴权失败（403）：应用已停用",
         false,
         0},
        {"401 without detail",
         {Canned(401)},
         L"开放接口鉴权失败（401）：请核对 App ID / App Secret 或后台重置 v3 签名密钥",
         false,
         0},
        {"429 after the retries",
         {Canned(429), Canned(429)},
         L"拉取坐席消息触发限流（429）：请降低轮询频率或在后台提高应用配额",
         false,
         0},
        {"500 after the retries", {CannedBody(500, "boom"), CannedBody(500, "boom")}, L"HTTP 500：boom", false, 0},
        {"418", {CannedJson(418, JsonObject({{"detail", "茶壶"}}))}, L"HTTP 418：茶壶", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue queued = JsonValue::MakeArray();
        for (const JsonValue& v : c.responses) queued.Push(v);
        // All rows share one app and one route, so a response left over from a row would be served
        // to the next. The number queued must match the number of attempts the row makes.
        fake_.QueueForApp(app_, "session", queued);
        SessionMessageList list = client_.FetchSessionMessages(L"sess_x");
        EXPECT_EQ(list.ok, c.ok);
        EXPECT_EQ(list.error, c.error);
        EXPECT_EQ(list.messages.size(), c.messages);
    }
}

TEST_F(YorinFakeTest, KnowledgePagesKeepTheRawItemCount) {
    JsonValue items = JsonValue::MakeArray();
    for (int i = 1; i <= 5; ++i) {
        JsonValue item = JsonObject({{"id", i},
                                     {"question", "问法" + std::to_string(i)},
                                     {"answer", "答案" + std::to_string(i)},
                                     {"category", "c"}});
        // Item 2 lands on the first page of two, which makes the count of usable entries differ
        // from the count of items sent.
        if (i == 2) item.Set("active", JsonValue(false));
        items.Push(item);
    }
    fake_.SetKnowledge(app_, items);
    Configure(L"auto");
    OpenApiReply page1 = client_.FetchKnowledgePage(1, 2, 3);
    ASSERT_TRUE(page1.ok) << page1.error;
    KnowledgePage parsed = ParseKnowledgeListResponse(page1.body);
    ASSERT_TRUE(parsed.ok);
    // A full page with an inactive item: one usable entry, but the page was full and
    // the next one must still be asked for.
    EXPECT_EQ(parsed.entries.size(), 1u);
    // raw_count is what paging has to go by: 2 items for a limit of 2 means there may be more,
    // while the single usable entry would look like a short last page.
    EXPECT_EQ(parsed.raw_count, 2);
    EXPECT_EQ(parsed.total, 5);
    KnowledgePage page3 = ParseKnowledgeListResponse(client_.FetchKnowledgePage(3, 2, 3).body);
    // Five items at two per page leave one for page 3. Fewer items than the limit marks the end.
    EXPECT_EQ(page3.raw_count, 1);
    EXPECT_EQ(page3.entries[0].id, 5);

    // Zero is not passed on: the page becomes 1 and the limit 200.
    client_.FetchKnowledgePage(0, 0, 0);
    EXPECT_EQ(Requests("knowledge").back().Get("target").AsString(), "/api/openapi/knowledge?page=1&limit=200");

    fake_.QueueForApp(app_, "knowledge", JsonList({Canned(404)}));
    OpenApiReply missing = client_.FetchKnowledgePage(1, 2, 3);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.http_status, 404);
    // For this route a 404 points at a platform without the endpoint, so the text names the path
    // and not the channel ID as a channel post would.
    EXPECT_EQ(missing.error, L"HTTP 404（服务端需部署 /api/openapi/knowledge 端点）");
}

TEST_F(YorinFakeTest, KnowledgeSearch) {
    fake_.SetKnowledge(app_, JsonList({JsonObject({{"id", 9}, {"question", "怎么退款"}, {"answer", "7天无理由"}})}));
    Configure(L"auto");
    // The question is trimmed and then percent-encoded as UTF-8, so the surrounding blanks do not
    // reach the query string.
    OpenApiReply reply = client_.SearchKnowledge(L"  退款  ", 0);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(Requests("search").back().Get("target").AsString(),
              "/api/openapi/knowledge/search?question=%E9%80%80%E6%AC%BE");
    KbMatch match = ParseKnowledgeSearchResponse(reply.body);
    EXPECT_TRUE(match.hit);
    EXPECT_EQ(match.id, 9);
    EXPECT_EQ(match.answer, L"7天无理由");

    // The count is taken beforehand so the check can show that a blank question sends nothing. As
    // with missing credentials, the failure has an empty error text.
    size_t before = Requests().size();
    OpenApiReply empty = client_.SearchKnowledge(L" \t ", 0);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, L"");
    EXPECT_EQ(Requests().size(), before);

    fake_.QueueForApp(app_, "search", JsonList({Canned(404)}));
    // The hint names the search path, which differs from the one given for the knowledge list.
    EXPECT_EQ(client_.SearchKnowledge(L"退款", 0).error,
              L"HTTP 404（服务端需部署 /api/openapi/knowledge/search 端点）");
}

TEST_F(YorinFakeTest, CredentialsAndQuota) {
    Configure(L"auto");
    QuotaInfo me = client_.FetchMe(0);
    ASSERT_TRUE(me.ok) << me.error;
    EXPECT_EQ(me.app_id, Utf8ToWide(app_));
    EXPECT_TRUE(me.active);
    EXPECT_EQ(me.day_limit, 10000);
    // The daily limit is not repeated here and keeps its value of 10000, so the ratio below is
    // 9500 / 10000 = 0.95.
    fake_.SetMe(app_, JsonObject({{"day_used", 9500}, {"active", false}}));
    QuotaInfo busy = client_.FetchMe(0);
    EXPECT_FALSE(busy.active);
    EXPECT_DOUBLE_EQ(busy.DayUsageRatio(), 0.95);
    fake_.QueueForApp(app_, "me", JsonList({CannedJson(401, JsonObject({{"detail", "应用凭证无效"}}))}));
    // In auto mode the queued 401 would trigger the switch to v2 and a second, accepted request;
    // fixed v2 makes the refusal final.
    Configure(L"v2");
    QuotaInfo denied = client_.FetchMe(0);
    EXPECT_FALSE(denied.ok);
    EXPECT_EQ(denied.http_status, 401);
    // The platform's detail is passed on as it is, without the "(401)" wording that channel posts
    // and session fetches put in front.
    EXPECT_EQ(denied.error, L"应用凭证无效");
}

TEST_F(YorinFakeTest, PathPrefixAndLocalhost) {
    // The trailing slash of "/gw/" has to go before the paths are joined, or the targets below
    // would contain "/gw//api". Fixed v3 rules out a fallback, so success depends on the
    // signature.
    client_.Configure(L"http://localhost:" + std::to_wstring(fake_.port()) + L"/gw/", Utf8ToWide(app_),
                      Utf8ToWide(kSecret), L"c1", L"lmj", 5, L"", 4, L"v3");
    ASSERT_TRUE(client_.SendChannelMessage(L"lmj_a", L"在吗", L"").ok);
    ASSERT_TRUE(client_.FetchMe(0).ok);
    std::vector<JsonValue> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Get("target").AsString(), "/gw/api/openapi/channels/c1/messages");
    EXPECT_EQ(requests[1].Get("target").AsString(), "/gw/api/openapi/me");
    // The prefix is part of what was signed.
    EXPECT_EQ(requests[0].Get("auth").AsString(), "v3-ok");
    EXPECT_EQ(requests[1].Get("auth").AsString(), "v3-ok");
    EXPECT_EQ(LoggedHeader(requests[1], "Accept"), "application/json");
}

TEST_F(YorinFakeTest, ChannelTokenComesLast) {
    UseProfile("any", "tok-1");
    Configure(L"v3", 4, L"", L"tok-1");
    ASSERT_TRUE(client_.SendChannelMessage(L"lmj_a", L"在吗", L"").ok);
    const JsonValue& headers = Requests()[0].Get("headers");
    std::vector<std::string> auth_lines;
    for (size_t i = 0; i < headers.Size(); ++i) {
        // Logged headers are name and value pairs in the order received, so At(0) is the name. The
        // "X-" filter leaves out headers such as User-Agent and Content-Type, whose position does
        // not matter here.
        std::string name = headers.At(i).At(0).AsString();
        if (name.compare(0, 2, "X-") == 0) auth_lines.push_back(name);
    }
    EXPECT_EQ(auth_lines,
              (std::vector<std::string>{"X-App-Id", "X-Timestamp", "X-Nonce", "X-Signature", "X-Channel-Token"}));
    // A wrong channel token is answered with 401 like wrong credentials, and the platform's detail
    // is what tells the two apart.
    Configure(L"v3", 1, L"", L"wrong");
    EXPECT_EQ(client_.SendChannelMessage(L"lmj_a", L"在吗", L"").error, L"开放接口鉴权失败（401）：渠道令牌无效");
}

// A caller that is being stopped abandons the remaining attempts: it waits for the attempt in
// progress, not for retries x timeout of an outage. The reply still says what went wrong.
TEST_F(YorinFakeTest, ACancelledCallerStopsRetrying) {
    fake_.QueueForApp(app_, "channel", JsonList({Canned(503), Canned(503), Canned(503), Canned(503)}));
    Configure(L"v2", 4);
    // Both hooks refer to this local variable, so they must not be called once the test body has
    // ended.
    bool cancelled = false;
    // This replaces the recorder from SetUp and plays a stop request that arrives during the first
    // wait. The client has to look at the check again after sleeping, before it sends the second
    // attempt.
    client_.SetSleeper([&](int ms) {
        waits_.push_back(ms);
        cancelled = true;
    });
    client_.SetCancelCheck([&] { return cancelled; });
    ChannelReply r = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.network_error);
    EXPECT_EQ(r.error, kUnavailable503);
    EXPECT_EQ(Requests().size(), 1u);
    // One request and one wait, although four attempts were allowed and four responses queued.
    EXPECT_EQ(waits_, (std::vector<int>{600}));

    // A GET abandoned after a 503 still reports why it failed.
    fake_.QueueForApp(app_, "me", JsonList({Canned(503), Canned(503)}));
    waits_.clear();
    // The flag is still true from the first part, so the caller counts as cancelled from the start
    // of this call.
    QuotaInfo me = client_.FetchMe(5);
    EXPECT_FALSE(me.ok);
    EXPECT_FALSE(me.error.empty());
    // No wait at all this time: the check is made before sleeping too, not just after it.
    EXPECT_TRUE(waits_.empty());
}

// The two 503 answers force three attempts of one message. Headers have to be built anew inside
// the retry loop; building them once before it would repeat the nonce.
TEST_F(YorinFakeTest, FreshNonceOnEveryAttempt) {
    fake_.QueueForApp(app_, "channel", JsonList({Canned(503), Canned(503)}));
    Configure(L"v3");
    ASSERT_TRUE(client_.SendChannelMessage(L"lmj_a", L"在吗", L"").ok);
    std::vector<JsonValue> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(LoggedHeader(requests[0], "X-Nonce"), LoggedHeader(requests[1], "X-Nonce"));
    EXPECT_NE(LoggedHeader(requests[1], "X-Nonce"), LoggedHeader(requests[2], "X-Nonce"));
}

TEST_F(YorinFakeTest, SlowAnswersTimeOutAndAreRetried) {
    // The entry lets the fake answer normally, but 3000 ms late, well past the timeout of 1 second
    // configured below.
    fake_.QueueForApp(app_, "channel", JsonList({JsonObject({{"pass", true}, {"delay_ms", 3000}})}));
    Configure(L"v2", 2, L"", L"", 1);
    ChannelReply reply = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_FALSE(reply.network_error);  // the first attempt timed out, the second succeeded
    // A timeout is treated like a 503: one backoff step, then the message is posted again.
    EXPECT_EQ(waits_, (std::vector<int>{600}));

    fake_.QueueForApp(
        app_, "me",
        JsonList({JsonObject({{"pass", true}, {"delay_ms", 3000}}), JsonObject({{"pass", true}, {"delay_ms", 3000}})}));
    QuotaInfo me = client_.FetchMe(1);
    EXPECT_FALSE(me.ok);
    EXPECT_TRUE(StartsWith(me.error, L"网络错误：")) << me.error;
}

TEST_F(YorinFakeTest, OversizedAndCutBodies) {
    fake_.QueueForApp(app_, "channel",
                      JsonList({JsonObject({{"status", 200}, {"body_size", 5000000}, {"fill", "a"}}),
                                JsonObject({{"status", 200},
                                            {"truncate", true},
                                            {"json", JsonObject({{"reply", "被截断的回复内容被截断的回复内容"}})}})}));
    // One attempt per post matters here: both bodies are format errors, which are retried, so a
    // second attempt would take the response meant for the next call.
    Configure(L"v2", 1);
    ChannelReply big = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.http_status, 200);
    // The error quotes the first 200 characters of the body and raw keeps 600, so a body of
    // 5000000 bytes does not end up whole in a message or log.
    EXPECT_EQ(big.error, L"响应格式异常：" + std::wstring(200, L'a'));
    EXPECT_EQ(big.raw, std::wstring(600, L'a'));
    // A body that breaks off is still a response: parsed from what arrived.
    ChannelReply cut = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
    EXPECT_EQ(cut.http_status, 200);
    // Status 200 arrived before the break, so the result is a format error quoting the partial
    // text and not a network error.
    EXPECT_TRUE(StartsWith(cut.error, L"响应格式异常：{\"reply\":")) << cut.error;
}

TEST_F(YorinFakeTest, ReconfiguringDoesNotWaitForARunningRequest) {
    // The delay of 1500 ms keeps the request running long enough for Configure to be called
    // meanwhile, and stays below the timeout of 5 seconds so that it can still succeed.
    fake_.QueueForApp(app_, "channel", JsonList({JsonObject({{"pass", true}, {"delay_ms", 1500}})}));
    Configure(L"v2");
    std::atomic<bool> done{false};
    ChannelReply slow;
    std::thread request([&] {
        slow = client_.SendChannelMessage(L"lmj_a", L"在吗", L"");
        // The flag is set last and is atomic because the main thread reads it while this one runs.
        // The reply itself is read only after join.
        done = true;
    });
    // Wait until the request has reached the fake.
    for (int i = 0; i < 100 && Requests().empty(); ++i) SleepMs(20);
    ASSERT_FALSE(Requests().empty());
    std::string other = CloudFakeClient::UniqueName("other");
    fake_.AddApp(other, "other-secret", "any");
    // The other app has its own secret and mode, so mixing old and new settings within one request
    // would give credentials that do not belong together.
    client_.Configure(fake_.BaseUrl(), Utf8ToWide(other), L"other-secret", L"c1", L"lmj", 5, L"", 4, L"v3");
    // This holds only if Configure takes no lock that the running request keeps until its answer
    // arrives.
    EXPECT_FALSE(done.load());  // Configure returned while the request was still running
    EXPECT_EQ(client_.app_id(), Utf8ToWide(other));
    request.join();
    EXPECT_TRUE(slow.ok) << slow.error;  // finished with the settings it started with
    EXPECT_TRUE(client_.SendChannelMessage(L"lmj_a", L"在吗", L"").ok);
    // The slow request stayed under the old app, so the log of the new one holds just the message
    // sent after the join.
    EXPECT_EQ(fake_.Requests(other).size(), 1u);
    EXPECT_EQ(fake_.Requests(other)[0].Get("auth").AsString(), "v3-ok");
}

}  // namespace
}  // namespace lmj
