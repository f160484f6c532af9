// YorinClient: configuration, endpoint, authentication headers and the attempt loop.
#include <climits>

#include "core/log.h"
#include "core/text_util.h"
#include "core/url_parts.h"
#include "services/llm_client.h"
#include "services/winhttp_util.h"
#include "services/yorin_client.h"

namespace lmj {
namespace {

const wchar_t kSignFailedText[] = L"v3 签名计算失败（系统 CNG 不可用），本次请求未发出";
// Text in a 401 body showing that the platform itself demands signing; it rules out the fallback
// to v2.
const char kSignMarker[] = "OPENAPI_REQUIRE_SIGN";

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

// Leading white space, optional sign, digits; no digits gives 0; too large stays
// above the port range.
long long ParsePortNumber(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && IsWhitespaceUnit(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long value = 0;
    // Further digits are skipped once the value reaches 100000000, so 99999999999 ends as
    // 999999999: no overflow, and still above 65535.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        if (value < 100000000) value = value * 10 + (text[i] - L'0');
    }
    return negative ? -value : value;
}

}  // namespace

YorinClient::YorinClient() : sleeper_(SleepMs) {}

// Builds a complete State first and swaps it in under the lock, so a request copies either the old
// settings or the new ones. The fresh State has url_parsed false, which makes the next request
// parse the address again.
void YorinClient::Configure(const std::wstring& base_url, const std::wstring& app_id, const std::wstring& app_secret,
                            const std::wstring& channel_id, const std::wstring& visitor_prefix, int timeout_sec,
                            const std::wstring& channel_token, int retry_times, const std::wstring& sign_mode) {
    State s;
    s.base_url = TrimWhitespace(base_url);
    if (s.base_url.empty()) s.base_url = kDefaultYorinBaseUrl;
    while (!s.base_url.empty() && (s.base_url.back() == L'/' || s.base_url.back() == L' ')) {
        s.base_url.pop_back();
    }
    s.app_id = TrimWhitespace(app_id);
    s.app_secret = TrimWhitespace(app_secret);
    s.channel_id = TrimWhitespace(channel_id);
    s.channel_token = TrimWhitespace(channel_token);
    s.visitor_prefix = TrimWhitespace(visitor_prefix);
    if (s.visitor_prefix.empty()) s.visitor_prefix = L"lmj";
    s.timeout_sec = timeout_sec > 0 ? timeout_sec : 20;
    // Out-of-range counts fall back to 4 rather than to the nearest bound, so 9 gives 4, not 8.
    // The number includes the first attempt.
    s.retry_times = (retry_times >= 1 && retry_times <= 8) ? retry_times : 4;
    s.sign_mode = ParseAuthMode(sign_mode);
    // Auto starts with v3 unconfirmed, which leaves the fallback to v2 open; V3 counts as
    // confirmed from the start, and V2 never signs.
    s.signing = s.sign_mode != AuthMode::V2;
    s.sign_confirmed = s.sign_mode == AuthMode::V3;
    s.fell_back_to_v2 = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.generation = state_.generation + 1;
        state_ = s;
    }
    std::wstring line = std::wstring(L"耀林云开放接口鉴权模式：") + AuthModeLabel(s.sign_mode);
    if (s.sign_mode == AuthMode::Auto) line += L"（优先 v3 签名，密钥未启用 v3 时自动回退 v2）";
    LogInfo(line);
}

void YorinClient::ConfigureFrom(const Config& config) {
    Configure(config.GetString("yorin.base_url", kDefaultYorinBaseUrl), config.GetString("yorin.app_id", L""),
              config.GetString("yorin.app_secret", L""), config.GetString("yorin.channel_id", L""),
              config.GetString("yorin.visitor_prefix", L"lmj"), config.GetInt("yorin.timeout_sec", 20),
              config.GetString("yorin.channel_token", L""), config.GetInt("yorin.retry_times", 4),
              config.GetString("yorin.sign_mode", L"auto"));
}

bool YorinClient::IsConfigured() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !state_.app_id.empty() && !state_.app_secret.empty() && !state_.channel_id.empty();
}

std::wstring YorinClient::MissingFieldText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.app_id.empty()) return L"未填写 App ID";
    if (state_.app_secret.empty()) return L"未填写 App Secret";
    if (state_.channel_id.empty()) return L"未填写渠道 ID（后台「渠道接入」新建「API 接口」渠道后取编号）";
    return std::wstring();
}

// Each getter locks on its own and returns a copy. Two calls in a row can straddle a Configure, so
// code that needs matching values takes them from one State.
#define LMJ_STATE_GETTER(type, name)              \
    type YorinClient::name() const {              \
        std::lock_guard<std::mutex> lock(mutex_); \
        return state_.name;                       \
    }
