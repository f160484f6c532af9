// YorinClient: the requests themselves and what is made of their replies.
#include <atomic>

#include "core/json_value.h"
#include "core/text_util.h"
#include "services/yorin_client.h"

namespace lmj {
namespace {

std::atomic<int> g_connection_test_counter{0};

// The limit counts UTF-8 bytes, not characters: 300 bytes hold 100 Chinese characters of three
// bytes each.
std::wstring Excerpt(const std::string& body, size_t bytes) { return Utf8ToWide(body.substr(0, bytes)); }

// Keeps only ASCII letters, digits, '-' and '_', so the id cannot add a path segment or a query:
// "ab/12?x" becomes "ab12x". An id without such characters gives "", which SendChannelMessage
// refuses.
std::wstring ChannelPathId(const std::wstring& channel_id) {
    std::wstring cid;
    for (wchar_t c : channel_id) {
        if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' ||
            c == L'_') {
            cid.push_back(c);
        }
    }
    return cid;
}

ChannelReply FailedReply(const std::wstring& error, bool fatal) {
    ChannelReply r;
    r.error = error;
    r.fatal = fatal;
    return r;
}

// A response other than 200: the reply's error and flags; true when another attempt may help.
bool ReadChannelFailure(int status, const std::string& response, ChannelReply* r) {
    // rate_limited sets a quota refusal apart from the other retryable failures; network_error is
    // set for both kinds.
    if (status == 429) {
        r->rate_limited = true;
        r->network_error = true;
        r->error = L"耀林云调用超限（429：QPS 或日配额用尽），正在退避重试：" +
                   ExtractErrorDetail(response, L"请到后台调整应用配额");
        return true;
    }
    if (status == 408 || status == 425 || (status >= 500 && status <= 599)) {
        r->network_error = true;
        r->error = FormatW(L"耀林云服务暂时不可用（HTTP %d），正在重连重试", status);
        return true;
    }
    if (status == 401) {
        r->fatal = true;
        r->error = L"开放接口鉴权失败（401）：" +
                   ExtractErrorDetail(response, L"App ID / App Secret 无效，或需要 v3 签名密钥（后台重置密钥一次）");
        return false;
    }
    if (status == 403) {
        r->fatal = true;
        r->error = L"应用或企业已停用（403）：" + ExtractErrorDetail(response, L"请到后台启用应用");
        return false;
    }
    if (status == 404) {
        r->fatal = true;
        r->error = L"渠道不存在或不属于当前应用（404）：" + ExtractErrorDetail(response, L"请核对渠道 ID（cid）");
        return false;
    }
    // Other codes, 400 or 201 for example, end the request with neither fatal nor network_error
    // set, since only 200 is read as an answer.
    r->error = FormatW(L"HTTP %d：%s", status, ExtractErrorDetail(response, Excerpt(response, 300)).c_str());
    return false;
}

// A 200 response: the bot's reply, or a takeover; true when the body is malformed (another
// attempt may help).
bool ReadChannelAnswer(const std::string& response, ChannelReply* r) {
    std::string parse_error;
    JsonValue root = JsonValue::Parse(response, &parse_error);
    if (!parse_error.empty() || !root.IsObject()) {
        r->error = L"响应格式异常：" + Excerpt(response, 200);
        r->network_error = true;
        return true;
    }
    if (!root.Get("ok").AsBool(true)) {
        r->error = L"耀林云返回 ok=false：" + ExtractErrorDetail(response, L"渠道入站被拒绝");
        return false;
    }
    // Stored before the reply is checked, so a takeover or a malformed reply still carries the
    // session id. PostJson's start_outcome does not clear these three fields between attempts.
    r->session_id = root.Get("session_id").AsWString();
    r->sandbox = root.Get("sandbox").AsBool(false);
    r->channel_type = root.Get("channel_type").AsWString();
    const JsonValue& reply = root.Get("reply");
    if (!reply.IsString()) {
        // Only an explicit empty reply means a human took the session; a reply that is
        // missing or of another type is a malformed answer, not a takeover.
        r->error = L"响应格式异常：" + Excerpt(response, 200);
        r->network_error = true;
        return true;
    }
    r->reply = CollapseWhitespace(reply.AsWString());
    // A takeover leaves ok false without fatal or network_error, so callers have to look at
    // taken_over to tell it from a failure. Returning false stops the retries.
    if (r->reply.empty()) {
        r->taken_over = true;
        r->error = L"耀林云返回空回复（该会话已被人工接管，坐席回复会自动回传）";
    } else {
        r->ok = true;
    }
    return false;
}

}  // namespace

