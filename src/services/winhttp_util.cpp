/*
 * Supports blocking HTTP exchanges over WinHTTP and turns their errors into text. A caller opens a
 * session, sets its timeouts, opens a connection and a request on it, and hands the request to
 * SendAndReceive, which sends, waits for the headers and then reads status and body in that order.
 * WinHttpHandle closes each handle once. Nothing is shared between calls except the thread's
 * last-error value, which LastHttpError must read before another API call replaces it.
 */
#include "services/winhttp_util.h"

#include <climits>
#include <vector>

#include "core/text_util.h"

namespace lmj {

WinHttpHandle& WinHttpHandle::operator=(WinHttpHandle&& other) noexcept {
    if (this != &other) {
        // The self-check above matters: without it, x = std::move(x) would close the handle it is
        // meant to keep.
        Close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void WinHttpHandle::Close() {
    if (handle_ != nullptr) {
        WinHttpCloseHandle(handle_);
        handle_ = nullptr;
    }
}

int TimeoutMs(long long seconds) {
    if (seconds <= 0) return 0;
    // Dividing the limit avoids overflow in the product: 2147483 seconds still gives 2147483000,
    // while 2147484 is clamped to INT_MAX.
    if (seconds > INT_MAX / 1000) return INT_MAX;
    return static_cast<int>(seconds * 1000);
}

HINTERNET OpenHttpSession() {
    return WinHttpOpen(kHttpUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0);
}

void SetSessionTimeouts(HINTERNET session, int timeout_ms) {
    WinHttpSetTimeouts(session, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
    DWORD value = static_cast<DWORD>(timeout_ms);
    WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof(value));
}

void SetRequestHeaderTimeout(HINTERNET request, int timeout_ms) {
    DWORD value = static_cast<DWORD>(timeout_ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof(value));
}

int QueryStatusCode(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return 0;
    }
    return static_cast<int>(status);
}

void ReadResponseBody(HINTERNET request, size_t max_bytes, std::string* body) {
    std::vector<char> chunk;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
        chunk.resize(available);
        DWORD read = 0;
        if (!WinHttpReadData(request, chunk.data(), available, &read) || read == 0) break;
        body->append(chunk.data(), read);
        // Tested after the append: 4194300 bytes plus a chunk of 8192 gives 4202492, which is
        // kept, and the loop ends.
        if (body->size() > max_bytes) break;
    }
}

HttpExchange SendAndReceive(HINTERNET request, const std::wstring& headers, const std::string& body, int timeout_ms) {
    HttpExchange out;
    SetRequestHeaderTimeout(request, timeout_ms);
    const DWORD size = static_cast<DWORD>(body.size());
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    // A header length of -1 makes WinHTTP measure the null-terminated string. Passing size as both
    // optional and total length sends the whole body in this call.
    out.received = WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L), data, size, size, 0) &&
                   WinHttpReceiveResponse(request, nullptr);
    if (!out.received) {
        out.error = LastHttpError();
        return out;
    }
    out.status = QueryStatusCode(request);
    ReadResponseBody(request, kMaxResponseBytes, &out.body);
    return out;
}

std::wstring SystemMessageText(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address through the cast
    // pointer, so LocalFree is needed below.
    DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer),
                             0, nullptr);
    if (n == 0 && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        // WinHTTP keeps its messages in its own module.
        HMODULE module = GetModuleHandleW(L"winhttp.dll");
        if (module != nullptr) {
            n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_HMODULE, module, code, 0,
                               reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        }
    }
    std::wstring text;
    if (n != 0 && buffer != nullptr) text.assign(buffer, n);
    if (buffer != nullptr) LocalFree(buffer);
    return TrimWhitespace(text);
}

DWORD LastHttpError() {
    const DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT, surfaced by some WinHTTP builds
    DWORD error = GetLastError();
    if (error == kSocketTimedOut) return ERROR_WINHTTP_TIMEOUT;
    return error;
}

}  // namespace lmj
