// YorinClient: the assistant's client of the cloud customer-service OpenAPI.
// Every request opens its own WinHTTP session, signs (v3) or carries the secret
// (v2), retries transient failures with back-off and switches between v3 and v2
// when the platform answers 401 in the automatic mode.
//
// Settings, the endpoint cache and the authentication state sit behind a small
// internal lock that is never held across network calls: Configure takes effect at
// the next request and never waits for one in progress. Two requests on one client
// should still not overlap (the engine serialises them).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/config.h"
#include "services/cloud_signing.h"
#include "services/openapi_replies.h"

namespace lmj {

class YorinClient {
public:
    YorinClient();
    YorinClient(const YorinClient&) = delete;
    YorinClient& operator=(const YorinClient&) = delete;

    // Trims and defaults every value, resets the authentication state and forgets the
    // endpoint; logs the authentication mode.
    void Configure(const std::wstring& base_url, const std::wstring& app_id, const std::wstring& app_secret,
                   const std::wstring& channel_id, const std::wstring& visitor_prefix, int timeout_sec,
                   const std::wstring& channel_token, int retry_times, const std::wstring& sign_mode);
    // Configure with the "yorin" settings of the configuration: the one place that reads them,
    // for the engine and every self-test that talks to the cloud.
    void ConfigureFrom(const Config& config);

    // App id, app secret and channel id are all set.
    bool IsConfigured() const;
    // The first missing credential as a user text; "" when complete.
    std::wstring MissingFieldText() const;
    // Parses the base URL once per configuration; false (see url_error) when unusable.
    bool ParseBaseUrl();
    // The authentication header lines for one request (CR LF after each); "" when a
    // signature cannot be made or a credential would break the header block.
    std::wstring AuthHeaders(const std::wstring& method, const std::wstring& path, const std::string& body);

    ChannelReply SendChannelMessage(const std::wstring& visitor_id, const std::wstring& message,
                                    const std::wstring& name);
    ChannelReply TestConnection();
    SessionMessageList FetchSessionMessages(const std::wstring& session_id);
    OpenApiReply FetchKnowledgePage(int page, int limit, int timeout_sec);
    OpenApiReply SearchKnowledge(const std::wstring& question, int timeout_sec);
    QuotaInfo FetchMe(int timeout_sec);

    // Current settings and state.
    std::wstring base_url() const;
    std::wstring app_id() const;
    std::wstring app_secret() const;
    std::wstring channel_id() const;
    std::wstring channel_token() const;
    std::wstring visitor_prefix() const;
    int timeout_sec() const;
    int retry_times() const;
    AuthMode sign_mode() const;
    bool signing() const;
    bool sign_confirmed() const;
    bool fell_back_to_v2() const;
    // Endpoint fields; meaningful after ParseBaseUrl.
    std::wstring host() const;
    int port() const;
    bool secure() const;
    std::wstring path_prefix() const;
    std::wstring url_error() const;

    // Back-off waits go through this (milliseconds); default SleepMs. The engine makes
    // it stoppable, tests record the waits instead of waiting.
    void SetSleeper(std::function<void(int)> sleeper);
    // Asked before every retry wait and after it: true abandons the remaining attempts, so a
    // stopping caller waits for at most the attempt in progress. Default: never.
    void SetCancelCheck(std::function<bool()> cancelled);

private:
    struct State {
        std::wstring base_url = kDefaultYorinBaseUrl;
        std::wstring app_id, app_secret, channel_id, channel_token;
        std::wstring visitor_prefix = L"lmj";
        int timeout_sec = 20;
        int retry_times = 4;
        AuthMode sign_mode = AuthMode::Auto;
        bool signing = true;
        bool sign_confirmed = false;
        bool fell_back_to_v2 = false;
        std::wstring host, path_prefix, url_error;
        int port = 443;
        bool secure = true;
        bool url_parsed = false;
        uint64_t generation = 0;
    };
    enum class Verdict { Final, Retry };
    struct Outcome {
        bool responded = false;    // a final response was received
        bool sign_failed = false;  // nothing was sent: no signature
        int status = 0;
        std::string body;
        std::wstring error;
    };
    using ResponseHook = std::function<Verdict(int status, const std::string& body)>;
    using FailureHook = std::function<void(const std::wstring& error)>;
    // Sees every response as it arrives, also a 401 that only switches the mode.
    using ReceivedHook = std::function<void(int status, const std::string& body)>;

    // Parses under the lock and returns a copy to run one request with.
    State PrepareRequest();
    static bool ParseInto(State& s);
    static std::wstring BuildAuthHeaders(const State& s, const std::wstring& method, const std::wstring& path,
                                         const std::string& body);
    // The 401 switches of the automatic mode; on a switch the client's own state
    // follows (unless it was reconfigured meanwhile) and the switch is logged.
    bool MaybeSwitchToV3(State& s, int status, const std::string& body);
    bool MaybeFallbackToV2(State& s, int status, const std::string& body);
    void StoreAuthState(const State& s);
    // The attempt loop shared by every request. `api_path` excludes the path prefix.
    Outcome RunAttempts(State& s, const wchar_t* method, const std::wstring& api_path, const std::string& body,
                        int timeout_sec, const ResponseHook& on_response, const FailureHook& on_failure,
                        const ReceivedHook& on_received = nullptr);
    bool HttpGet(State& s, const std::wstring& api_path, int timeout_sec, int* status, std::string* body,
                 std::wstring* error);
    ChannelReply PostJson(State& s, const std::wstring& api_path, const std::string& body, int timeout_sec);
    OpenApiReply GetKnowledge(const std::wstring& api_path, int timeout_sec, const wchar_t* not_found_hint);
    // Text for a credential that would break the header block; "" when all are clean.
    static std::wstring UnsafeCredentialText(const State& s);

    mutable std::mutex mutex_;
    State state_;
    std::function<void(int)> sleeper_;
    std::function<bool()> cancelled_;
};

}  // namespace lmj
