// Thin helpers over WinHTTP shared by the LLM and cloud clients: an owning handle,
// timeouts that also hold while waiting for response headers, the status query and
// the capped body read.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstddef>
#include <string>

namespace lmj {

// Owns one WinHTTP handle (session, connection or request); closes it once.
class WinHttpHandle {
public:
    WinHttpHandle() = default;
    explicit WinHttpHandle(HINTERNET handle) : handle_(handle) {}
    ~WinHttpHandle() { Close(); }
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;
    WinHttpHandle(WinHttpHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    WinHttpHandle& operator=(WinHttpHandle&& other) noexcept;

    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Close();
    // Gives up ownership without closing.
    HINTERNET Release() {
        HINTERNET h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    HINTERNET handle_ = nullptr;
};

// Response bodies are collected up to a little over this many bytes.
constexpr size_t kMaxResponseBytes = 4194304;

// Every client's user agent.
constexpr const wchar_t* kHttpUserAgent = L"LmjCsAssistant/1.0";

// seconds * 1000, clamped to what WinHTTP accepts (no overflow for huge settings).
int TimeoutMs(long long seconds);
// Opens a synchronous session with the default proxy setting.
HINTERNET OpenHttpSession();
// Resolve, connect, send and receive timeouts, plus the wait for response headers,
// which some WinHTTP implementations do not take from the receive timeout.
void SetSessionTimeouts(HINTERNET session, int timeout_ms);
void SetRequestHeaderTimeout(HINTERNET request, int timeout_ms);
// The status code of a received response; 0 when it cannot be read.
int QueryStatusCode(HINTERNET request);
// Appends the body until no more data, a failure, or more than max_bytes collected
// (the chunk that crossed the mark is kept). A failure while reading leaves what arrived.
void ReadResponseBody(HINTERNET request, size_t max_bytes, std::string* body);

// What one send-and-receive on an open request handle gave.
struct HttpExchange {
    bool received = false;  // a response arrived (whatever its status)
    DWORD error = 0;        // why not, when nothing arrived
    int status = 0;         // 0 when the status could not be read
    std::string body;       // capped at a little over kMaxResponseBytes
};
// Sends the headers (CR LF separated, no final CR LF needed) and the body, waits at most
// timeout_ms for the response headers, and reads status and body.
HttpExchange SendAndReceive(HINTERNET request, const std::wstring& headers, const std::string& body, int timeout_ms);
// The system's message for a Windows or WinHTTP error code, trimmed; "" when there is none.
std::wstring SystemMessageText(unsigned long code);
// The error of the last failed WinHTTP call; a socket time-out is reported as the
// WinHTTP time-out so both read the same.
DWORD LastHttpError();

}  // namespace lmj
