#include "services/openapi_replies.h"

#include <gtest/gtest.h>

namespace lmj {
namespace {

TEST(OpenApiReplies, RetryableStatuses) {
    static const struct {
        int status;
        bool retryable;
    } cases[] = {
        {408, true},  {425, true},  {429, true},  {500, true},  {503, true},  {599, true},  {200, false},
        {401, false}, {403, false}, {404, false}, {409, false}, {600, false}, {499, false}, {0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRetryableStatus(c.status), c.retryable) << c.status;
}

TEST(OpenApiReplies, BackoffDoublesThenCaps) {
    static const struct {
        int attempt;
        int ms;
    } cases[] = {{0, 600},   {1, 1200}, {2, 2400},   {3, 4800},         {4, 6000},
                 {10, 6000}, {-1, 600}, {-100, 600}, {2147483647, 6000}};
    for (const auto& c : cases) EXPECT_EQ(BackoffMs(c.attempt), c.ms) << c.attempt;
}

TEST(OpenApiReplies, ErrorDetail) {
    static const struct {
        const char* body;
        const wchar_t* expected;
    } cases[] = {
        {"{\"detail\":\"应用凭证无效\"}", L"应用凭证无效"},
        {"{\"detail\":\"  带空格的原因 \\n\"}", L"带空格的原因"},
        {"{\"detail\":[{\"msg\":\"Input should be a valid integer\"},{\"msg\":\"x\"}]}",
         L"Input should be a valid integer"},
        {"", L"fallback"},
        {"gateway timeout", L"fallback"},
        {"[1,2]", L"fallback"},
        {"{\"detail\":\"   \"}", L"fallback"},
        {"{\"detail\":[]}", L"fallback"},
        {"{\"detail\":[{\"msg\":\"\"}]}", L"fallback"},
        {"{\"detail\":42}", L"fallback"},
        {"{\"message\":\"别的字段\"}", L"fallback"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractErrorDetail(c.body, L"fallback"), c.expected) << c.body;
}

TEST(OpenApiReplies, SanitizeHeaderValue) {
    static const struct {
        std::wstring input;
        size_t max;
        std::wstring expected;
    } cases[] = {
        {L"lmj:ab\r\n\tcd", 64, L"lmjabcd"},
        {L"  lmj_a  ", 64, L"lmj_a"},
        {std::wstring(200, L'x'), 64, std::wstring(64, L'x')},
        // The limit counts what is kept, not what was read.
        {L"a:b:c:d", 3, L"abc"},
        {L"abc", 0, L"a"},
        {L" \t ", 64, L""},
        {L"::::", 64, L""},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeHeaderValue(c.input, c.max), c.expected);
}

TEST(OpenApiReplies, TruncateAndCollapse) {
    EXPECT_EQ(TruncateChars(std::wstring(2500, L'a'), 2000).size(), 2000u);
    EXPECT_EQ(TruncateChars(L"短", 32), L"短");
    static const struct {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L"  亲，在的\r\n\r\n请问  有什么\t可以帮您  ", L"亲，在的 请问 有什么 可以帮您"},
        {L"全角\u3000\u3000空格", L"全角 空格"},
        // NO-BREAK SPACE is trimmed at the ends but kept inside.
        {L"\u00a0a\u00a0b\u00a0", L"a\u00a0b"},
        {L" \r\n ", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(CollapseWhitespace(c.input), c.expected);
}

TEST(OpenApiReplies, GreetingOnlyReply) {
    std::wstring long_greeting = L"很高兴为您服务" + std::wstring(114, L'啊');
    ASSERT_EQ(long_greeting.size(), 121u);
    static const struct {
        std::wstring reply;
        bool greeting;
    } cases[] = {
        {L"亲，在的，请问有什么可以帮您？", true},
        {L"您好，我是智能客服小林", true},
        {L"有什么可以帮到您的吗", true},
        {L"请直接描述您遇到的问题哦", true},
        {L"很高兴为您服务" + std::wstring(113, L'啊'), true},
        {long_greeting, false},
        {L"默认发中通快递", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsGreetingOnlyReply(c.reply), c.greeting) << c.reply.size();
}

TEST(OpenApiReplies, UrlEncode) {
    static const struct {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L"退款 a/b:~", L"%E9%80%80%E6%AC%BE%20a%2Fb:~"},
        {L"AZaz09-._~:", L"AZaz09-._~:"},
        {L"a+b&c=d?#", L"a%2Bb%26c%3Dd%3F%23"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.input), c.expected);
}

TEST(OpenApiReplies, QuotaResponse) {
    QuotaInfo full = ParseQuotaResponse(
        "{\"app_id\":\"ap_x\",\"name\":\"鹿鸣集助手\",\"sandbox\":true,\"active\":true,"
        "\"qps_limit\":10,\"day_used\":9500,\"day_limit\":10000,\"day_date\":\"2026-11-10\"}",
        200);
    EXPECT_TRUE(full.ok);
    EXPECT_EQ(full.http_status, 200);
    EXPECT_EQ(full.app_id, L"ap_x");
    EXPECT_EQ(full.name, L"鹿鸣集助手");
    EXPECT_TRUE(full.sandbox);
    EXPECT_TRUE(full.active);
    EXPECT_EQ(full.qps_limit, 10);
    EXPECT_EQ(full.day_date, L"2026-11-10");
    EXPECT_DOUBLE_EQ(full.DayUsageRatio(), 0.95);

    QuotaInfo bare = ParseQuotaResponse("{}", 200);
    EXPECT_TRUE(bare.ok);
    EXPECT_FALSE(bare.active);  // a reply without "active" reads as a stopped app
    EXPECT_DOUBLE_EQ(bare.DayUsageRatio(), -1.0);

    QuotaInfo garbage = ParseQuotaResponse("oops", 200);
    EXPECT_FALSE(garbage.ok);
    EXPECT_EQ(garbage.error, L"响应不是合法 JSON 对象");

    QuotaInfo denied = ParseQuotaResponse("{\"detail\":\"应用凭证无效\"}", 401);
    EXPECT_FALSE(denied.ok);
    EXPECT_EQ(denied.http_status, 401);
    EXPECT_EQ(denied.error, L"应用凭证无效");
    EXPECT_EQ(ParseQuotaResponse("", 502).error, L"HTTP 502");
}

TEST(OpenApiReplies, DayUsageRatioBounds) {
    static const struct {
        bool ok;
        int used;
        int limit;
        double ratio;
    } cases[] = {
        {true, 50, 100, 0.5}, {true, 150, 100, 1.0}, {true, 0, 100, 0.0},
        {true, 5, 0, -1.0},   {true, -1, 100, -1.0}, {false, 50, 100, -1.0},
    };
    for (const auto& c : cases) {
        QuotaInfo q;
        q.ok = c.ok;
        q.day_used = c.used;
        q.day_limit = c.limit;
        EXPECT_DOUBLE_EQ(q.DayUsageRatio(), c.ratio) << c.used << "/" << c.limit;
    }
}

}  // namespace
}  // namespace lmj
