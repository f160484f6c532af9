/*
 * Sends chat requests to a language model over WinHTTP and returns a cleaned reply or an error
 * text. Settings exist twice: Configure writes configured_ under settings_mutex_, and a request
 * works from active_ while it holds mutex_. Each public request call takes mutex_, adopts pending
 * settings, builds the JSON body and hands it to PostChat, which parses the address, reuses or
 * opens the connection, and retries. Where both locks are held, mutex_ is taken first; the reverse
 * order could deadlock.
 */
#include "services/llm_client.h"

#include "core/json_value.h"
#include "core/text_util.h"
#include "core/url_parts.h"
#include "services/openapi_replies.h"
#include "services/winhttp_util.h"

namespace lmj {
namespace {

HINTERNET AsHandle(void* p) { return static_cast<HINTERNET>(p); }

// The limit counts UTF-8 bytes, so 200 bytes hold about 66 Chinese characters.
std::wstring BodyExcerpt(const std::string& body, size_t bytes) { return Utf8ToWide(body.substr(0, bytes)); }

// Leading decimal number of the text; values beyond the port range stay beyond it.
long long LeadingNumber(const std::wstring& text) {
    long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        // Stops growing at seven digits, so a long digit string cannot overflow: "99999999" gives
        // 9999999, still far above 65535. Text that starts with no digit gives 0.
        if (value < 1000000) value = value * 10 + (c - L'0');
    }
    return value;
}

}  // namespace

// The text is built once, on the first call, and the returned reference stays valid afterwards.
const std::wstring& LlmSystemPrompt() {
    static const std::wstring prompt =
        L"你是一名鹿鸣集店铺的资深客服。请根据买家最新的消息，写一条可以直接发给买家的回复。\n"
        L"\n"
        L"硬性要求：\n"
        L"1. 只输出回复正文，不要任何解释、不要引号、不要加\"回复：\"之类前缀。\n"
        L"2. 口语化、热情但不过度，像真人在手机上打字。控制在 60 字以内，最多两句。\n"
        L"3. 不要使用 emoji、不要用符号堆砌。\n"
        L"4. 绝对不要承诺：赔偿、退款金额、补发、改价、赠品、运费承担、具体到货时间。\n"
        L"5. 不要索取或提供手机号、微信、QQ、二维码等站外联系方式（平台红线）。\n"
        L"6. 如果买家问的是你不确定的信息（库存、尺码、材质细节、物流单号、发票），\n"
        L"   就说\"稍等，我帮您核实一下马上回复您\"，不要编造。\n"
        L"7. 买家表达不满、要求退款/退货/投诉/差评时，只做安抚 + 表示马上转人工处理，\n"
        L"   不要自行答应任何条件。\n"
        L"8. 只有买家只发了\"在吗\"\"你好\"这类招呼语时，才回一句自然的话术并问需要什么帮助；\n"
        L"   买家问了具体问题（材质、尺码、发货、售后等）时，必须直接针对那个问题作答，\n"
        L"   严禁用\"亲，在的\"\"请问有什么可以帮您\"这类通用问候敷衍。\n";
    return prompt;
}

// Handles models that add a prefix or quotes in spite of the prompt. The prefix goes first and the
// quotes after it, so 回复：“您好” becomes 您好.
std::wstring CleanModelReply(const std::wstring& text) {
    std::wstring t = TrimWhitespace(text);
    static const wchar_t* const kPrefixes[] = {L"回复：", L"回复:", L"答：", L"答:"};
    for (const wchar_t* prefix : kPrefixes) {
        // Each prefix is tried once, in table order, on what the earlier ones left: 回复：答：好 loses
        // both, while 答：回复：好 loses only 答：.
        if (StartsWith(t, prefix)) t = TrimWhitespace(t.substr(wcslen(prefix)));
    }
    auto is_quote = [](wchar_t c) { return c == L'"' || c == 0x201C || c == 0x201D || c == L'\''; };
    size_t begin = 0;
    while (begin < t.size() && is_quote(t[begin])) ++begin;
    // Stopping at begin keeps text made up only of quotes from running past the start; it ends up
    // empty, and PostChat reports that as empty content.
    size_t end = t.size();
    while (end > begin && is_quote(t[end - 1])) --end;
    return CollapseWhitespace(t.substr(begin, end - begin));
}

std::wstring FormatWinError(unsigned long code) {
    std::wstring text = SystemMessageText(code);
    if (text.empty()) text = FormatW(L"错误码 %lu", code);
    return text;
}

std::wstring ReadFileWide(const std::wstring& path) { return Utf8ToWide(ReadFileBytes(path)); }

LlmClient::LlmClient() : sleeper_(SleepMs) {}

// Taking the lock makes destruction wait for a request still running on another thread before its
// handles are closed.
LlmClient::~LlmClient() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    DropConnection();
}

