// Records the cloud OpenAPI client returns, and the pure text rules it applies to
// requests and replies (field cuts, error details, URL encoding, retry policy).
// No network and no windows.h here, so every rule is testable on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lmj {

// Outcome of posting one buyer message into a channel session.
struct ChannelReply {
    bool ok = false;     // accepted, with a non-empty reply
    std::wstring reply;  // white space collapsed
    std::wstring error;  // empty when nothing failed
    std::wstring session_id;
    int http_status = 0;         // last status received, 0 when none
    bool taken_over = false;     // accepted but empty reply: a human agent has the session
    bool network_error = false;  // may heal by itself (transport, 408/425/429/5xx, unreadable 200)
    bool fatal = false;          // repeats until the settings change
    bool rate_limited = false;   // a 429 was received
    bool sandbox = false;
    std::wstring channel_type;
    std::wstring raw;  // first 600 bytes of the last body, for diagnostics
};

// One message of a cloud session, as the platform sends it.
struct SessionMessage {
    std::wstring sender;  // "customer", "agent" (a human agent) or "ai"
    std::wstring content;
    std::wstring created_at;
    std::wstring media_type;
    std::wstring media_url;
    std::wstring id;  // the platform's message id ("id", else "message_id"), when it sends one
};

struct SessionMessageList {
    bool ok = false;
    int http_status = 0;
    std::wstring error;
    std::wstring raw;
    std::vector<SessionMessage> messages;  // server order
};

// Outcome of a knowledge GET; the body goes to the knowledge parsers.
struct OpenApiReply {
    bool ok = false;  // HTTP 200 received
    int http_status = 0;
    std::wstring error;
    std::string body;  // raw UTF-8
};

// The "/me" report: who the credentials belong to and how much quota is left.
struct QuotaInfo {
    bool ok = false;
    int http_status = 0;
    std::wstring error;
    std::wstring app_id;
    std::wstring name;
    bool sandbox = false;
    bool active = false;
    int qps_limit = 0;
    int day_used = 0;
    int day_limit = 0;
    std::wstring day_date;

    // day_used / day_limit within 0..1; -1 when unknown (not ok, no limit, negative use).
    double DayUsageRatio() const;
};

// 408, 425, 429 and 500-599: worth another attempt after a back-off.
bool IsRetryableStatus(int status);
// Wait after failed attempt `attempt` (0-based): 600, 1200, 2400, 4800, then 6000 ms.
int BackoffMs(int attempt);

// The platform's error text: {"detail":"text"} or {"detail":[{"msg":"text"},...]},
// trimmed; the fallback for anything else or an empty text.
std::wstring ExtractErrorDetail(const std::string& body, const std::wstring& fallback);
// First n UTF-16 units.
std::wstring TruncateChars(const std::wstring& text, size_t n);
// Trimmed, without ":" TAB LF CR, at most max_units (at least 1) units.
std::wstring SanitizeHeaderValue(const std::wstring& text, size_t max_units);
// Trimmed; runs of SPACE TAB LF CR U+3000 become one SPACE.
std::wstring CollapseWhitespace(const std::wstring& text);
// A short reply (<= 120 units) that is only one of the platform bot's stock greetings.
bool IsGreetingOnlyReply(const std::wstring& reply);
// UTF-8 percent-encoding keeping A-Z a-z 0-9 - . _ ~ : (upper-case hex).
std::wstring UrlEncode(const std::wstring& text);
// The "/me" body and status as a QuotaInfo.
QuotaInfo ParseQuotaResponse(const std::string& body, int status);

}  // namespace lmj
