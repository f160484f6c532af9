// YorinClient behaviour that needs no server: settings, endpoint parsing, header
// sets and everything refused before a connection is made.
#include "services/yorin_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// The fixed app ID and secret reappear literally in the header text that AuthHeaderSets expects,
// so a change has to be made in both places. Configure takes many strings by position, and
// swapping two of them still compiles.
void ConfigureBasic(YorinClient& client, const std::wstring& base_url, const std::wstring& mode,
                    const std::wstring& token = L"", int retries = 4) {
    client.Configure(base_url, L"ap_test", L"kvs_hidden", L"21", L"lmj", 20, token, retries, mode);
}

// A client that was never configured and one given blank or out-of-range values must end up with
// the same defaults for address, visitor prefix, timeout and retry count.
TEST(YorinClient, ConfigureDefaultsAndBounds) {
    YorinClient fresh;
    EXPECT_EQ(fresh.base_url(), kDefaultYorinBaseUrl);
    EXPECT_EQ(fresh.visitor_prefix(), L"lmj");
    EXPECT_EQ(fresh.timeout_sec(), 20);
    EXPECT_EQ(fresh.retry_times(), 4);
    EXPECT_TRUE(fresh.signing());
    EXPECT_FALSE(fresh.sign_confirmed());

    // A retry count outside 1 to 8 falls back to 4 and is not clamped to the nearest bound: 9 is
    // stored as 4, not 8. The ends 1 and 8 are kept.
    static const struct {
        int retries;
        int stored;
    } retry_cases[] = {{0, 4}, {9, 4}, {-1, 4}, {3, 3}, {8, 8}, {1, 1}};
    for (const auto& c : retry_cases) {
        YorinClient client;
        client.Configure(L"", L"a", L"s", L"c", L"", 0, L"", c.retries, L"");
        EXPECT_EQ(client.retry_times(), c.stored) << c.retries;
        EXPECT_EQ(client.timeout_sec(), 20);
        EXPECT_EQ(client.visitor_prefix(), L"lmj");
        EXPECT_EQ(client.base_url(), kDefaultYorinBaseUrl);
    }
    YorinClient trimmed;
    // Whitespace around the texts is stripped, and slashes and blanks at the end of the address
    // are peeled off in turn, so "/gw/ / " becomes "/gw". The mode is matched after trimming and
    // without regard to case: " V2 " selects v2, which leaves signing off.
    trimmed.Configure(L"  https://api.example.com/gw/ / ", L" a ", L"\ts\n", L" 21 ", L" shop ", -5, L" tok ", 4,
                      L" V2 ");
    EXPECT_EQ(trimmed.base_url(), L"https://api.example.com/gw");
    EXPECT_EQ(trimmed.app_id(), L"a");
    EXPECT_EQ(trimmed.app_secret(), L"s");
    EXPECT_EQ(trimmed.channel_id(), L"21");
    EXPECT_EQ(trimmed.channel_token(), L"tok");
    EXPECT_EQ(trimmed.visitor_prefix(), L"shop");
    EXPECT_EQ(trimmed.sign_mode(), AuthMode::V2);
    EXPECT_FALSE(trimmed.signing());
    // Port and prefix are read after a successful parse. The prefix keeps its leading slash but
    // has no trailing one, so a request path starting with "/api" can be appended directly.
    ASSERT_TRUE(trimmed.ParseBaseUrl());
    EXPECT_EQ(trimmed.port(), 443);
    EXPECT_EQ(trimmed.path_prefix(), L"/gw");
}

TEST(YorinClient, ModesSetTheStartingState) {
    // Signing and confirmed are separate states: auto signs from the first request but may still
    // fall back, v3 starts out confirmed, and v2 sends the secret from the start. An empty mode
    // acts as auto.
    static const struct {
        const wchar_t* mode;
        bool signing;
        bool confirmed;
    } cases[] = {{L"auto", true, false}, {L"v2", false, false}, {L"v3", true, true}, {L"", true, false}};
    for (const auto& c : cases) {
        YorinClient client;
        ConfigureBasic(client, L"", c.mode);
        EXPECT_EQ(client.signing(), c.signing) << c.mode;
        EXPECT_EQ(client.sign_confirmed(), c.confirmed) << c.mode;
        // This flag records a switch made after a refusal, so it stays false even when v2 was
        // chosen by configuration.
        EXPECT_FALSE(client.fell_back_to_v2());
    }
}