// Validates and shapes the input, then posts it through PostJson, at most twice. The checks run
// before anything is sent; a failure in the settings or the visitor id is fatal, an empty message
// is not. The copy from PrepareRequest fixes address and credentials for both posts, so a
// Configure between them does not mix settings.
ChannelReply YorinClient::SendChannelMessage(const std::wstring& visitor_id, const std::wstring& message,
                                             const std::wstring& name) {
    State s = PrepareRequest();
    if (!s.url_error.empty()) return FailedReply(s.url_error, true);
    std::wstring missing = MissingFieldText();
    if (!missing.empty()) return FailedReply(missing, true);
    std::wstring cid = ChannelPathId(s.channel_id);
    if (cid.empty()) {
        return FailedReply(L"未填写渠道 ID（后台「渠道接入」新建「API 接口」渠道后取编号）", true);
    }
    // Messages without a visitor id share one anonymous visitor, "lmj_anon" with the default
    // prefix. The emptiness test follows the clean-up because the clean-up can remove everything.
    std::wstring visitor = visitor_id.empty() ? s.visitor_prefix + L"_anon" : visitor_id;
    visitor = SanitizeHeaderValue(visitor, 64);
    if (visitor.empty()) return FailedReply(L"visitor_id 清洗后为空，无法建立耀林云会话", true);
    std::wstring text = TrimWhitespace(TruncateChars(message, 2000));
    if (text.empty()) return FailedReply(L"消息正文为空，按接口约束不发送", false);
    std::wstring display = TruncateChars(TrimWhitespace(name.empty() ? L"鹿鸣集买家" : name), 32);

    JsonValue body = JsonValue::MakeObject();
    body.Set("visitor_id", JsonValue(visitor));
    body.Set("content", JsonValue(text));
    body.Set("name", JsonValue(display));
    // Serialised once: the signature is computed over exactly these bytes, and both posts send
    // them unchanged.
    const std::string payload = body.Dump(0);
    const std::wstring path = L"/api/openapi/channels/" + cid + L"/messages";

    // s is passed by reference, so an authentication switch made during this post also holds for
    // the second one.
    ChannelReply first = PostJson(s, path, payload, s.timeout_sec);
    if (!first.ok || !IsGreetingOnlyReply(first.reply)) return first;
    // The platform bot sometimes answers a real question with its stock greeting
    // first; asking once more usually brings the actual answer.
    ChannelReply second = PostJson(s, path, payload, s.timeout_sec);
    // The second reply counts only when it is a real answer. Otherwise the first is returned, so
    // an error on the repeat never hides a request that succeeded.
    if (second.ok && !second.reply.empty() && !IsGreetingOnlyReply(second.reply)) return second;
    return first;
}

