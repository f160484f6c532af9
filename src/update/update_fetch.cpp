/*
 * Moves bytes from a web address or a disk file into a sink, chunk by chunk, while a running total
 * is held against the cap. FetchSource picks the reader by the form of the source; FetchToString
 * and FetchToFile call it with a sink of their own and turn a failure into a message. Both readers
 * pass their chunks through Deliver, the one place where the total grows and the cap is tested. A
 * FetchResult has to arrive fresh, because the total is added to and never reset.
 */
#include "update/update_fetch.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "core/text_util.h"
#include "services/winhttp_util.h"
#include "update/update_source.h"

namespace lmj {
namespace {

constexpr DWORD kChunkBytes = 65536;
const wchar_t kUpdaterAgent[] = L"LmjCsAssistant-Updater/1.0";

std::wstring LastErrorText() { return SystemErrorMessage(GetLastError()); }

// Owns a file handle from CreateFileW.
struct FileHandle {
    // INVALID_HANDLE_VALUE rather than null means empty, since that is what CreateFileW returns on
    // failure.
    HANDLE h = INVALID_HANDLE_VALUE;
    // Keep one owner per handle: a copy of this struct would close the same handle a second time.
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// Counts the chunk, refuses it past the cap, else hands it on. Returns false to stop.
bool Deliver(const char* data, DWORD size, int64_t cap, const wchar_t* cap_text, const ByteSink& sink,
             FetchResult* result) {
    // Counted before the test, so the chunk that crosses the cap is in the total but never reaches
    // the sink. With a cap of 100000 and two chunks of 65536, the second makes the total 131072
    // and is refused; the sink has had 65536 bytes.
    result->total += size;
    if (cap > 0 && result->total > cap) {
        result->error = cap_text;
        return false;
    }
    return sink(data, size);
}

// The announced Content-Length; -1 when the answer has none (chunked) or it does not read.
int64_t ContentLength(HINTERNET request) {
    wchar_t text[32] = {};
    // In bytes, not characters. A header too long for the buffer fails the query and so reads as
    // -1.
    DWORD size = sizeof(text);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return -1;
    }
    int64_t value = 0;
    bool digits = false;
    for (const wchar_t* p = text; *p != 0; ++p) {
        if (*p == L' ') continue;
        // Tested before multiplying: while value is at most (INT64_MAX - 9) / 10, ten times value
        // plus a digit still fits.
        if (*p < L'0' || *p > L'9' || value > (INT64_MAX - 9) / 10) return -1;
        value = value * 10 + (*p - L'0');
        digits = true;
    }
    // Without the flag a blank header would read as 0, and a body that does have bytes would be
    // judged incomplete.
    return digits ? value : -1;
}

}  // namespace

ByteSink StringSink(std::string* out) {
    // Captures the bare pointer, so the string must outlive the sink.
    return [out](const char* data, uint32_t size) {
        out->append(data, size);
        return true;
    };
}

ByteSink FileSink(void* file_handle) {
    return [file_handle](const char* data, uint32_t size) {
        DWORD written = 0;
        // A short write counts as a refusal even when WriteFile reports success; otherwise the
        // file would lack bytes unnoticed. The handle is borrowed and stays the caller's to close.
        return WriteFile(static_cast<HANDLE>(file_handle), data, size, &written, nullptr) && written == size;
    };
}

bool FetchSource(const std::wstring& source, int timeout_sec, int64_t cap, const ByteSink& sink, FetchResult* result) {
    if (ReaderFor(source) == SourceReader::kHttp) {
        return HttpGetToSink(source, timeout_sec, cap, sink, result);
    }
    // The timeout is not passed on; it governs HTTP transfers only.
    return ReadLocalToSink(LocalPathOf(source), cap, sink, result);
}

bool HttpGetToSink(const std::wstring& url, int timeout_sec, int64_t cap, const ByteSink& sink, FetchResult* result) {
    // The same split as every message shows of the address (DisplayAddress): the host connected
    // to is the host shown, and user information is neither shown nor sent.
    UrlParts parts;
    if (!ParseUrl(url, &parts)) {
        result->error = L"更新地址格式不对：" + DisplayAddress(url) + L"（无法识别主机名或端口）";
        // The assignment is also the return value, so ok and the answer of the function cannot
        // differ.
        return result->ok = false;
    }
    // A request needs at least the root path. An empty path with the query v=2 gives "/?v=2";
    // has_query set with an empty query still sends the question mark.
    std::wstring request_path = parts.path.empty() ? L"/" : parts.path;
    if (parts.has_query) request_path += L"?" + parts.query;
    const bool secure = _wcsicmp(parts.scheme.c_str(), L"https") == 0;
    // A port of 0 stands for none given, and the scheme then decides: 443 for https, 80 otherwise.
    const INTERNET_PORT port = static_cast<INTERNET_PORT>(
        parts.port != 0 ? parts.port : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT));
    // WinHTTP takes an IPv6 address without its brackets.
    std::wstring host = parts.host;
    // "[::1]" has five characters, so substr(1, 3) leaves "::1".
    if (host.size() > 2 && host.front() == L'[') host = host.substr(1, host.size() - 2);

