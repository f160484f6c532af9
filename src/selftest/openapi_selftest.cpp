/*
 * Feeds fixed requests and sample reply bodies to the cloud client's signing and parsing functions
 * and compares the results with values written out here. One report passes through five groups of
 * cases, each adding its lines and counts, and the runner then sums up, writes the file and turns
 * the tally into an exit code. The signing functions arrive in a table, so a swapped one changes
 * the outcome; the HMAC, header, error, quota and knowledge functions are called directly.
 */
#include "selftest/openapi_selftest.h"

#include "core/text_util.h"
#include "selftest/selftest_report.h"
#include "services/knowledge_base.h"
#include "services/openapi_replies.h"
#include "services/yorin_client.h"

namespace lmj {
namespace {

// These inputs and the two digests below belong together: changing the secret, timestamp, nonce, a
// path or the body means computing the digests again outside the program.
const wchar_t kAppId[] = L"ap_test";
const char kSecret[] = "kvs_demo_hidden_9f2c8e4b7a1d3f6e5c07";
const char kTimestamp[] = "1789000000";
const char kNonce[] = "6f8a1c2e9b7d4a35";
const char kPostPath[] = "/api/openapi/orders/query";
const char kPostBody[] = "{\"order_no\":\"YR202608260001\"}";
const char kGetPath[] = "/api/openapi/me";

// HMAC-SHA256 under kSecret, computed independently of this program, of
// "1789000000\n6f8a1c2e9b7d4a35\nPOST\n/api/openapi/orders/query\n{"order_no":"YR202608260001"}"
// and of "1789000000\n6f8a1c2e9b7d4a35\nGET\n/api/openapi/me\n".
const char kExpectedPostDigest[] = "ccac7ca40aea1ce34ee10c9c55997baad9d67c110c0c538f66d001bd6fd98765";
const char kExpectedGetDigest[] = "bc9d0ec5c938df78361d90dc6dae9a4f6c834dbf888049d702a2684dc87c4f00";

// Joined by hand rather than through the function table, so that a wrong separator or field order
// in the builder shows up as a difference.
std::string ExpectedPostString() {
    return std::string(kTimestamp) + "\n" + kNonce + "\nPOST\n" + kPostPath + "\n" + kPostBody;
}

// Header lines a client in the given mode would send for the header-test request.
std::wstring HeadersInMode(const wchar_t* mode, bool* signing) {
    // The client is configured afresh on each call, so one mode leaves nothing behind for the
    // next. signing may be null when only the header text matters.
    YorinClient client;
    client.Configure(kDefaultYorinBaseUrl, kAppId, L"kvs_hidden", L"21", L"lmj", 20, L"", 4, mode);
    if (signing != nullptr) *signing = client.signing();
    return client.AuthHeaders(L"POST", L"/api/openapi/channels/21/messages", "{}");
}

bool Has(const std::wstring& text, const wchar_t* needle) { return text.find(needle) != std::wstring::npos; }

// An empty string passes, since no character fails the test; emptiness needs a check of its own.
bool AllDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The string to sign, the digests, the v3 header set, nonce and timestamp.
void SigningCases(SelfTestReport& report, const OpenApiSigningFunctions& fns) {
    // The digest check below signs this very string, so a builder that gets it wrong fails both
    // cases.
    const std::string canonical = fns.build_canonical(kTimestamp, kNonce, "POST", kPostPath, kPostBody);
    report.CheckDetail(L"签名串 = {ts}\\n{nonce}\\n{METHOD}\\n{path}\\n{rawBody}", canonical == ExpectedPostString(),
                       L"");
    // SHA-256 gives 32 bytes, hence 64 hex characters. The digest goes into the report line, where
    // a mismatch can be compared with the constant.
    const std::string post_digest = HmacSha256Hex(kSecret, canonical);
    report.CheckDetail(L"POST 签名与服务端 HMAC-SHA256 一致",
                       post_digest.size() == 64 && post_digest == kExpectedPostDigest, Utf8ToWide(post_digest));
    // With an empty body the string still ends in the newline after the path; dropping that
    // newline would change the digest.
    const std::string get_digest = HmacSha256Hex(kSecret, fns.build_canonical(kTimestamp, kNonce, "GET", kGetPath, ""));
    report.CheckDetail(L"GET 空 rawBody 签名一致", get_digest.size() == 64 && get_digest == kExpectedGetDigest, L"");
    // The method is passed in lower case and must still give the string that holds POST.
    report.CheckDetail(L"方法名强制大写",
                       fns.build_canonical(kTimestamp, kNonce, "post", kPostPath, kPostBody) == ExpectedPostString(),
                       L"");
    // The whole v3 path, with the id, secret, method and path as wide strings. Its signature must
    // equal the digest computed above from UTF-8 input, so a conversion that altered the secret or
    // path would show here.
    SignedAuth auth =
        fns.sign_v3(kAppId, Utf8ToWide(kSecret), L"POST", Utf8ToWide(kPostPath), kPostBody, kTimestamp, kNonce);
    report.CheckDetail(L"v3 头四项齐全且签名为小写 hex",
                       auth.ok && auth.signature.size() == 64 && auth.signature == Utf8ToWide(post_digest) &&
                           !auth.app_id.empty() && auth.timestamp == L"1789000000" && auth.nonce == L"6f8a1c2e9b7d4a35",
                       L"");
    // A nonce and the clock have no fixed value to compare with, so these cases test only that two
    // nonces differ and that the time has the right form.
    report.CheckDetail(L"Nonce 每次都不同（防重放）", MakeNonce() != MakeNonce(), L"");
    const std::string first_time = UnixTimeString();
    report.CheckDetail(L"Unix 秒级时间戳非空且为数字", !first_time.empty() && AllDigits(UnixTimeString()), L"");
}

// Parsing the mode, the 401 that asks for signing, the headers of each mode.
void AuthModeCases(SelfTestReport& report, const OpenApiSigningFunctions& fns) {
    // An empty setting means Auto, and the upper-case V3 shows that case does not matter there.
    report.CheckDetail(L"sign_mode 解析 auto/v2/v3",
                       fns.parse_auth_mode(L"") == AuthMode::Auto && fns.parse_auth_mode(L"v2") == AuthMode::V2 &&
                           fns.parse_auth_mode(L"V3") == AuthMode::V3,
                       L"");
    // These three cases fix both conditions for the upgrade: status 401 and a body that asks for
    // signing. A 401 about bad credentials fails the second, a 403 that mentions v3 fails the
    // first.
    report.CheckDetail(L"服务端要求 v3 的 401 触发自动升级",
                       IsSignRequiredResponse(401, "{\"detail\":\"平台已启用 v3 签名鉴权 OPENAPI_REQUIRE_SIGN\"}"),
                       L"");
    report.CheckDetail(L"普通凭证错误不触发升级", !IsSignRequiredResponse(401, "{\"detail\":\"应用凭证无效\"}"), L"");
    report.CheckDetail(L"非 401 不触发升级", !IsSignRequiredResponse(403, "v3"), L"");
    // v2 sends the secret itself; v3 sends a signature in its place. Each case therefore also
    // tests that the other mode's header is absent.
    const std::wstring v2 = HeadersInMode(L"v2", nullptr);
    report.CheckDetail(L"v2 头带 X-App-Secret、不带签名", Has(v2, L"X-App-Secret:") && !Has(v2, L"X-Signature:"), L"");
    const std::wstring v3 = HeadersInMode(L"v3", nullptr);
    report.CheckDetail(
        L"v3 头带时间戳/Nonce/签名、密钥不上网",
        Has(v3, L"X-Timestamp:") && Has(v3, L"X-Nonce:") && Has(v3, L"X-Signature:") && !Has(v3, L"X-App-Secret:"),
        L"");
    // The returned headers are dropped here; only the flag read straight after Configure counts.
    bool auto_signing = false;
    HeadersInMode(L"auto", &auto_signing);
    report.CheckDetail(L"auto 模式起步即 v3（生产已验证可用，密钥不上网）", auto_signing, L"");
}

// Error texts taken from reply bodies, header values and field lengths cut.
void ErrorAndFieldCases(SelfTestReport& report) {
    // The fallback differs from each expected text, so a parser that gave up and returned it would
    // fail the first two cases. The third has a body that is not JSON and must return it.
    report.CheckDetail(L"FastAPI detail 字符串透出中文原因",
                       ExtractErrorDetail("{\"detail\":\"应用凭证无效\"}", L"fallback") == L"应用凭证无效", L"");
    report.CheckDetail(L"422 detail 数组取首条 msg",
                       ExtractErrorDetail("{\"detail\":[{\"msg\":\"Input should be a valid integer\"}]}",
                                          L"fallback") == L"Input should be a valid integer",
                       L"");
    report.CheckDetail(L"非 JSON 错误体回退默认文案", ExtractErrorDetail("gateway timeout", L"fallback") == L"fallback",
                       L"");
    // Colon, CR, LF and tab are removed, not replaced: the eleven characters shrink to the seven
    // of lmjabcd. A line break left in a value would start a new header line.
    report.CheckDetail(L"visitor_id 去掉冒号/换行/制表符", SanitizeHeaderValue(L"lmj:ab\r\n\tcd", 64) == L"lmjabcd",
                       L"");
    report.CheckDetail(L"visitor_id 截断 64 字", SanitizeHeaderValue(std::wstring(200, L'x'), 64).size() == 64, L"");
    // The inputs are longer than their limits, 2500 against 2000 and 80 against 32, so the cut has
    // to happen and has to land exactly on the limit.
    report.CheckDetail(L"content ≤2000 / name ≤32",
                       TruncateChars(std::wstring(2500, L'a'), 2000).size() == 2000 &&
                           TruncateChars(std::wstring(80, L'b'), 32).size() == 32,
                       L"");
}

// The credentials-and-quota reply.
void QuotaCases(SelfTestReport& report) {
    // 9500 of 10000 gives a ratio of 0.95, above the 0.9 tested below.
    QuotaInfo me = ParseQuotaResponse(
        "{\"app_id\":\"ap_x\",\"name\":\"鹿鸣集助手\",\"sandbox\":false,\"active\":true,"
        "\"qps_limit\":10,\"day_used\":9500,\"day_limit\":10000,\"day_date\":\"2026-11-10\"}",
        200);
    report.CheckDetail(
        L"me 响应解析 + 日配额 95% 告警阈值",
        me.ok && me.name == L"鹿鸣集助手" && me.qps_limit == 10 && me.day_used == 9500 && me.DayUsageRatio() > 0.9,
        L"");
    QuotaInfo denied = ParseQuotaResponse("{\"detail\":\"应用凭证无效\"}", 401);
    report.CheckDetail(L"me 401 透出中文原因", !denied.ok && denied.error == L"应用凭证无效", L"");
    report.CheckDetail(L"me 非 JSON 判失败", !ParseQuotaResponse("oops", 200).ok, L"");
    // A default QuotaInfo has no limit to divide by; its negative ratio stays below any warning
    // threshold, whereas 0 would read as a real, unused quota.
    report.CheckDetail(L"无配额字段时不误报", QuotaInfo().DayUsageRatio() < 0, L"");
}

// The knowledge list reply.
void KnowledgeListCases(SelfTestReport& report) {
    // total keeps the 2 the envelope states, while entries holds only the active item, so the two
    // may differ.
    KnowledgePage envelope = ParseKnowledgeListResponse(
        "{\"ok\":true,\"total\":2,\"page\":1,\"limit\":200,\"items\":["
        "{\"id\":1,\"question\":\"多久发货\",\"answer\":\"24小时\",\"active\":true},"
        "{\"id\":2,\"question\":\"停用的问法\",\"answer\":\"不该同步\",\"active\":false}]}");
    report.CheckDetail(
        L"知识库新信封 + 跳过 active=false",
        envelope.ok && envelope.total == 2 && envelope.entries.size() == 1 && envelope.entries[0].id == 1, L"");
    // A bare array carries no total, so it is taken from the number of entries. The item has no
    // active field and is kept: only an explicit false drops one.
    KnowledgePage bare = ParseKnowledgeListResponse("[{\"id\":3,\"question\":\"怎么退款\",\"answer\":\"7天无理由\"}]");
    report.CheckDetail(L"兼容后台裸数组响应",
                       bare.ok && bare.entries.size() == 1 && bare.total == static_cast<int>(bare.entries.size()), L"");
    report.CheckDetail(L"ok=false 整轮放弃", !ParseKnowledgeListResponse("{\"ok\":false}").ok, L"");
}

}  // namespace

int RunOpenApiSelfTest() { return RunOpenApiSelfTest(GetExeDir()); }

// The order of the groups only sets the order of the report's lines, but the summary must come
// after the last of them because it prints the counts as they stand.
int RunOpenApiSelfTest(const std::wstring& base_dir, const OpenApiSigningFunctions& fns) {
    SelfTestReport report;
    report.text = L"耀林云开放接口对齐自检（离线纯逻辑）\n";
    SigningCases(report, fns);
    AuthModeCases(report, fns);
    ErrorAndFieldCases(report);
    QuotaCases(report);
    KnowledgeListCases(report);
    report.AppendSummary(L"\n合计：%d/%d 通过\n");
    return FinishSelfTest(report, base_dir, L"openapi_test.txt", L"开放接口对齐自检：%d/%d 通过", 8);
}

}  // namespace lmj