TEST(YorinClient, ParseBaseUrl) {
    const std::wstring unsafe = L"接口地址不安全：必须使用 https://（当前地址会让 App Secret 明文过网）";
    static const struct {
        const wchar_t* url;
        bool ok;
        const wchar_t* host;
        int port;
        bool secure;
        const wchar_t* prefix;
    } cases[] = {
        {L"https://api.example.com", true, L"api.example.com", 443, true, L""},
        {L"HTTPS://API.example.com/v1//", true, L"API.example.com", 443, true, L"/v1"},
        {L"api.example.com/x", true, L"api.example.com", 443, true, L"/x"},
        {L"https://api.example.com:0", true, L"api.example.com", 443, true, L""},
        {L"https://api.example.com:abc", true, L"api.example.com", 443, true, L""},
        {L"http://localhost:8080/gw", true, L"localhost", 8080, false, L"/gw"},
        {L"http://127.0.0.1:1", true, L"127.0.0.1", 1, false, L""},
        {L"HTTP://127.0.0.1", true, L"127.0.0.1", 80, false, L""},
        {L"http://127.0.0.1:0", true, L"127.0.0.1", 80, false, L""},
        {L"https://api.example.com:65535", true, L"api.example.com", 65535, true, L""},
    };
    for (const auto& c : cases) {
        YorinClient client;
        ConfigureBasic(client, c.url, L"auto");
        ASSERT_EQ(client.ParseBaseUrl(), c.ok) << c.url;
        EXPECT_EQ(client.host(), c.host) << c.url;
        EXPECT_EQ(client.port(), c.port) << c.url;
        EXPECT_EQ(client.secure(), c.secure) << c.url;
        EXPECT_EQ(client.path_prefix(), c.prefix) << c.url;
        EXPECT_EQ(client.url_error(), L"") << c.url;
    }
    static const struct {
        const wchar_t* url;
        std::wstring error;
    } refused[] = {
        {L"http://LOCALHOST:8080", unsafe},
        {L"http://openapi.example.com", unsafe},
        {L"http://127.0.0.2", unsafe},
        {L"https://api.example.com:70000", L"接口地址无效：端口必须是 1-65535（https://api.example.com:70000）"},
        {L"https://api.example.com:99999999999",
         L"接口地址无效：端口必须是 1-65535（https://api.example.com:99999999999）"},
        {L"https://:8443/x", L"接口地址无效：https://:8443/x"},
        // The address shows without user information, query or fragment.
        {L"https://:8443/x?token=t0k", L"接口地址无效：https://:8443/x"},
        {L"https://:s3cret@api.example.com/x?token=t0k", L"接口地址无效：https://api.example.com/x"},
        {L"https://api.example.com:70000?token=t0k",
         L"接口地址无效：端口必须是 1-65535（https://api.example.com:70000）"},
    };
    for (const auto& r : refused) {
        YorinClient client;
        ConfigureBasic(client, r.url, L"auto");
        EXPECT_FALSE(client.ParseBaseUrl()) << r.url;
        EXPECT_EQ(client.url_error(), r.error) << r.url;
        // Requests report the same text and send nothing, until the next Configure.
        ChannelReply reply = client.SendChannelMessage(L"v", L"在吗", L"");
        // A bad address counts as a configuration failure: fatal is set and network_error is not,
        // so a caller can tell it from an outage that may pass.
        EXPECT_EQ(reply.error, r.error);
        EXPECT_TRUE(reply.fatal);
        EXPECT_FALSE(reply.network_error);
        EXPECT_EQ(client.FetchMe(1).error, r.error);
        EXPECT_EQ(client.FetchSessionMessages(L"s1").error, r.error);
        EXPECT_EQ(client.FetchKnowledgePage(1, 1, 1).error, r.error);
    }
    // The refusal must not stick to the client: after Configure with a good address the same
    // object parses again.
    YorinClient healed;
    ConfigureBasic(healed, L"http://example.com", L"auto");
    EXPECT_FALSE(healed.ParseBaseUrl());
    ConfigureBasic(healed, L"https://example.com", L"auto");
    EXPECT_TRUE(healed.ParseBaseUrl());
}

// Takes the text before the first colon of each line, in order. Only lines ended by CRLF count, so
// a header block without its final CRLF loses its last name and the comparison fails.
std::vector<std::wstring> HeaderNames(const std::wstring& headers) {
    std::vector<std::wstring> names;
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find(L"\r\n", start);
        if (end == std::wstring::npos) break;
        std::wstring line = headers.substr(start, end - start);
        names.push_back(line.substr(0, line.find(L':')));
        start = end + 2;
    }
    return names;
}