// Runs one POST through RunAttempts and lets the hooks below fill r. The Outcome is read only for
// a signing failure, because every other ending has passed through on_failure or on_response. If
// the retries are abandoned, r keeps what the latest attempt left.
ChannelReply YorinClient::PostJson(State& s, const std::wstring& api_path, const std::string& body, int timeout_sec) {
    ChannelReply r;
    if (!s.url_error.empty()) return FailedReply(s.url_error, true);
    if (s.app_id.empty() || s.app_secret.empty()) {
        return FailedReply(L"未配置耀林云 App ID / App Secret", true);
    }
    // Checked here so that RunAttempts, which sees only an empty header block, does not report a
    // bad credential as a signing failure.
    std::wstring unsafe = UnsafeCredentialText(s);
    if (!unsafe.empty()) return FailedReply(unsafe, true);

    // The flags describe how the request ended, not what happened on the way: each attempt's
    // outcome starts from a clean reply, so a success after a 503 carries no network error and
    // a final configuration failure is not masked by an earlier network error.
    auto start_outcome = [&r]() {
        r.ok = false;
        r.error.clear();
        r.network_error = false;
        r.rate_limited = false;
        r.fatal = false;
        r.taken_over = false;
    };
    auto on_failure = [&r, &start_outcome](const std::wstring& error) {
        start_outcome();
        r.error = error;
        r.network_error = true;
    };
    // The status and body excerpt follow every response, also a 401 that switched the
    // mode and was sent again, so a re-send that fails still shows what came back.
    auto on_received = [&r](int status, const std::string& response) {
        r.http_status = status;
        r.raw = Excerpt(response, 600);
    };
    auto on_response = [&r, &start_outcome](int status, const std::string& response) {
        start_outcome();
        const bool retry = status == 200 ? ReadChannelAnswer(response, &r) : ReadChannelFailure(status, response, &r);
        return retry ? Verdict::Retry : Verdict::Final;
    };

    Outcome out = RunAttempts(s, L"POST", api_path, body, timeout_sec, on_response, on_failure, on_received);
    // RunAttempts returns from this case without calling a hook, so the error is set here.
    if (out.sign_failed) {
        r.error = out.error;
        r.fatal = true;
    }
    return r;
}

// Sends a real message through SendChannelMessage, with the same checks, retries and greeting
// repeat.
ChannelReply YorinClient::TestConnection() {
    int n = ++g_connection_test_counter;
    // The counter keeps two tests within the same second apart, so each gets its own visitor: the
    // prefix, _selftest_, the seconds, then _1, _2 and so on.
    std::wstring visitor =
        visitor_prefix() + L"_selftest_" + FormatW(L"%.0f", NowSeconds()) + L"_" + std::to_wstring(n);
    ChannelReply r = SendChannelMessage(visitor, L"你们默认发哪个快递？", L"连接测试");
    // A reply of 75 wide characters becomes 60 plus the ellipsis, 61 in all.
    if (r.ok && r.reply.size() > 60) r.reply = r.reply.substr(0, 60) + L"\u2026";
    return r;
}

SessionMessageList YorinClient::FetchSessionMessages(const std::wstring& session_id) {
    SessionMessageList list;
    std::wstring id = TrimWhitespace(session_id);
    if (id.empty()) {
        list.error = L"会话 ID 为空";
        return list;
    }
    if (id == L"." || id == L"..") {
        // Dots are kept by the encoding, so these would address another path.
        list.error = L"会话 ID 无效：" + id;
        return list;
    }
    std::wstring missing = MissingFieldText();
    if (!missing.empty()) {
        list.error = missing;
        return list;
    }
    State s = PrepareRequest();
    std::string body;
    std::wstring error;
    // False means no final response: a bad address or credential, a signing or transport failure,
    // or abandoned retries. http_status is then 0. A true result can carry any status, which is
    // sorted out below.
    if (!HttpGet(s, L"/api/openapi/sessions/" + UrlEncode(id) + L"/messages", s.timeout_sec, &list.http_status, &body,
                 &error)) {
        list.error = error;
        return list;
    }
    list.raw = Excerpt(body, 600);
    const int status = list.http_status;
    if (status == 200) {
        std::string parse_error;
        JsonValue root = JsonValue::Parse(body, &parse_error);
        if (!parse_error.empty() || !root.IsObject()) {
            list.error = L"响应格式异常：" + Excerpt(body, 200);
            return list;
        }
        const JsonValue& items = root.Get("items");
        // An empty array is a success with no messages; a missing or differently typed one is an
        // error.
        if (!items.IsArray()) {
            list.error = L"响应缺少 items 数组";
            return list;
        }
        for (size_t i = 0; i < items.Size(); ++i) {
            const JsonValue& item = items.At(i);
            SessionMessage m;
            m.sender = item.Get("sender").AsWString();
            m.content = item.Get("content").AsWString();
            m.created_at = item.Get("created_at").AsWString();
            m.media_type = item.Get("media_type").AsWString();
            m.media_url = item.Get("media_url").AsWString();
            m.id = item.Get("id").AsWString();
            if (m.id.empty()) m.id = item.Get("message_id").AsWString();
            list.messages.push_back(std::move(m));
        }
        list.ok = true;
    } else if (status == 401 || status == 403) {
        list.error = FormatW(L"开放接口鉴权失败（%d）：", status) +
                     ExtractErrorDetail(body, L"请核对 App ID / App Secret 或后台重置 v3 签名密钥");
    } else if (status == 404) {
        list.error = L"会话不存在（404）：" + id;
    } else if (status == 429) {
        list.error = L"拉取坐席消息触发限流（429）：" + ExtractErrorDetail(body, L"请降低轮询频率或在后台提高应用配额");
    } else {
        list.error = FormatW(L"HTTP %d：%s", status, ExtractErrorDetail(body, Excerpt(body, 200)).c_str());
    }
    return list;
}