// Can be called while a request is running on another thread: it stores the new settings without
// waiting, and that request finishes with the old ones.
void LlmClient::Configure(const std::wstring& api_key, const std::wstring& base_url, const std::wstring& model,
                          double temperature, int max_tokens, const std::wstring& knowledge, int timeout_sec) {
    Settings s;
    s.api_key = TrimWhitespace(api_key);
    s.base_url = TrimWhitespace(base_url);
    // The default is filled in before the slashes are removed. PostChat appends
    // "/chat/completions", so a trailing slash left here would be doubled.
    if (s.base_url.empty()) s.base_url = kDefaultLlmBaseUrl;
    while (!s.base_url.empty() && s.base_url.back() == L'/') s.base_url.pop_back();
    s.model = model.empty() ? std::wstring(kDefaultLlmModel) : model;
    s.temperature = temperature;
    s.max_tokens = max_tokens > 0 ? max_tokens : 300;
    s.knowledge = knowledge;
    s.timeout_sec = timeout_sec > 0 ? timeout_sec : 30;
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        configured_ = s;
        // A count is compared instead of the settings, so even a Configure call with the same
        // values makes the client drop its connection and parse the address again.
        ++configured_generation_;
    }
    // Drop the connection now when no request is running; otherwise the next request does.
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) ApplyPendingSettings();
}

// This and the getters below return the latest configured values, which a request already running
// may not be using yet.
std::wstring LlmClient::api_key() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return configured_.api_key;
}
std::wstring LlmClient::base_url() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return configured_.base_url;
}
std::wstring LlmClient::model() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return configured_.model;
}
double LlmClient::temperature() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return configured_.temperature;
}
int LlmClient::max_tokens() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return configured_.max_tokens;
}
int LlmClient::timeout_sec() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return configured_.timeout_sec;
}
std::wstring LlmClient::knowledge() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return configured_.knowledge;
}

// sleeper_ is read by a running request under mutex_, so this call waits for that request to end.
// An empty function restores the real sleep.
void LlmClient::SetSleeper(std::function<void(int)> sleeper) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sleeper_ = sleeper ? std::move(sleeper) : std::function<void(int)>(SleepMs);
}

bool LlmClient::Cancelled() {
    std::function<bool()> cancelled;
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        // The callback is copied under the lock and called outside it. settings_mutex_ is not
        // recursive, so a callback that used one of the getters would otherwise deadlock.
        cancelled = cancelled_;
    }
    return cancelled && cancelled();
}

// Returns false if cancelled, and the caller must then stop retrying. The check runs before and
// after the sleep, not during it, so a cancel in the middle takes effect when the sleeper returns.
bool LlmClient::Wait(int ms) {
    if (Cancelled()) return false;
    sleeper_(ms);
    return !Cancelled();
}

// Needs only settings_mutex_, so it can be changed during a request; the next Cancelled call uses
// the new callback.
void LlmClient::SetCancelCheck(std::function<bool()> cancelled) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    cancelled_ = std::move(cancelled);
}

// The caller must hold mutex_, since active_, the parsed address and the handles belong to the
// running request.
void LlmClient::ApplyPendingSettings() {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (active_generation_ == configured_generation_) return;
    active_ = configured_;
    active_generation_ = configured_generation_;
    // An empty host_ is the sign that makes ParseEndpoint parse the address again.
    host_.clear();
    path_prefix_.clear();
    DropConnection();
}

void LlmClient::DropConnection() {
    // The connection was made from the session, so it is closed first. Null handles are skipped
    // and the members reset, so repeated calls do nothing.
    if (connection_ != nullptr) WinHttpCloseHandle(AsHandle(connection_));
    if (session_ != nullptr) WinHttpCloseHandle(AsHandle(session_));
    connection_ = nullptr;
    session_ = nullptr;
    connected_host_.clear();
    connected_port_ = 0;
}