LMJ_STATE_GETTER(std::wstring, base_url)
LMJ_STATE_GETTER(std::wstring, app_id)
LMJ_STATE_GETTER(std::wstring, app_secret)
LMJ_STATE_GETTER(std::wstring, channel_id)
LMJ_STATE_GETTER(std::wstring, channel_token)
LMJ_STATE_GETTER(std::wstring, visitor_prefix)
LMJ_STATE_GETTER(int, timeout_sec)
LMJ_STATE_GETTER(int, retry_times)
LMJ_STATE_GETTER(AuthMode, sign_mode)
LMJ_STATE_GETTER(bool, signing)
LMJ_STATE_GETTER(bool, sign_confirmed)
LMJ_STATE_GETTER(bool, fell_back_to_v2)
LMJ_STATE_GETTER(std::wstring, host)
LMJ_STATE_GETTER(int, port)
LMJ_STATE_GETTER(bool, secure)
LMJ_STATE_GETTER(std::wstring, path_prefix)
LMJ_STATE_GETTER(std::wstring, url_error)
#undef LMJ_STATE_GETTER

void YorinClient::SetSleeper(std::function<void(int)> sleeper) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeper_ = sleeper ? std::move(sleeper) : std::function<void(int)>(SleepMs);
}

void YorinClient::SetCancelCheck(std::function<bool()> cancelled) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = std::move(cancelled);
}

bool YorinClient::ParseBaseUrl() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ParseInto(state_);
}

// The parse result is stored in state_, so later requests reuse it. A failed parse still returns a
// copy; the caller has to check url_error before using host or port.
YorinClient::State YorinClient::PrepareRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    ParseInto(state_);
    return state_;
}

// Once the scheme is removed, h:8443/base gives host h, port 8443 and path_prefix /base. Without a
// scheme, https is assumed. The mutex must be held when s is state_.
bool YorinClient::ParseInto(State& s) {
    if (s.url_parsed) return s.url_error.empty();
    // Set before any check, so a failure is remembered as well and the same url_error comes back
    // until the next Configure.
    s.url_parsed = true;
    s.secure = true;
    std::wstring u = s.base_url;
    if (StartsWithNoCase(u, L"https://")) {
        u = u.substr(8);
    } else if (StartsWithNoCase(u, L"http://")) {
        u = u.substr(7);
        s.secure = false;
    }
    size_t slash = u.find(L'/');
    std::wstring host_port = u.substr(0, slash);
    std::wstring path = slash == std::wstring::npos ? std::wstring() : u.substr(slash);
    while (!path.empty() && path.back() == L'/') path.pop_back();
    s.path_prefix = path;
    if (!s.secure) {
        // Plain http is for the local machine only, since v2 sends the secret as a header. The
        // comparison is exact: Localhost with a capital is refused. The port is cut off first so
        // that localhost:8080 passes.
        std::wstring plain_host = host_port.substr(0, host_port.find(L':'));
        if (plain_host != L"localhost" && plain_host != L"127.0.0.1") {
            s.url_error = L"接口地址不安全：必须使用 https://（当前地址会让 App Secret 明文过网）";
            return false;
        }
    }
    size_t colon = host_port.find(L':');
    if (colon == std::wstring::npos) {
        s.host = host_port;
        s.port = s.secure ? 443 : 80;
    } else {
        s.host = host_port.substr(0, colon);
        long long port = ParsePortNumber(host_port.substr(colon + 1));
        // No digits, zero or a negative number means the scheme's own port: "h:" and "h:0" both
        // give 443 under https. A number above 65535 is an error instead.
        if (port < 1) port = s.secure ? 443 : 80;
        if (port > 65535) {
            s.url_error = L"接口地址无效：端口必须是 1-65535（" + DisplayEndpoint(s.base_url) + L"）";
            return false;
        }
        s.port = static_cast<int>(port);
    }
    if (s.host.empty()) {
        s.url_error = L"接口地址无效：" + DisplayEndpoint(s.base_url);
        return false;
    }
    return true;
}

std::wstring YorinClient::UnsafeCredentialText(const State& s) {
    if (HasControlCharacter(s.app_id) || HasControlCharacter(s.app_secret) || HasControlCharacter(s.channel_token)) {
        return L"耀林云 App ID / App Secret / 渠道令牌含有换行或控制字符，已拒绝发送，请重新填写";
    }
    return std::wstring();
}

// Uses the state as it is, without parsing the URL. To match what RunAttempts signs, path must be
// the full path including the prefix.
std::wstring YorinClient::AuthHeaders(const std::wstring& method, const std::wstring& path, const std::string& body) {
    State s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = state_;
    }
    return BuildAuthHeaders(s, method, path, body);
}