    // Session, connection and request are declared in this order so that they are destroyed in
    // reverse, each before the one it was opened from.
    WinHttpHandle session(WinHttpOpen(kUpdaterAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        result->error = L"WinHttpOpen 失败：" + LastErrorText();
        return result->ok = false;
    }
    // Held between 5 and 120 seconds: 0 becomes 5, and 600 becomes 120.
    const int seconds = std::max(std::min(timeout_sec, 120), 5);
    SetSessionTimeouts(session.get(), seconds * 1000);

    WinHttpHandle connection(WinHttpConnect(session.get(), host.c_str(), port, 0));
    if (!connection) {
        result->error = L"连接 " + host + L" 失败：" + LastErrorText();
        return result->ok = false;
    }
    WinHttpHandle request(WinHttpOpenRequest(connection.get(), L"GET", request_path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        result->error = L"创建请求失败：" + LastErrorText();
        return result->ok = false;
    }
    SetRequestHeaderTimeout(request.get(), seconds * 1000);
    // no-cache asks caches on the way to check with the server before they answer from a stored
    // copy.
    const wchar_t kHeaders[] = L"Accept: */*\r\nCache-Control: no-cache\r\n";
    // A header length of -1 lets WinHTTP measure the null-terminated text itself.
    if (!WinHttpSendRequest(request.get(), kHeaders, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        result->error = L"请求失败：" + SystemErrorMessage(LastHttpError());
        return result->ok = false;
    }
    result->status = static_cast<uint32_t>(QueryStatusCode(request.get()));
    // Tested before the body is read, so the page a server sends with an error never reaches the
    // sink.
    if (result->status < 200 || result->status > 299) {
        result->error = FormatW(L"服务器返回 HTTP %lu", static_cast<unsigned long>(result->status));
        return result->ok = false;
    }

    // An announced 0 is a real length; only -1 skips the comparison after the loop.
    const int64_t announced = ContentLength(request.get());
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) {
            result->error = L"下载中断：" + SystemErrorMessage(LastHttpError());
            return result->ok = false;
        }
        if (available == 0) break;
        DWORD read = 0;
        // More may be waiting than the buffer holds: with 100000 bytes available this asks for
        // 65536, and the rest is left for the next rounds.
        if (!WinHttpReadData(request.get(), buffer.data(), std::min(available, kChunkBytes), &read)) {
            result->error = L"下载中断：" + SystemErrorMessage(LastHttpError());
            return result->ok = false;
        }
        if (read == 0) break;
        if (!Deliver(buffer.data(), read, cap, L"下载内容超过大小上限，已中止", sink, result)) {
            return result->ok = false;
        }
    }
    // A connection that closes early must not pass for a complete, shorter file.
    if (announced >= 0 && result->total != announced) {
        result->error = FormatW(L"下载不完整：收到 %lld 字节，服务器声明 %lld 字节",
                                static_cast<long long>(result->total), static_cast<long long>(announced));
        return result->ok = false;
    }
    return result->ok = true;
}

bool ReadLocalToSink(const std::wstring& path, int64_t cap, const ByteSink& sink, FetchResult* result) {
    FileHandle file;
    // Sharing for writing lets a file be read that another program has open for writing.
    file.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) {
        result->error = L"打不开本地文件 " + path + L"：" + LastErrorText();
        return result->ok = false;
    }
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.h, buffer.data(), kChunkBytes, &read, nullptr)) {
            result->error = L"读取本地文件失败 " + path + L"：" + LastErrorText();
            return result->ok = false;
        }
        if (read == 0) break;
        if (!Deliver(buffer.data(), read, cap, L"文件超过大小上限，已中止", sink, result)) {
            return result->ok = false;
        }
    }
    // Set only after a complete read; a failed one leaves the status it came with.
    result->status = 200;
    return result->ok = true;
}

bool FetchToString(const std::wstring& source, int timeout_sec, int64_t cap, std::string* out, std::wstring* error) {
    // After a failure the string may still hold the chunks that arrived first, so use it only when
    // the answer is true.
    out->clear();
    FetchResult result;
    if (FetchSource(source, timeout_sec, cap, StringSink(out), &result)) return true;
    *error = result.error.empty() ? L"读取失败" : result.error;
    return false;
}

bool FetchToFile(const std::wstring& source, int timeout_sec, int64_t cap, const std::wstring& path, int64_t* bytes,
                 std::wstring* error) {
    *bytes = 0;
    // The result is ignored: often there is nothing to delete, and CREATE_ALWAYS empties a file
    // that remains.
    DeleteFileW(path.c_str());
    FetchResult result;
    {
        // The inner block closes the handle before the DeleteFileW below; it is not shared for
        // deletion, so the partial file could not be removed while it is open.
        FileHandle file;
        file.h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.h == INVALID_HANDLE_VALUE) {
            *error = L"无法创建临时文件 " + path + L"：" + LastErrorText();
            return false;
        }
        // The return value is dropped because result.ok carries the same answer out of the block.
        FetchSource(source, timeout_sec, cap, FileSink(file.h), &result);
    }
    *bytes = result.total;
    if (result.ok) return true;
    DeleteFileW(path.c_str());
    *error = result.error.empty() ? L"下载失败" : result.error;
    return false;
}

std::wstring SystemErrorMessage(uint32_t code) {
    const std::wstring text = SystemMessageText(code);
    return text.empty() ? FormatW(L"err=%lu", static_cast<unsigned long>(code)) : text;
}

}  // namespace lmj