bool LlmClient::ParseEndpoint(std::wstring* error) {
    // host_ is set only after all checks below have passed. A bad address is therefore parsed and
    // reported again on each request.
    if (!host_.empty()) return true;
    const std::wstring& url = active_.base_url;
    std::wstring rest = url;
    // An address without a scheme counts as https.
    bool https = true;
    if (StartsWith(rest, L"https://")) {
        rest = rest.substr(8);
    } else if (StartsWith(rest, L"http://")) {
        rest = rest.substr(7);
        https = false;
    }
    // After the scheme, localhost:8080/v1 splits into host localhost, port 8080 and prefix /v1.
    // Without a slash the whole rest is the host part and the prefix is empty.
    size_t slash = rest.find(L'/');
    std::wstring host_port = rest.substr(0, slash);
    std::wstring prefix = slash == std::wstring::npos ? std::wstring() : rest.substr(slash);
    std::wstring host = host_port;
    int port = https ? 443 : 80;
    size_t colon = host_port.find(L':');
    if (colon != std::wstring::npos) {
        host = host_port.substr(0, colon);
        long long value = LeadingNumber(host_port.substr(colon + 1));
        // This also rejects a colon with no number after it, because LeadingNumber then gives 0.
        if (value < 1 || value > 65535) {
            *error = L"接口地址无效：端口必须是 1-65535（" + DisplayEndpoint(url) + L"）";
            return false;
        }
        port = static_cast<int>(value);
    }
    if (host.empty()) {
        *error = L"接口地址无效：" + DisplayEndpoint(url);
        return false;
    }
    // Compared after the port has been split off, so localhost:8080 is accepted over plain http.
    if (!https && host != L"localhost" && host != L"127.0.0.1") {
        *error = L"接口地址不安全：必须使用 https://（当前 " + DisplayEndpoint(url) + L" 会让 API Key 以明文经过网络）";
        return false;
    }
    host_ = host;
    path_prefix_ = prefix;
    port_ = port;
    https_ = https;
    return true;
}

bool LlmClient::EnsureConnected(int timeout_sec, std::wstring* error) {
    // An open connection is reused while host and port stay the same. It keeps the timeouts it was
    // opened with; timeout_sec counts only when a new session is made.
    if (connection_ != nullptr && connected_host_ == host_ && connected_port_ == port_) return true;
    DropConnection();
    WinHttpHandle session(OpenHttpSession());
    if (!session) {
        *error = L"WinHttpOpen 失败：" + FormatWinError(LastHttpError());
        return false;
    }
    int timeout_ms = TimeoutMs(timeout_sec);
    SetSessionTimeouts(session.get(), timeout_ms);
    // WinHttpConnect only prepares a handle and does not contact the server, so an unreachable
    // host shows up later, in SendAndReceive.
    HINTERNET connection = WinHttpConnect(session.get(), host_.c_str(), static_cast<INTERNET_PORT>(port_), 0);
    if (connection == nullptr) {
        *error = L"连接失败：" + FormatWinError(LastHttpError());
        return false;
    }
    // Ownership passes to the members only once both handles exist; on the earlier returns the
    // wrapper closes the session itself.
    session_ = session.Release();
    connection_ = connection;
    connected_host_ = host_;
    connected_port_ = port_;
    connected_timeout_ms_ = timeout_ms;
    return true;
}

// mutex_ is held through all attempts and waits, so requests on one client run one after another.
LlmResult LlmClient::Complete(const std::vector<ChatTurn>& turns) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ApplyPendingSettings();
    return Send(turns, true);
}

LlmResult LlmClient::CompletePlain(const std::vector<ChatTurn>& turns) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ApplyPendingSettings();
    return Send(turns, false);
}

// The system message, if wanted, comes first, and the turns follow in the order given. Roles are
// sent as they are, so callers must use ones the API knows.
LlmResult LlmClient::Send(const std::vector<ChatTurn>& turns, bool with_system_prompt) {
    JsonValue body = JsonValue::MakeObject();
    body.Set("model", JsonValue(active_.model));
    body.Set("temperature", JsonValue(active_.temperature));
    body.Set("max_tokens", JsonValue(active_.max_tokens));
    body.Set("stream", JsonValue(false));
    JsonValue messages = JsonValue::MakeArray();
    if (with_system_prompt) {
        std::string system = WideToUtf8(LlmSystemPrompt());
        // Knowledge text that is only white space is left out along with its heading.
        if (!TrimWhitespace(active_.knowledge).empty()) {
            system += WideToUtf8(L"\n以下是本店商品知识与话术资料，回答时优先参考：\n");
            // The cut is made on the wide text before conversion, so the 6000 limit is not a count
            // of UTF-8 bytes.
            system += WideToUtf8(TruncateChars(active_.knowledge, 6000));
        }
        JsonValue message = JsonValue::MakeObject();
        message.Set("role", JsonValue("system"));
        message.Set("content", JsonValue(system));
        messages.Push(std::move(message));
    }
    for (const ChatTurn& turn : turns) {
        JsonValue message = JsonValue::MakeObject();
        message.Set("role", JsonValue(turn.role));
        message.Set("content", JsonValue(turn.text));
        messages.Push(std::move(message));
    }
    body.Set("messages", std::move(messages));
    return PostChat(body.Dump(0), active_.timeout_sec);
}

