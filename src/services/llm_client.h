// LlmClient: one OpenAI-compatible chat-completions endpoint (by default DeepSeek)
// over WinHTTP. Keeps its session and connection between requests, retries
// transient failures, and returns the cleaned reply or a Chinese error text.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"  // kDefaultLlmBaseUrl

namespace lmj {

constexpr const wchar_t* kDefaultLlmModel = L"deepseek-chat";

struct ChatTurn {
    std::string role;  // "user" or "assistant"
    std::wstring text;
};

struct LlmResult {
    bool ok = false;      // true only with a non-empty text
    std::wstring text;    // the cleaned reply
    std::wstring error;   // non-empty whenever ok is false
    int http_status = 0;  // last status received, 0 when none
};

class LlmClient {
public:
    LlmClient();
    ~LlmClient();
    LlmClient(const LlmClient&) = delete;
    LlmClient& operator=(const LlmClient&) = delete;

    // Takes effect at the next request. It never waits for a request in progress:
    // the settings window must not hang while a check is running.
    void Configure(const std::wstring& api_key, const std::wstring& base_url, const std::wstring& model,
                   double temperature, int max_tokens, const std::wstring& knowledge, int timeout_sec);

    // One chat completion with the reply-writer system prompt (and the shop knowledge).
    LlmResult Complete(const std::vector<ChatTurn>& turns);
    // The turns alone, without the reply-writer prompt: for requests that carry their
    // own instruction and must not also be asked to write a buyer reply (the OCR check).
    LlmResult CompletePlain(const std::vector<ChatTurn>& turns);
    // A minimal request with a 15 s limit.
    LlmResult TestConnection();

    // The configured values (as Configure stored them).
    std::wstring api_key() const;
    std::wstring base_url() const;
    std::wstring model() const;
    double temperature() const;
    int max_tokens() const;
    int timeout_sec() const;
    std::wstring knowledge() const;

    // Retry waits go through this (milliseconds). A caller that must stay stoppable,
    // or a test that checks the waits, replaces it. Default: SleepMs.
    void SetSleeper(std::function<void(int)> sleeper);
    // Asked before every retry wait and after it: true abandons the remaining attempts, so a
    // stopping caller waits for at most the attempt in progress. Default: never.
    void SetCancelCheck(std::function<bool()> cancelled);

private:
    struct Settings {
        std::wstring api_key;
        std::wstring base_url = kDefaultLlmBaseUrl;
        std::wstring model = kDefaultLlmModel;
        double temperature = 0.3;
        int max_tokens = 300;
        std::wstring knowledge;
        int timeout_sec = 30;
    };

    void ApplyPendingSettings();
    bool ParseEndpoint(std::wstring* error);
    bool EnsureConnected(int timeout_sec, std::wstring* error);
    void DropConnection();
    LlmResult PostChat(const std::string& body, int timeout_sec);
    LlmResult Send(const std::vector<ChatTurn>& turns, bool with_system_prompt);
    // Waits between attempts; false when the caller asked to abandon the request.
    bool Wait(int ms);
    bool Cancelled();

    // Held by every request for its whole run, waits included.
    std::recursive_mutex mutex_;
    // Guards `configured_` only; never held across network calls.
    mutable std::mutex settings_mutex_;
    Settings configured_;
    uint64_t configured_generation_ = 1;
    std::function<void(int)> sleeper_;
    std::function<bool()> cancelled_;

    // Request state, under mutex_.
    Settings active_;
    uint64_t active_generation_ = 0;
    void* session_ = nullptr;
    void* connection_ = nullptr;
    std::wstring connected_host_;
    int connected_port_ = 0;
    int connected_timeout_ms_ = 0;
    std::wstring host_;
    std::wstring path_prefix_;
    int port_ = 443;
    bool https_ = true;
};

// Reply cleaning: no "回复：" / "答：" prefixes, no surrounding quote marks, white
// space runs collapsed to one space.
std::wstring CleanModelReply(const std::wstring& text);
// The system's message for a Windows (or WinHTTP) error code, trimmed; "错误码 %lu"
// when there is none.
std::wstring FormatWinError(unsigned long code);
// A UTF-8 file as wide text ("" when missing).
std::wstring ReadFileWide(const std::wstring& path);
// The reply-writer system prompt (472 units, 15 lines).
const std::wstring& LlmSystemPrompt();

}  // namespace lmj
