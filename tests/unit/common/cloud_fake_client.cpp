/*
 * Drives a fake cloud service on the loopback address for tests. The public methods build a JSON
 * argument or a query string and pass it to Control, which does the one HTTP exchange, records its
 * status and parses the reply. The setup calls return nothing, so a test that needs to know
 * whether one worked reads last_status() before the next call overwrites it. The free functions at
 * the end build the JSON these calls send, and pick a header out of a logged request.
 */
#include "common/cloud_fake_client.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "common/loopback_http.h"
#include "core/text_util.h"

namespace lmj {
namespace testing_util {
namespace {

// An empty value yields no text at all, so that filter is left out of the query. The trailing "&"
// lets parts be joined by plain concatenation. Nothing is percent-encoded here, so values must
// already be fit for a URL.
std::string QueryPart(const std::string& key, const std::string& value) {
    if (value.empty()) return std::string();
    return key + "=" + value + "&";
}

}  // namespace

int CloudFakePort() {
    char value[16] = {};
    const DWORD n = GetEnvironmentVariableA("LMJ_FAKE_PORT", value, sizeof(value));
    // On success n is the length without the terminator; when the buffer is too small it is the
    // size needed, so n < 16 also rejects a value that did not fit. Text that does not start with
    // a number gives 0 through atoi.
    return n > 0 && n < sizeof(value) ? atoi(value) : 0;
}

std::wstring CloudFakeClient::BaseUrl(const std::wstring& prefix) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + prefix;
}

bool CloudFakeClient::Ping() { return Control(L"GET", "ping", JsonValue()).Get("ok").AsBool(false); }

std::string CloudFakeClient::UniqueName(const std::string& stem) {
    // Wine hands a finished process's id to the next one soon, and the fake outlives every test
    // process: the performance counter at the first call tells two holders of one id apart.
    static std::atomic<int> counter{0};
    // Initialised once per process, even with several threads calling, so all names made by one
    // process share this number.
    static const long long started = [] {
        LARGE_INTEGER now = {};
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }();
    // With stem "app", process id 1200 and a first counter reading of 987654, the first name is
    // "app_1200_987654_1" and the next ends in "_2".
    return stem + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(started) + "_" +
           std::to_string(++counter);
}

// The name goes into the path as given, so it may carry a query string, as Requests and Sessions
// rely on. A null arg sends an empty body.
JsonValue CloudFakeClient::Control(const std::wstring& method, const std::string& name, const JsonValue& arg) {
    std::string response;
    std::string body = arg.IsNull() ? std::string() : arg.Dump(0);
    last_status_ = LoopbackExchange(port_, method, L"/_fake/" + Utf8ToWide(name), body, &response);
    // Only a missing answer stops here; an HTTP error status still has its body parsed and
    // returned.
    if (last_status_ == 0) return JsonValue();
    return JsonValue::Parse(response);
}

void CloudFakeClient::AddApp(const std::string& app_id, const std::string& secret, const std::string& profile,
                             const std::string& token) {
    Control(L"POST", "app",
            JsonObject({{"app_id", app_id}, {"secret", secret}, {"profile", profile}, {"token", token}}));
}

void CloudFakeClient::AddLlmKey(const std::string& key) { Control(L"POST", "llm", JsonObject({{"key", key}})); }

void CloudFakeClient::AddLlmKey(const std::string& key, const std::string& fixed_content) {
    Control(L"POST", "llm", JsonObject({{"key", key}, {"content", fixed_content}}));
}

void CloudFakeClient::QueueForApp(const std::string& app_id, const std::string& route, const JsonValue& responses) {
    Control(L"POST", "queue", JsonObject({{"app_id", app_id}, {"route", route}, {"responses", responses}}));
}

void CloudFakeClient::QueueForKey(const std::string& key, const JsonValue& responses) {
    Control(L"POST", "queue", JsonObject({{"key", key}, {"route", "chat"}, {"responses", responses}}));
}

void CloudFakeClient::SetChannel(const std::string& app_id, const JsonValue& settings) {
    JsonValue arg = settings;
    arg.Set("app_id", JsonValue(app_id));
    Control(L"POST", "channel", arg);
}

void CloudFakeClient::SetKnowledge(const std::string& app_id, const JsonValue& items, int total, bool bare_array) {
    JsonValue arg = JsonObject({{"app_id", app_id}, {"items", items}, {"form", bare_array ? "array" : "object"}});
    // A total of 0 is sent; a negative one, the default included, leaves the member out.
    if (total >= 0) arg.Set("total", JsonValue(total));
    Control(L"POST", "knowledge", arg);
}

void CloudFakeClient::SetMe(const std::string& app_id, const JsonValue& members) {
    JsonValue arg = members;
    arg.Set("app_id", JsonValue(app_id));
    Control(L"POST", "me", arg);
}

bool CloudFakeClient::AddSessionMessage(const std::string& session_id, const std::string& sender,
                                        const std::string& content) {
    // The result comes from the "ok" member of the answer, not from the HTTP status.
    JsonValue r = Control(L"POST", "session_message",
                          JsonObject({{"session_id", session_id}, {"sender", sender}, {"content", content}}));
    return r.Get("ok").AsBool(false);
}

bool CloudFakeClient::AddSessionMessages(const std::string& session_id, const std::string& sender,
                                         const std::vector<std::string>& contents) {
    JsonValue list = JsonValue::MakeArray();
    for (const std::string& c : contents) list.Push(JsonValue(c));
    JsonValue r = Control(L"POST", "session_message",
                          JsonObject({{"session_id", session_id}, {"sender", sender}, {"contents", list}}));
    return r.Get("ok").AsBool(false);
}

std::vector<JsonValue> CloudFakeClient::Requests(const std::string& app_id, const std::string& key,
                                                 const std::string& route) {
    // For app id "a1", no key and route "chat" the call becomes "log?app_id=a1&route=chat&".
    std::string query = QueryPart("app_id", app_id) + QueryPart("key", key) + QueryPart("route", route);
    JsonValue r = Control(L"GET", "log?" + query, JsonValue());
    const JsonValue& list = r.Get("requests");
    std::vector<JsonValue> out;
    for (size_t i = 0; i < list.Size(); ++i) out.push_back(list.At(i));
    return out;
}

JsonValue CloudFakeClient::Sessions(const std::string& app_id) {
    return Control(L"GET", "sessions?app_id=" + app_id, JsonValue());
}

// Headers are read as a list of [name, value] pairs; when a name occurs twice, the first one wins.
std::string LoggedHeader(const JsonValue& request, const std::string& name) {
    const JsonValue& headers = request.Get("headers");
    std::wstring wanted = AsciiLower(Utf8ToWide(name));
    for (size_t i = 0; i < headers.Size(); ++i) {
        const JsonValue& pair = headers.At(i);
        if (AsciiLower(pair.At(0).AsWString()) == wanted) return pair.At(1).AsString();
    }
    return std::string();
}

JsonValue Canned(int status) { return JsonObject({{"status", status}}); }

JsonValue CannedJson(int status, const JsonValue& json) { return JsonObject({{"status", status}, {"json", json}}); }

JsonValue CannedBody(int status, const std::string& body) { return JsonObject({{"status", status}, {"body", body}}); }

JsonValue JsonList(std::initializer_list<JsonValue> items) {
    JsonValue list = JsonValue::MakeArray();
    for (const JsonValue& v : items) list.Push(v);
    return list;
}

JsonValue JsonObject(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    // Starting from MakeObject means an empty member list still gives an object, not a null, which
    // Control would send as no body.
    JsonValue object = JsonValue::MakeObject();
    for (const auto& m : members) object.Set(m.first, m.second);
    return object;
}

}  // namespace testing_util
}  // namespace lmj
