/*
 * Builds and signs v3 requests and interprets the settings and responses that choose between v2
 * and v3. SignV3Request joins the request parts into the canonical text, has it hashed with the
 * secret, and returns the values to send. The same timestamp, nonce, path and body bytes must then
 * go out with the request, or the signature no longer fits it.
 */
#include "services/cloud_signing.h"

#include <ctime>

#include "core/text_util.h"

namespace lmj {

std::string BuildCanonicalRequest(const std::string& timestamp, const std::string& nonce, const std::string& method,
                                  const std::string& path, const std::string& body) {
    std::string upper = method;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string out;
    // The extra 4 is for the four LF separators.
    out.reserve(timestamp.size() + nonce.size() + upper.size() + path.size() + body.size() + 4);
    out += timestamp;
    out += '\n';
    out += nonce;
    out += '\n';
    out += upper;
    out += '\n';
    out += path;
    out += '\n';
    out += body;
    return out;
}

std::string UnixTimeString() {
    long long seconds = static_cast<long long>(std::time(nullptr));
    return std::to_string(seconds);
}

SignedAuth SignV3Request(const std::wstring& app_id, const std::wstring& app_secret, const std::wstring& method,
                         const std::wstring& path, const std::string& body, const std::string& timestamp,
                         const std::string& nonce) {
    SignedAuth auth;
    if (app_id.empty() || app_secret.empty() || timestamp.empty() || nonce.empty()) return auth;
    std::string canonical = BuildCanonicalRequest(timestamp, nonce, WideToUtf8(method), WideToUtf8(path), body);
    std::string digest = HmacSha256Hex(WideToUtf8(app_secret), canonical);
    // HmacSha256Hex reports failure as an empty string; a real digest is 32 bytes, so 64 hex
    // digits. The fields are filled only after this test, so a failed result carries no partial
    // data.
    if (digest.size() != 64) return auth;
    auth.ok = true;
    auth.app_id = app_id;
    auth.timestamp = Utf8ToWide(timestamp);
    auth.nonce = Utf8ToWide(nonce);
    auth.signature = Utf8ToWide(digest);
    return auth;
}

// Unknown or empty text gives Auto. For example, " HMAC " is trimmed and lower-cased to "hmac" and
// gives V3.
AuthMode ParseAuthMode(const std::wstring& text) {
    std::wstring t = AsciiLower(TrimWhitespace(text));
    if (t == L"v2" || t == L"plain") return AuthMode::V2;
    if (t == L"v3" || t == L"sign" || t == L"hmac") return AuthMode::V3;
    return AuthMode::Auto;
}

const wchar_t* AuthModeLabel(AuthMode mode) {
    // The case numbers are the values of AuthMode::V2 and AuthMode::V3 and must change with the
    // enum.
    switch (static_cast<int>(mode)) {
        case 1:
            return L"v2 明文密钥";
        case 2:
            return L"v3 HMAC 签名";
        default:
            return L"auto 自动";
    }
}

bool IsSignRequiredResponse(int status, const std::string& body) {
    if (status != 401) return false;
    // The search is case-sensitive and covers the whole body, so "v3" anywhere in a 401 is enough.
    return body.find("OPENAPI_REQUIRE_SIGN") != std::string::npos || body.find("v3") != std::string::npos;
}

}  // namespace lmj