// Shared by the page and search requests. The body is handed back unparsed, also for statuses
// other than 200. not_found_hint is appended to a 404 only, because there the likely cause is a
// server without the endpoint.
OpenApiReply YorinClient::GetKnowledge(const std::wstring& api_path, int timeout_sec, const wchar_t* not_found_hint) {
    OpenApiReply reply;
    State s = PrepareRequest();
    std::wstring error;
    if (!HttpGet(s, api_path, timeout_sec, &reply.http_status, &reply.body, &error)) {
        reply.error = error;
        return reply;
    }
    if (reply.http_status == 200) {
        reply.ok = true;
    } else {
        reply.error = FormatW(L"HTTP %d", reply.http_status);
        if (reply.http_status == 404) reply.error += not_found_hint;
    }
    return reply;
}

OpenApiReply YorinClient::FetchKnowledgePage(int page, int limit, int timeout_sec) {
    if (app_id().empty() || app_secret().empty()) {
        OpenApiReply reply;
        reply.error = L"未配置耀林云 App ID / App Secret，无法同步知识库";
        return reply;
    }
    // Page 0 with limit -1 asks for page=1&limit=200.
    std::wstring path =
        FormatW(L"/api/openapi/knowledge?page=%d&limit=%d", page > 0 ? page : 1, limit > 0 ? limit : 200);
    return GetKnowledge(path, timeout_sec, L"（服务端需部署 /api/openapi/knowledge 端点）");
}

OpenApiReply YorinClient::SearchKnowledge(const std::wstring& question, int timeout_sec) {
    std::wstring q = TrimWhitespace(question);
    // With nothing to ask or no credentials this returns a default reply and sets no error text,
    // unlike FetchKnowledgePage.
    if (q.empty() || app_id().empty() || app_secret().empty()) return OpenApiReply();
    // Encoding keeps an & or # in the question from ending the parameter. The 8-second fallback
    // takes the place of the configured timeout, which RunAttempts would use for values below 1.
    return GetKnowledge(L"/api/openapi/knowledge/search?question=" + UrlEncode(q), timeout_sec > 0 ? timeout_sec : 8,
                        L"（服务端需部署 /api/openapi/knowledge/search 端点）");
}

QuotaInfo YorinClient::FetchMe(int timeout_sec) {
    QuotaInfo info;
    if (app_id().empty() || app_secret().empty()) {
        info.error = L"未配置耀林云 App ID / App Secret";
        return info;
    }
    State s = PrepareRequest();
    int status = 0;
    std::string body;
    std::wstring error;
    if (!HttpGet(s, L"/api/openapi/me", timeout_sec > 0 ? timeout_sec : 10, &status, &body, &error)) {
        info.error = error.empty() ? L"网络请求失败" : error;
        return info;
    }
    // Responses other than 200 go to the parser too, which is why it gets the status along with
    // the body.
    return ParseQuotaResponse(body, status);
}

}  // namespace lmj
