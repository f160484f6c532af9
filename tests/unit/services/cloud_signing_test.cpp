#include "services/cloud_signing.h"

#include <gtest/gtest.h>

namespace lmj {
namespace {

bool IsLowerHex(const std::string& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(CloudSigning, CanonicalRequestJoinsWithLfAndNoFinalLf) {
    std::string post = BuildCanonicalRequest("1789000000", "6f8a1c2e9b7d4a35", "post", "/api/openapi/orders/query",
                                             "{\"order_no\":\"YR202608260001\"}");
    EXPECT_EQ(post,
              "1789000000\n6f8a1c2e9b7d4a35\nPOST\n/api/openapi/orders/query\n"
              "{\"order_no\":\"YR202608260001\"}");
    EXPECT_EQ(post.size(), 88u);
    std::string get = BuildCanonicalRequest("1789000000", "6f8a1c2e9b7d4a35", "GET", "/api/openapi/me", "");
    EXPECT_EQ(get, "1789000000\n6f8a1c2e9b7d4a35\nGET\n/api/openapi/me\n");
    // Only a-z are upper-cased; other bytes of the method stay.
    EXPECT_EQ(BuildCanonicalRequest("t", "n", "p\xc3\xa9st-x", "/", ""), "t\nn\nP\xc3\xa9ST-X\n/\n");
    // Body bytes are taken as they are: line breaks and UTF-8 included.
    EXPECT_EQ(BuildCanonicalRequest("t", "n", "POST", "/p", "a\nb 你"), "t\nn\nPOST\n/p\na\nb 你");
}

// Digests computed independently (Python's hmac) for the same inputs.
TEST(CloudSigning, HmacVectors) {
    static const struct {
        const char* key;
        std::string message;
        const char* digest;
    } cases[] = {
        {"kvs_demo_hidden_9f2c8e4b7a1d3f6e5c07",
         "1789000000\n6f8a1c2e9b7d4a35\nPOST\n/api/openapi/orders/query\n"
         "{\"order_no\":\"YR202608260001\"}",
         "ccac7ca40aea1ce34ee10c9c55997baad9d67c110c0c538f66d001bd6fd98765"},
        {"kvs_demo_hidden_9f2c8e4b7a1d3f6e5c07", "1789000000\n6f8a1c2e9b7d4a35\nGET\n/api/openapi/me\n",
         "bc9d0ec5c938df78361d90dc6dae9a4f6c834dbf888049d702a2684dc87c4f00"},
        {"test-secret",
         "1700000000\n0123456789abcdef0123456789abcdef\nPOST\n/api/openapi/channels/c1/messages\n"
         "{\"visitor_id\":\"lmj_a\",\"content\":\"你好\",\"name\":\"鹿鸣集买家\"}",
         "7b9126cbb8b319e3227a1bffe939b0276af4cea29d174a740060e3a1a1ca1cc5"},
        {"test-secret",
         "1700000000\nffffffffffffffffffffffffffffffff\nGET\n"
         "/v1/api/openapi/knowledge/search?question=%E9%80%80%E6%AC%BE\n",
         "83ba91291a793b1bad69bb4e1d584c63f3441e3b428a8053fd78b6ad840cdbdf"},
        // RFC 4231 test case 2.
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const auto& c : cases) EXPECT_EQ(HmacSha256Hex(c.key, c.message), c.digest) << c.message;
}

TEST(CloudSigning, NonceAndTimestampForms) {
    std::string a = MakeNonce();
    std::string b = MakeNonce();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_TRUE(IsLowerHex(a)) << a;
    EXPECT_NE(a, b);
    std::string ts = UnixTimeString();
    ASSERT_FALSE(ts.empty());
    EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos) << ts;
    EXPECT_GT(std::stoll(ts), 1600000000LL);
}

TEST(CloudSigning, SignV3Request) {
    SignedAuth ok =
        SignV3Request(L"ap_test", L"kvs_demo_hidden_9f2c8e4b7a1d3f6e5c07", L"POST", L"/api/openapi/orders/query",
                      "{\"order_no\":\"YR202608260001\"}", "1789000000", "6f8a1c2e9b7d4a35");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.app_id, L"ap_test");
    EXPECT_EQ(ok.timestamp, L"1789000000");
    EXPECT_EQ(ok.nonce, L"6f8a1c2e9b7d4a35");
    EXPECT_EQ(ok.signature, L"ccac7ca40aea1ce34ee10c9c55997baad9d67c110c0c538f66d001bd6fd98765");

    // Any changed body byte changes the signature.
    SignedAuth other =
        SignV3Request(L"ap_test", L"kvs_demo_hidden_9f2c8e4b7a1d3f6e5c07", L"POST", L"/api/openapi/orders/query",
                      "{\"order_no\":\"YR202608260002\"}", "1789000000", "6f8a1c2e9b7d4a35");
    EXPECT_NE(other.signature, ok.signature);

    static const struct {
        const wchar_t* app_id;
        const wchar_t* secret;
        const char* ts;
        const char* nonce;
    } missing[] = {{L"", L"s", "1", "n"}, {L"a", L"", "1", "n"}, {L"a", L"s", "", "n"}, {L"a", L"s", "1", ""}};
    for (const auto& m : missing) {
        SignedAuth r = SignV3Request(m.app_id, m.secret, L"GET", L"/p", "", m.ts, m.nonce);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.app_id.empty() && r.timestamp.empty() && r.nonce.empty() && r.signature.empty());
    }
}

TEST(CloudSigning, AuthModes) {
    static const struct {
        const wchar_t* text;
        AuthMode mode;
    } cases[] = {
        {L"", AuthMode::Auto},    {L"auto", AuthMode::Auto}, {L"v2", AuthMode::V2},
        {L"Plain", AuthMode::V2}, {L"  V3  ", AuthMode::V3}, {L"HMAC", AuthMode::V3},
        {L"sign", AuthMode::V3},  {L"v4", AuthMode::Auto},   {L"\u3000v2\t", AuthMode::V2},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseAuthMode(c.text), c.mode) << c.text;
    EXPECT_STREQ(AuthModeLabel(AuthMode::V2), L"v2 明文密钥");
    EXPECT_STREQ(AuthModeLabel(AuthMode::V3), L"v3 HMAC 签名");
    EXPECT_STREQ(AuthModeLabel(AuthMode::Auto), L"auto 自动");
    EXPECT_STREQ(AuthModeLabel(static_cast<AuthMode>(7)), L"auto 自动");
}

TEST(CloudSigning, SignRequiredResponse) {
    static const struct {
        int status;
        const char* body;
        bool required;
    } cases[] = {
        {401, "{\"detail\":\"平台已启用 v3 签名鉴权 OPENAPI_REQUIRE_SIGN\"}", true},
        {401, "{\"detail\":\"请使用 v3 签名\"}", true},
        {401, "{\"detail\":\"应用凭证无效\"}", false},
        {401, "", false},
        {403, "OPENAPI_REQUIRE_SIGN", false},
        {401, "V3", false},  // case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(IsSignRequiredResponse(c.status, c.body), c.required) << c.body;
}

}  // namespace
}  // namespace lmj