// Sends a minimal question with at most 8 tokens of answer and no system prompt. Any non-empty
// reply counts as success; its wording is not compared.
LlmResult LlmClient::TestConnection() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ApplyPendingSettings();
    JsonValue body = JsonValue::MakeObject();
    body.Set("model", JsonValue(active_.model));
    body.Set("temperature", JsonValue(0));
    body.Set("max_tokens", JsonValue(8));
    JsonValue message = JsonValue::MakeObject();
    message.Set("role", JsonValue("user"));
    message.Set("content", JsonValue(L"只回复两个字：正常"));
    JsonValue messages = JsonValue::MakeArray();
    messages.Push(std::move(message));
    body.Set("messages", std::move(messages));
    LlmResult result = PostChat(body.Dump(0), 15);
    if (!result.ok && result.error.empty()) result.error = L"未收到有效响应";
    return result;
}

// Makes up to three attempts. Address and key problems return before anything is sent. Callers
// must look at ok first, because error can still hold the text of an earlier attempt after a later
// one succeeds.
LlmResult LlmClient::PostChat(const std::string& body, int timeout_sec) {
    LlmResult result;
    if (!ParseEndpoint(&result.error)) return result;
    if (active_.api_key.empty()) {
        result.error = L"未配置 DeepSeek API Key";
        return result;
    }
    // The key is pasted into the header text below, where a line break would end the header and
    // begin another.
    if (HasControlCharacter(active_.api_key)) {
        result.error = L"API Key 含有换行或控制字符，已拒绝发送，请重新填写";
        return result;
    }
    if (timeout_sec < 1) timeout_sec = active_.timeout_sec;
    // Two waits are enough for three attempts: the last one returns before the array is indexed,
    // so index 2 is never read. The waits add up to at most 3.6 s for connection failures and 4.5
    // s for busy responses.
    static const int kConnectWaits[] = {1200, 2400};
    static const int kBusyWaits[] = {1500, 3000};
    const std::wstring object = path_prefix_ + L"/chat/completions";
    const std::wstring headers = L"Content-Type: application/json\r\nAuthorization: Bearer " + active_.api_key;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool last = attempt == 2;
        if (!EnsureConnected(timeout_sec, &result.error)) {
            if (last || !Wait(kConnectWaits[attempt])) return result;
            continue;
        }
        WinHttpHandle request(WinHttpOpenRequest(AsHandle(connection_), L"POST", object.c_str(), nullptr,
                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                 https_ ? WINHTTP_FLAG_SECURE : 0));
        if (!request) {
            result.error = L"创建请求失败：" + FormatWinError(LastHttpError());
            DropConnection();
            return result;
        }
        HttpExchange exchange = SendAndReceive(request.get(), headers, body, connected_timeout_ms_);
        // Closed before any DropConnection below, so the request handle goes before the connection
        // it was made from.
        request.Close();
        if (!exchange.received) {
            result.error = L"网络错误：" + FormatWinError(exchange.error);
            // A kept connection may have gone dead; dropping it makes EnsureConnected open a new
            // one for the next attempt.
            DropConnection();
            if (last || !Wait(kConnectWaits[attempt])) return result;
            continue;
        }
        const int status = exchange.status;
        const std::string& response = exchange.body;
        // Kept across attempts: after a 503 followed by two network errors, the result still shows
        // 503.
        result.http_status = status;
        if (status == 200) {
            std::string parse_error;
            JsonValue root = JsonValue::Parse(response, &parse_error);
            // A 200 with an unusable body is returned at once, without another attempt.
            if (!parse_error.empty() || !root.IsObject()) {
                result.error = L"响应格式异常：" + BodyExcerpt(response, 200);
            } else if (root.Get("choices").Size() == 0) {
                result.error = L"响应里没有 choices：" + BodyExcerpt(response, 200);
            } else {
                result.text = CleanModelReply(root.Get("choices").At(0).Get("message").Get("content").AsWString());
                // Judged after cleaning, so a reply of nothing but quotes or a prefix counts as
                // empty.
                result.ok = !result.text.empty();
                if (!result.ok) result.error = L"模型返回空内容";
            }
            return result;
        }
        if (status == 401) {
            result.error = L"API Key 无效（401），请检查密钥";
            return result;
        }
        if (status == 402) {
            result.error = L"账户余额不足（402），请到 DeepSeek 平台充值";
            return result;
        }
        // The exchange itself worked, so the connection is kept for the next attempt; only the
        // wait is longer than after a connection failure.
        if (status == 429 || status >= 500) {
            result.error = FormatW(L"服务繁忙（%d）", status);
            if (last || !Wait(kBusyWaits[attempt])) return result;
            continue;
        }
        // Other statuses end the call, since repeating the same request is unlikely to change
        // them; the excerpt shows the server's reason.
        result.error = FormatW(L"HTTP %d：%s", status, BodyExcerpt(response, 300).c_str());
        return result;
    }
    if (result.error.empty()) result.error = L"调用失败";
    return result;
}

}  // namespace lmj
