#include "service_client.h"

#include <winhttp.h>

#include <cstdlib>
#include <sstream>

namespace lmj {
namespace standin {

namespace {

constexpr int kDefaultPort = 47613;
constexpr int kConnectTimeoutMs = 2000;
constexpr int kReplyTimeoutMs = 25000;

// Owns one WinHTTP handle and closes it on every return path. Copying is disabled because two
// owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_) WinHttpCloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

std::wstring Utf8ToWide(const std::string& s) {
    // MultiByteToWideChar fails on a length of 0, so empty text returns early. With an explicit
    // length, n counts no terminator and the string has exactly n units.
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// Keeps empty fields and always returns at least one part, so callers may read parts[0]. "L\t"
// gives "L" and "", while "a" gives just "a".
std::vector<std::string> SplitTabs(const std::string& row) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = row.find('\t', start);
        parts.push_back(row.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

// Accepts whole decimal numbers only: "12" becomes 12.0, but "12.5" stops at the dot and is
// refused. Values too large for a long are clamped by strtol and then fail the range check.
bool ParseFloat(const std::string& s, float* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < -1000000 || v > 1000000) return false;
    *out = static_cast<float>(v);
    return true;
}

std::string Describe(const char* what, DWORD code) {
    std::ostringstream s;
    s << "ocr stand-in: the OCR service at http://127.0.0.1:" << ServicePort() << " " << what << " (WinHTTP error "
      << code << "); the test script starts it (tools/ocr_service, port from LMJ_OCR_PORT)";
    return s.str();
}

}  // namespace

int ServicePort() {
    char env[16] = {};
    DWORD n = GetEnvironmentVariableA("LMJ_OCR_PORT", env, sizeof(env));
    // When the value does not fit, n is the size needed, at least sizeof(env), so it is ignored.
    // Unset, non-numeric or out-of-range values such as 70000 also fall back to kDefaultPort.
    int port = (n > 0 && n < sizeof(env)) ? std::atoi(env) : 0;
    return (port > 0 && port < 65536) ? port : kDefaultPort;
}

bool ParseServiceReply(const std::string& body, std::vector<ServiceLine>* lines) {
    lines->clear();
    std::istringstream in(body);
    std::string row;
    while (std::getline(in, row)) {
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.empty()) continue;
        std::vector<std::string> parts = SplitTabs(row);
        if (parts[0] == "L" && parts.size() == 2) {
            lines->push_back(ServiceLine{Utf8ToWide(parts[1]), {}});
        } else if (parts[0] == "W" && parts.size() == 6 && !lines->empty()) {
            ServiceWord w;
            if (!ParseFloat(parts[1], &w.x) || !ParseFloat(parts[2], &w.y) || !ParseFloat(parts[3], &w.width) ||
                !ParseFloat(parts[4], &w.height)) {
                return false;
            }
            w.text = Utf8ToWide(parts[5]);
            lines->back().words.push_back(std::move(w));
        } else {
            return false;
        }
    }
    return true;
}

bool RecognizeWithService(const Picture& picture, std::vector<ServiceLine>* lines, std::string* why, HRESULT* code) {
    // GetLastError() is evaluated as the argument, before Describe makes further system calls that
    // could change it. Error 12029, for example, becomes 0x80072EFD.
    auto fail = [&](const char* what, DWORD err) {
        *why = Describe(what, err);
        *code = HRESULT_FROM_WIN32(err);
        return false;
    };
    Handle session(WinHttpOpen(L"lmj-ocr-standin", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return fail("cannot be used", GetLastError());
    WinHttpSetTimeouts(session.get(), kConnectTimeoutMs, kConnectTimeoutMs, kReplyTimeoutMs, kReplyTimeoutMs);
    Handle connection(WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(ServicePort()), 0));
    if (!connection) return fail("cannot be used", GetLastError());
    std::wstring path = L"/recognize?w=" + std::to_wstring(picture.width) + L"&h=" + std::to_wstring(picture.height);
    Handle request(WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request) return fail("cannot be used", GetLastError());
    DWORD reply_timeout = kReplyTimeoutMs;
    // Limits the wait for the response headers, which WinHTTP times separately from the session's
    // receive timeout.
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &reply_timeout, sizeof(reply_timeout));
    DWORD size = static_cast<DWORD>(picture.bgra.size());
    if (!WinHttpSendRequest(request.get(), L"Content-Type: application/octet-stream\r\n", static_cast<DWORD>(-1),
                            const_cast<BYTE*>(picture.bgra.data()), size, size, 0)) {
        return fail("is not reachable", GetLastError());
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail("did not answer", GetLastError());
    // Stays 0 if the query below fails, which the check for 200 then treats as an error answer.
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);
    std::string body;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) return fail("broke off its answer", GetLastError());
        if (available == 0) break;
        size_t old = body.size();
        // Grows the body by what is announced, then trims it to what arrived: 100 bytes held, 50
        // available and 30 read leaves 130.
        body.resize(old + available);
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), &body[old], available, &read)) {
            return fail("broke off its answer", GetLastError());
        }
        body.resize(old + read);
    }
    // Checked only after the body is read, because the service's own error text goes into the
    // reason.
    if (status != 200) {
        std::ostringstream s;
        s << "ocr stand-in: the OCR service answered " << status << ": " << body;
        *why = s.str();
        *code = E_FAIL;
        return false;
    }
    if (!ParseServiceReply(body, lines)) {
        *why = "ocr stand-in: the OCR service's answer is malformed";
        *code = E_UNEXPECTED;
        return false;
    }
    return true;
}

}  // namespace standin
}  // namespace lmj