// Called anew for each send, so every signed request has its own nonce and timestamp. In v3 the
// secret only feeds the signature; in v2 it goes out as a header. An empty result means that
// nothing may be sent.
std::wstring YorinClient::BuildAuthHeaders(const State& s, const std::wstring& method, const std::wstring& path,
                                           const std::string& body) {
    // A CR or LF in a value would let it write header lines of its own.
    if (!UnsafeCredentialText(s).empty()) return std::wstring();
    std::wstring headers = L"X-App-Id: " + s.app_id + L"\r\n";
    if (s.signing) {
        std::string nonce = MakeNonce();
        std::string timestamp = UnixTimeString();
        SignedAuth auth = SignV3Request(s.app_id, s.app_secret, method, path, body, timestamp, nonce);
        if (!auth.ok) return std::wstring();
        headers += L"X-Timestamp: " + auth.timestamp + L"\r\n";
        headers += L"X-Nonce: " + auth.nonce + L"\r\n";
        headers += L"X-Signature: " + auth.signature + L"\r\n";
    } else {
        headers += L"X-App-Secret: " + s.app_secret + L"\r\n";
    }
    if (!s.channel_token.empty()) headers += L"X-Channel-Token: " + s.channel_token + L"\r\n";
    return headers;
}

void YorinClient::StoreAuthState(const State& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.generation != s.generation) return;  // reconfigured meanwhile: the new settings win
    state_.signing = s.signing;
    state_.sign_confirmed = s.sign_confirmed;
    state_.fell_back_to_v2 = s.fell_back_to_v2;
}

// Goes from v2 to v3 when the response asks for a signature. In automatic mode signing is off only
// after a fallback, and fell_back_to_v2 stays set, so the two modes cannot keep alternating.
bool YorinClient::MaybeSwitchToV3(State& s, int status, const std::string& body) {
    if (s.sign_mode != AuthMode::Auto || s.signing || !IsSignRequiredResponse(status, body)) {
        return false;
    }
    s.signing = true;
    if (body.find(kSignMarker) != std::string::npos) s.sign_confirmed = true;
    StoreAuthState(s);
    LogInfo(L"耀林云平台已启用 v3 签名鉴权：客户端自动切换为 HMAC-SHA256 签名并重新请求");
    return true;
}

bool YorinClient::MaybeFallbackToV2(State& s, int status, const std::string& body) {
    // Allowed once, and only while v3 is unconfirmed. A body with the marker means the platform
    // requires signing, so sending the secret in v2 would not help and the 401 stands.
    if (s.sign_mode != AuthMode::Auto || !s.signing || s.sign_confirmed || s.fell_back_to_v2 || status != 401 ||
        body.find(kSignMarker) != std::string::npos) {
        return false;
    }
    s.signing = false;
    s.fell_back_to_v2 = true;
    StoreAuthState(s);
    LogInfo(
        L"耀林云该应用密钥尚未启用 v3 签名（后台「开放平台 → 重置密钥」一次即可）：本进程自动回退 v2 "
        L"明文鉴权，业务不中断");
    return true;
}

