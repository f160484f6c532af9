// Request signing for the cloud OpenAPI. In v2 the app secret travels in a header;
// in v3 it stays here and the request carries a timestamp, a random nonce and an
// HMAC-SHA256 signature keyed with the secret. These functions never log or throw.
#pragma once

#include <string>

namespace lmj {

enum class AuthMode : int {
    Auto = 0,  // sign first; fall back to v2 once, return to v3 when the platform demands it
    V2 = 1,    // never sign, send the secret
    V3 = 2,    // always sign
};

struct SignedAuth {
    bool ok = false;  // true only when every field below is filled
    std::wstring app_id;
    std::wstring timestamp;
    std::wstring nonce;
    std::wstring signature;  // 64 lower-case hex digits
};

// timestamp LF nonce LF METHOD LF path LF body, byte for byte, no final LF. Only a-z
// of the method are upper-cased; the path is the request target as sent.
std::string BuildCanonicalRequest(const std::string& timestamp, const std::string& nonce, const std::string& method,
                                  const std::string& path, const std::string& body);
// HMAC-SHA256 through CNG as 64 lower-case hex digits; "" when any step fails.
std::string HmacSha256Hex(const std::string& key, const std::string& message);
// 16 random bytes as 32 lower-case hex digits (a counter-based fallback if CNG fails).
std::string MakeNonce();
// Whole seconds since 1970 (UTC) in decimal.
std::string UnixTimeString();
// Signs one request. Fails (ok false, all fields empty) when app id, secret,
// timestamp or nonce is empty, or the digest could not be made.
SignedAuth SignV3Request(const std::wstring& app_id, const std::wstring& app_secret, const std::wstring& method,
                         const std::wstring& path, const std::string& body, const std::string& timestamp,
                         const std::string& nonce);

// "v2"/"plain" -> V2, "v3"/"sign"/"hmac" -> V3 (trimmed, ASCII case ignored), else Auto.
AuthMode ParseAuthMode(const std::wstring& text);
// "v2 明文密钥", "v3 HMAC 签名", or "auto 自动" for anything else.
const wchar_t* AuthModeLabel(AuthMode mode);
// A 401 whose body names the platform's sign marker or "v3".
bool IsSignRequiredResponse(int status, const std::string& body);

}  // namespace lmj