TEST(YorinClient, AuthHeaderSets) {
    YorinClient v2;
    ConfigureBasic(v2, L"", L"v2", L"tok");
    std::wstring h2 = v2.AuthHeaders(L"POST", L"/api/openapi/channels/21/messages", "{}");
    // In v2 the secret itself travels in a header, without timestamp, nonce or signature. The text
    // is compared whole, so order, spacing and the final CRLF are all fixed by this line.
    EXPECT_EQ(h2, L"X-App-Id: ap_test\r\nX-App-Secret: kvs_hidden\r\nX-Channel-Token: tok\r\n");

    YorinClient v3;
    ConfigureBasic(v3, L"", L"v3");
    std::wstring h3 = v3.AuthHeaders(L"POST", L"/api/openapi/channels/21/messages", "{}");
    // Vector equality also fixes the order of the names. No token was configured, so there is no
    // X-Channel-Token line at all, not even an empty one.
    EXPECT_EQ(HeaderNames(h3), (std::vector<std::wstring>{L"X-App-Id", L"X-Timestamp", L"X-Nonce", L"X-Signature"}));
    EXPECT_EQ(h3.find(L"kvs_hidden"), std::wstring::npos);
    // A fresh nonce for every header set.
    std::wstring again = v3.AuthHeaders(L"POST", L"/api/openapi/channels/21/messages", "{}");
    size_t nonce_at = h3.find(L"X-Nonce: ");
    // The 41 characters are the 9 of "X-Nonce: " plus 32 of nonce. A shorter cut could miss a
    // difference; a longer one would run into the next header.
    EXPECT_NE(h3.substr(nonce_at, 41), again.substr(again.find(L"X-Nonce: "), 41));

    YorinClient with_token;
    ConfigureBasic(with_token, L"", L"auto", L"tok");
    EXPECT_EQ(HeaderNames(with_token.AuthHeaders(L"GET", L"/api/openapi/me", "")).back(), L"X-Channel-Token");
}

TEST(YorinClient, CredentialsThatWouldBreakHeadersAreRefused) {
    // A line break inside a value would end its header early and turn the rest, here "X-Evil: 1",
    // into a header of its own. In "\x01ret" the escape ends before the r because r is not a hex
    // digit; a following letter from a to f would be swallowed into it.
    static const struct {
        const wchar_t* app_id;
        const wchar_t* secret;
        const wchar_t* token;
    } cases[] = {
        {L"ap\r\nX-Evil: 1", L"s", L""},
        {L"ap", L"se\ncret", L""},
        {L"ap", L"secret", L"tok\r\nX-Evil: 1"},
        {L"ap", L"sec\x01ret", L""},
    };
    for (const auto& c : cases) {
        // Both modes are run because v3 does not put the secret into a header, yet a bad secret
        // must be refused there too.
        for (const wchar_t* mode : {L"v2", L"v3"}) {
            YorinClient client;
            // Plain http to port 1: if anything were sent it would show as a network error.
            client.Configure(L"http://127.0.0.1:1", c.app_id, c.secret, L"21", L"lmj", 1, c.token, 1, mode);
            // An empty string is the sign of refusal; a usable set holds at least the X-App-Id
            // line.
            EXPECT_EQ(client.AuthHeaders(L"GET", L"/api/openapi/me", ""), L"");
            ChannelReply reply = client.SendChannelMessage(L"v", L"在吗", L"");
            EXPECT_TRUE(reply.fatal);
            EXPECT_FALSE(reply.network_error);
            EXPECT_EQ(reply.error, L"耀林云 App ID / App Secret / 渠道令牌含有换行或控制字符，已拒绝发送，请重新填写");
            EXPECT_EQ(client.FetchMe(1).error, reply.error);
        }
    }
}

TEST(YorinClient, MissingFields) {
    // An empty expected text stands for a complete configuration, and IsConfigured must agree with
    // that in each row.
    static const struct {
        const wchar_t* app_id;
        const wchar_t* secret;
        const wchar_t* channel;
        const wchar_t* text;
    } cases[] = {
        {L"", L"s", L"c", L"未填写 App ID"},
        {L"a", L"", L"c", L"未填写 App Secret"},
        {L"a", L"s", L"", L"未填写渠道 ID（后台「渠道接入」新建「API 接口」渠道后取编号）"},
        {L"a", L"s", L"c", L""},
    };
    for (const auto& c : cases) {
        YorinClient client;
        client.Configure(L"http://127.0.0.1:1", c.app_id, c.secret, c.channel, L"", 1, L"", 1, L"");
        EXPECT_EQ(client.MissingFieldText(), c.text);
        EXPECT_EQ(client.IsConfigured(), std::wstring(c.text).empty());
    }
    // With everything blank the App ID is reported first, which fixes the order of the checks.
    YorinClient empty;
    empty.Configure(L"http://127.0.0.1:1", L"", L"", L"", L"", 1, L"", 1, L"");
    ChannelReply post = empty.SendChannelMessage(L"v", L"在吗", L"");
    EXPECT_EQ(post.error, L"未填写 App ID");
    EXPECT_TRUE(post.fatal);
    EXPECT_EQ(empty.FetchMe(1).error, L"未配置耀林云 App ID / App Secret");
    EXPECT_EQ(empty.FetchKnowledgePage(1, 1, 1).error, L"未配置耀林云 App ID / App Secret，无法同步知识库");
    OpenApiReply search = empty.SearchKnowledge(L"退款", 1);
    // A search without credentials fails with an empty error text, so callers have to test ok and
    // not the text.
    EXPECT_FALSE(search.ok);
    EXPECT_EQ(search.error, L"");
    // The session ID is checked before the credentials: on this same unconfigured client a blank
    // ID gives the session text, "s1" the App ID text.
    EXPECT_EQ(empty.FetchSessionMessages(L"  ").error, L"会话 ID 为空");
    EXPECT_EQ(empty.FetchSessionMessages(L"s1").error, L"未填写 App ID");
}