// Makes up to retry_times attempts, each with its own handles. Transport failures go to on_failure
// and then to the failed-attempt step; responses go to on_received, then to a mode switch or
// on_response. In the result, responded is false after a failed transport, a missing signature or
// abandoned retries. A mode switch changes the caller's s.
YorinClient::Outcome YorinClient::RunAttempts(State& s, const wchar_t* method, const std::wstring& api_path,
                                              const std::string& body, int timeout_sec, const ResponseHook& on_response,
                                              const FailureHook& on_failure, const ReceivedHook& on_received) {
    Outcome out;
    // With path_prefix /base, the path signed and requested is for example /base/api/openapi/me; a
    // query string in api_path is part of it.
    const std::wstring path = s.path_prefix + api_path;
    const bool is_post = std::wstring(method) == L"POST";
    // Applies to each attempt, so a request with retries can take several times this. Values below
    // 1 use the configured timeout, which Configure keeps positive; WinHTTP would take zero as no
    // time limit.
    const int timeout_ms = TimeoutMs(timeout_sec < 1 ? s.timeout_sec : timeout_sec);
    std::function<void(int)> sleeper;
    std::function<bool()> cancelled;
    {
        // Copied so that the callbacks run without the lock; a change through SetSleeper or
        // SetCancelCheck counts from the next request.
        std::lock_guard<std::mutex> lock(mutex_);
        sleeper = sleeper_;
        cancelled = cancelled_;
    }
    std::wstring last_failure;  // what the latest failed attempt ended with
    auto abandon = [&]() {
        if (!cancelled || !cancelled()) return false;
        if (out.error.empty()) out.error = last_failure;
        return true;
    };
    int attempts = s.retry_times;
    for (int n = 0;; ++n) {
        const bool last = n + 1 >= attempts;
        bool failed = false;  // this attempt goes to the failed-attempt step
        WinHttpHandle session(OpenHttpSession());
        if (!session) {
            out.error = L"WinHttpOpen 失败：" + FormatWinError(LastHttpError());
            last_failure = out.error;
            on_failure(out.error);
            failed = true;
        }
        WinHttpHandle connection;
        if (!failed) {
            SetSessionTimeouts(session.get(), timeout_ms);
            connection =
                WinHttpHandle(WinHttpConnect(session.get(), s.host.c_str(), static_cast<INTERNET_PORT>(s.port), 0));
            if (!connection) {
                out.error = L"连接失败：" + FormatWinError(LastHttpError());
                last_failure = out.error;
                on_failure(out.error);
                failed = true;
            }
        }
        WinHttpHandle request;
        if (!failed) {
            request =
                WinHttpHandle(WinHttpOpenRequest(connection.get(), method, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                 WINHTTP_DEFAULT_ACCEPT_TYPES, s.secure ? WINHTTP_FLAG_SECURE : 0));
            if (!request) {
                out.error = L"创建请求失败：" + FormatWinError(LastHttpError());
                last_failure = out.error;
                on_failure(out.error);
                failed = true;
            }
        }
        if (!failed) {
            std::wstring auth = BuildAuthHeaders(s, method, path, body);
            if (auth.empty()) {
                out.sign_failed = true;
                out.error = kSignFailedText;
                return out;  // handles close on the way out; nothing was sent
            }
            std::wstring headers =
                std::wstring(is_post ? L"Content-Type: application/json\r\n" : L"Accept: application/json\r\n") + auth +
                L"\r\n";
            HttpExchange exchange = SendAndReceive(request.get(), headers, body, timeout_ms);
            // Closed here so that no handle stays open while the hooks run, during the back-off or
            // across a re-send.
            request.Close();
            connection.Close();
            session.Close();
            const int status = exchange.status;
            std::string& response = exchange.body;
            if (exchange.received && on_received) on_received(status, response);
            if (!exchange.received) {
                std::wstring text = L"网络错误：" + FormatWinError(exchange.error);
                last_failure = text;
                on_failure(text);
                if (last) {
                    out.error = text;
                    return out;
                }
                failed = true;
            } else if (status == 401 &&
                       (MaybeSwitchToV3(s, status, response) || MaybeFallbackToV2(s, status, response))) {
                // With four attempts, a switch on the fourth raises the count to five. The mode
                // flags allow at most two switches per request, so the loop still ends. A switch
                // re-sends at once, without a wait or a cancel check.
                if (last) ++attempts;  // a switch on the last attempt still gets its re-send
                continue;
            } else if (on_response(status, response) == Verdict::Retry && !last) {
                last_failure = FormatW(L"HTTP %d", status);
                failed = true;
            } else {
                // Reached for a Final verdict and for a Retry verdict on the last attempt;
                // on_response has run in both cases. The error is cleared because an earlier
                // attempt may have left a handle failure in it.
                out.responded = true;
                out.status = status;
                out.body = std::move(response);
                out.error.clear();
                return out;
            }
        }
        // Failed-attempt step.
        if (last || abandon()) return out;
        // n starts at 0, so four failing attempts wait BackoffMs(0), BackoffMs(1) and
        // BackoffMs(2). A mode switch uses up an index without waiting.
        sleeper(BackoffMs(n));
        if (abandon()) return out;
    }
}

// Clears the outputs, checks address and credentials, then runs the GET. True means that a
// response arrived, whatever its status, so callers must look at it: a 503 that outlasts the
// retries also returns true. Each output pointer may be null.
bool YorinClient::HttpGet(State& s, const std::wstring& api_path, int timeout_sec, int* status, std::string* body,
                          std::wstring* error) {
    if (status != nullptr) *status = 0;
    if (body != nullptr) body->clear();
    if (error != nullptr) error->clear();
    std::wstring failure;
    if (!s.url_error.empty()) {
        failure = s.url_error;
    } else if (s.app_id.empty() || s.app_secret.empty()) {
        failure = L"未配置耀林云 App ID / App Secret";
    } else {
        failure = UnsafeCredentialText(s);
    }
    if (!failure.empty()) {
        if (error != nullptr) *error = failure;
        return false;
    }
    Outcome out = RunAttempts(
        s, L"GET", api_path, std::string(), timeout_sec,
        [](int code, const std::string&) { return IsRetryableStatus(code) ? Verdict::Retry : Verdict::Final; },
        [](const std::wstring&) {});
    if (!out.responded) {
        if (error != nullptr) *error = out.error;
        return false;
    }
    if (status != nullptr) *status = out.status;
    if (body != nullptr) *body = std::move(out.body);
    return true;
}

}  // namespace lmj
