/*
 * Turns raw HTTP statuses, bodies and texts into the values an OpenAPI client works with.
 * ParseQuotaResponse fills a QuotaInfo, taking its error text from ExtractErrorDetail when the
 * status is not 200, and DayUsageRatio then reads the stored counters. The other functions are
 * independent rules for retries, header values, URL parts and reply text. Nothing here keeps
 * changing state, so calls need no particular order.
 */
#include "services/openapi_replies.h"

#include "core/json_value.h"
#include "core/text_util.h"

namespace lmj {

double QuotaInfo::DayUsageRatio() const {
    // Rejecting a limit below 1 also keeps the division from dividing by zero. Use beyond the
    // limit, such as 150 of 100, is reported as 1.
    if (!ok || day_limit < 1 || day_used < 0) return -1.0;
    double ratio = static_cast<double>(day_used) / static_cast<double>(day_limit);
    if (ratio < 0.0) return 0.0;
    if (ratio > 1.0) return 1.0;
    return ratio;
}

bool IsRetryableStatus(int status) {
    // Other statuses, including 0 for no response and 4xx codes such as 401 or 404, are not
    // retried.
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

int BackoffMs(int attempt) {
    int w = 600;
    // Attempt 3 doubles 600 three times to 4800; attempt 4 jumps to 6000 and ends the loop, so a
    // huge attempt number can neither overflow nor spin. A negative one gives 600.
    for (int i = 0; i < attempt && w < 6000; ++i) {
        w = (w <= 3000) ? w * 2 : 6000;
    }
    return w < 6000 ? w : 6000;
}

std::wstring ExtractErrorDetail(const std::string& body, const std::wstring& fallback) {
    if (body.empty()) return fallback;
    std::string error;
    JsonValue root = JsonValue::Parse(body, &error);
    if (!error.empty() || !root.IsObject()) return fallback;
    const JsonValue& detail = root.Get("detail");
    std::wstring text;
    if (detail.IsString()) {
        text = TrimWhitespace(detail.AsWString());
    } else if (detail.IsArray() && detail.Size() > 0) {
        // Only the first entry of the list is reported.
        text = TrimWhitespace(detail.At(0).Get("msg").AsWString());
    }
    return text.empty() ? fallback : text;
}

std::wstring TruncateChars(const std::wstring& text, size_t n) { return text.size() <= n ? text : text.substr(0, n); }

std::wstring SanitizeHeaderValue(const std::wstring& text, size_t max_units) {
    if (max_units < 1) max_units = 1;
    std::wstring trimmed = TrimWhitespace(text);
    std::wstring out;
    for (wchar_t c : trimmed) {
        if (out.size() >= max_units) break;
        // CR or LF would end the header line early. Skipped characters don't use up the limit:
        // "a:bc" with a limit of 2 gives "ab".
        if (c == L':' || c == L'\t' || c == L'\n' || c == L'\r') continue;
        out.push_back(c);
    }
    return out;
}

std::wstring CollapseWhitespace(const std::wstring& text) {
    std::wstring trimmed = TrimWhitespace(text);
    std::wstring out;
    out.reserve(trimmed.size());
    bool in_run = false;
    for (wchar_t c : trimmed) {
        bool space = c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == 0x3000;
        if (space) {
            // Only the first character of a run emits a space, whatever the mix of white space.
            if (!in_run) out.push_back(L' ');
            in_run = true;
        } else {
            out.push_back(c);
            in_run = false;
        }
    }
    return TrimWhitespace(out);
}

bool IsGreetingOnlyReply(const std::wstring& reply) {
    static const wchar_t* const kGreetings[] = {
        L"很高兴为您服务", L"请直接描述您遇到的问题", L"我是智能客服", L"请问有什么可以帮您", L"有什么可以帮到您",
    };
    // The phrases match anywhere in the reply, so this length limit is what keeps a long answer
    // that merely opens with a greeting from counting.
    if (reply.size() > 120) return false;
    for (const wchar_t* phrase : kGreetings) {
        if (reply.find(phrase) != std::wstring::npos) return true;
    }
    return false;
}

std::wstring UrlEncode(const std::wstring& text) {
    std::string bytes = WideToUtf8(text);
    std::wstring out;
    // The unsigned type keeps bytes from 0x80 up out of the kept ranges, so "中" becomes
    // "%E4%B8%AD". A space becomes "%20", and "/" and "&" are encoded too, so pass single URL
    // parts, not a whole URL.
    for (unsigned char b : bytes) {
        bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                    b == '.' || b == '_' || b == '~' || b == ':';
        if (keep) {
            out.push_back(static_cast<wchar_t>(b));
        } else {
            out.push_back(L'%');
            for (char digit : HexUpper(&b, 1)) out.push_back(static_cast<wchar_t>(digit));
        }
    }
    return out;
}

QuotaInfo ParseQuotaResponse(const std::string& body, int status) {
    QuotaInfo info;
    info.http_status = status;
    if (status != 200) {
        // Without a usable detail in the body the error is the bare status, such as "HTTP 503".
        info.error = ExtractErrorDetail(body, FormatW(L"HTTP %d", status));
        return info;
    }
    std::string error;
    JsonValue root = JsonValue::Parse(body, &error);
    if (!error.empty() || !root.IsObject()) {
        info.error = L"响应不是合法 JSON 对象";
        return info;
    }
    // Any JSON object counts as success, even with fields absent; a day_limit left at 0 makes
    // DayUsageRatio return -1.
    info.ok = true;
    info.app_id = root.Get("app_id").AsWString();
    info.name = root.Get("name").AsWString();
    info.sandbox = root.Get("sandbox").AsBool(false);
    info.active = root.Get("active").AsBool(false);
    info.qps_limit = root.Get("qps_limit").AsInt(0);
    info.day_used = root.Get("day_used").AsInt(0);
    info.day_limit = root.Get("day_limit").AsInt(0);
    info.day_date = root.Get("day_date").AsWString();
    return info;
}

}  // namespace lmj