TEST(YorinClient, MessageFieldsRefusedBeforeSending) {
    YorinClient client;
    // The channel ID "/?#" is not empty, but cleaning leaves nothing of it, so it must be reported
    // like a missing one and not produce a path with an empty segment.
    client.Configure(L"http://127.0.0.1:1", L"a", L"s", L"/?#", L"lmj", 1, L"", 1, L"v2");
    ChannelReply no_cid = client.SendChannelMessage(L"v", L"在吗", L"");
    EXPECT_EQ(no_cid.error, L"未填写渠道 ID（后台「渠道接入」新建「API 接口」渠道后取编号）");
    EXPECT_TRUE(no_cid.fatal);

    client.Configure(L"http://127.0.0.1:1", L"a", L"s", L"21", L"lmj", 1, L"", 1, L"v2");
    // Colons and whitespace are removed from the visitor ID, which leaves nothing here.
    ChannelReply blank_visitor = client.SendChannelMessage(L" :\t: ", L"在吗", L"");
    EXPECT_EQ(blank_visitor.error, L"visitor_id 清洗后为空，无法建立耀林云会话");
    EXPECT_TRUE(blank_visitor.fatal);
    // The ideographic space U+3000 counts as whitespace too. An empty text is a fault of this one
    // message, not of the settings, hence no fatal flag.
    ChannelReply blank_text = client.SendChannelMessage(L"v", L" \r\n\u3000", L"");
    EXPECT_EQ(blank_text.error, L"消息正文为空，按接口约束不发送");
    EXPECT_FALSE(blank_text.fatal);
    EXPECT_FALSE(blank_text.network_error);
}

TEST(YorinClient, SessionIdsThatWouldChangeThePathAreRefused) {
    YorinClient client;
    client.Configure(L"http://127.0.0.1:1", L"a", L"s", L"21", L"lmj", 1, L"", 1, L"v2");
    std::vector<int> waits;
    client.SetSleeper([&waits](int ms) { waits.push_back(ms); });
    // A "." or ".." segment can be resolved away when a path is normalised:
    // "/sessions/../messages" would become "/messages". Trimming comes before the check, so " .. "
    // is caught as well.
    for (const wchar_t* id : {L".", L"..", L" .. "}) {
        SessionMessageList list = client.FetchSessionMessages(id);
        EXPECT_FALSE(list.ok);
        EXPECT_EQ(list.error, L"会话 ID 无效：" + TrimWhitespace(id));
        EXPECT_EQ(list.http_status, 0);
    }
    EXPECT_TRUE(waits.empty());
}

TEST(YorinClient, ClosedPortIsRetriedWithBackoff) {
    YorinClient client;
    client.Configure(L"http://127.0.0.1:1", L"selftest", L"dummykey", L"1", L"lmj", 1, L"", 3, L"auto");
    std::vector<int> waits;
    // The hook takes the place of real sleeping, so the test sees the planned waits without
    // spending them.
    client.SetSleeper([&waits](int ms) { waits.push_back(ms); });
    ChannelReply reply = client.SendChannelMessage(L"lmj_reconnect_test", L"重连测试", L"自检");
    // Three attempts have two gaps between them, and the wait doubles from 600 to 1200 ms. No wait
    // follows the last attempt.
    EXPECT_EQ(waits, (std::vector<int>{600, 1200}));
    EXPECT_TRUE(reply.network_error);
    EXPECT_FALSE(reply.fatal);
    EXPECT_FALSE(reply.ok);
    // Status 0 means that no HTTP response was received at all.
    EXPECT_EQ(reply.http_status, 0);
    EXPECT_TRUE(StartsWith(reply.error, L"网络错误：")) << reply.error;

    // The recorder is shared by both calls and has to be emptied, or the list would hold four
    // waits. The GET follows the same schedule as the post.
    waits.clear();
    QuotaInfo me = client.FetchMe(1);
    EXPECT_EQ(waits, (std::vector<int>{600, 1200}));
    EXPECT_FALSE(me.ok);
    EXPECT_TRUE(StartsWith(me.error, L"网络错误：")) << me.error;
}

}  // namespace
}  // namespace lmj
