#include "common/loopback_http.h"

#include <windows.h>
#include <winhttp.h>

namespace lmj {
namespace testing_util {
namespace {

// Locals are destroyed in reverse order, so the request closes before its connection and the
// connection before the session, on early returns too.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h != nullptr) WinHttpCloseHandle(h);
    }
};

}  // namespace

int LoopbackExchange(int port, const std::wstring& method, const std::wstring& path, const std::string& body,
                     std::string* response) {
    Handle session{
        WinHttpOpen(L"LmjTest/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (session.h == nullptr) return 0;
    WinHttpSetTimeouts(session.h, 5000, 5000, 10000, 10000);
    Handle connection{WinHttpConnect(session.h, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0)};
    if (connection.h == nullptr) return 0;
    Handle request{WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0)};
    if (request.h == nullptr) return 0;
    const wchar_t* headers = L"Content-Type: application/json\r\n";
    // A header length of -1 has WinHTTP measure the null-terminated string. The body goes out
    // whole with this call, so its length is also the total length.
    if (!WinHttpSendRequest(request.h, headers, static_cast<DWORD>(-1L),
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
        return 0;
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    // Chunks are appended, so text already in `response` stays in front of the body.
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.h, &available) || available == 0) break;
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!WinHttpReadData(request.h, &chunk[0], available, &read) || read == 0) break;
        response->append(chunk.data(), read);
    }
    return static_cast<int>(status);
}

}  // namespace testing_util
}  // namespace lmj
