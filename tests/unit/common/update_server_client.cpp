/*
 * Drives the loopback update server over its control paths and builds the URLs the program under
 * test is pointed at. Publishing, pinging and log reading go through Control, which sends JSON
 * over plain HTTP and turns a failed call into a null value. Tests keep apart on the shared server
 * by working under a prefix from UniquePrefix. TrustTestCa stands alone and changes the current
 * user's certificate store.
 */
#include "common/update_server_client.h"

#include <windows.h>
#include <wincrypt.h>

#include <atomic>

#include "common/loopback_http.h"
#include "core/text_util.h"

namespace lmj {
namespace testing_util {

bool UpdateServerClient::Ping() { return Control(L"GET", "ping", JsonValue()).Get("ok").AsBool(false); }

// With process id 12 and a counter reading of 500, the stem "a" gives "/a_12_500_1" and then
// "/a_12_500_2".
std::string UpdateServerClient::UniquePrefix(const std::string& stem) {
    // Test processes in other desktop slots share the server, and Wine hands a finished
    // process's id to the next one soon: the performance counter at the first call tells two
    // holders of one id apart.
    static std::atomic<int> counter{0};
    static const long long started = [] {
        LARGE_INTEGER now = {};
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }();
    return "/" + stem + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(started) + "_" +
           std::to_string(++counter);
}

std::wstring UpdateServerClient::HttpUrl(const std::string& path) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + Utf8ToWide(path);
}

std::wstring UpdateServerClient::HttpsUrl(const std::string& path) const {
    return L"https://127.0.0.1:" + std::to_wstring(tls_port_) + Utf8ToWide(path);
}

// `arg` is taken by value, so adding the prefix leaves the caller's object as it was.
JsonValue UpdateServerClient::Release(const std::string& prefix, JsonValue arg) {
    arg.Set("prefix", JsonValue(prefix));
    return Control(L"POST", "release", arg);
}

bool UpdateServerClient::PutFile(const std::string& path, const std::string& body, int status, int delay_ms,
                                 bool short_read) {
    JsonValue arg = JsonValue::MakeObject();
    arg.Set("path", JsonValue(path));
    // Base64 lets a body of arbitrary bytes travel inside the JSON text.
    arg.Set("body_b64", JsonValue(Base64Encode(body)));
    arg.Set("status", JsonValue(status));
    arg.Set("delay_ms", JsonValue(delay_ms));
    arg.Set("short_read", JsonValue(short_read));
    return Control(L"POST", "file", arg).Get("ok").AsBool(false);
}

std::vector<JsonValue> UpdateServerClient::Requests(const std::string& prefix) {
    // The prefix enters the query string unescaped, so it must hold characters that are valid
    // there.
    const JsonValue log = Control(L"GET", "log?prefix=" + prefix, JsonValue());
    std::vector<JsonValue> out;
    const JsonValue& list = log.Get("requests");
    for (size_t i = 0; i < list.Size(); ++i) out.push_back(list.At(i));
    return out;
}

// A null `arg` means no request body. An answer with a status other than 200 is dropped unread.
JsonValue UpdateServerClient::Control(const std::wstring& method, const std::string& name, const JsonValue& arg) {
    std::string response;
    const std::string body = arg.IsNull() ? std::string() : arg.Dump();
    if (LoopbackExchange(port_, method, L"/_update/" + Utf8ToWide(name), body, &response) != 200) {
        return JsonValue();
    }
    return JsonValue::Parse(response);
}

bool TrustTestCa(const std::wstring& der_path) {
    const std::string der = ReadFileBytes(der_path);
    if (der.empty()) return false;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) return false;
    // Replacing an existing entry lets a repeated call succeed when the CA is already in the
    // store.
    const BOOL ok =
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return ok != FALSE;
}

}  // namespace testing_util
}  // namespace lmj
