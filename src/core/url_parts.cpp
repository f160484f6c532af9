/*
 * Splits a URL into parts by hand and builds display forms of addresses. ParseUrl works from left
 * to right, each step starting where the previous one ended: scheme, authority, then path and
 * query. DisplayAddress reassembles those parts without user info, query or fragment, and
 * DisplayEndpoint lends a scheme to text lacking one so that it takes the same route.
 */
#include "core/url_parts.h"

#include <algorithm>

#include "core/simplified.h"
#include "core/text_util.h"

namespace lmj {
namespace {

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

// At most 255 characters; brackets only around an IPv6 address.
bool IsHostText(const std::wstring& host) {
    if (host.size() > 255) return false;
    const bool bracketed = !host.empty() && host[0] == L'[';
    if (bracketed && (host.size() < 3 || host.back() != L']')) return false;
    for (size_t i = 0; i < host.size(); ++i) {
        const bool at_edge = i == 0 || i + 1 == host.size();
        if ((host[i] == L'[' || host[i] == L']') && !(bracketed && at_edge)) return false;
    }
    return true;
}

}  // namespace

// Parts are stored as they are found, so a false return can leave some of them filled. Nothing is
// percent-decoded or lower-cased.
bool ParseUrl(const std::wstring& url, UrlParts* parts) {
    *parts = UrlParts();
    if (std::any_of(url.begin(), url.end(), IsControl)) return false;
    const size_t scheme_end = url.find(L"://");
    if (scheme_end == std::wstring::npos || scheme_end == 0 || !IsAsciiLetter(url[0])) return false;
    for (size_t i = 0; i < scheme_end; ++i) {
        const wchar_t c = url[i];
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != L'+' && c != L'-' && c != L'.') return false;
    }
    parts->scheme = url.substr(0, scheme_end);

    const size_t start = scheme_end + 3;
    const size_t authority_end = std::min(url.find_first_of(L"/?#", start), url.size());
    std::wstring authority = url.substr(start, authority_end - start);
    if (authority.find_first_of(L"\\ ") != std::wstring::npos) return false;
    // The last "@" divides, so "a@b@h" gives user info "a@b" and host "h".
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) {
        parts->user_info = authority.substr(0, at);
        authority.erase(0, at + 1);
    }
    // host, "[v6 address]", then an optional ":port"
    size_t host_end = authority.size();
    // An IPv6 address contains colons itself, so the port is sought only after the bracket:
    // "[::1]:80" gives host_end 5.
    if (!authority.empty() && authority[0] == L'[') {
        host_end = authority.find(L']');
        if (host_end == std::wstring::npos) return false;
        ++host_end;
    } else {
        host_end = std::min(authority.find(L':'), authority.size());
    }
    parts->host = authority.substr(0, host_end);
    if (!IsHostText(parts->host)) return false;
    if (parts->host.empty() && AsciiLower(parts->scheme) != L"file") return false;
    if (host_end < authority.size()) {
        const std::wstring port = authority.substr(host_end);
        // The size counts the colon, so one to five digits pass and value cannot overflow.
        if (port.size() < 2 || port.size() > 6 || port[0] != L':') return false;
        int value = 0;
        for (size_t i = 1; i < port.size(); ++i) {
            if (!IsAsciiDigit(port[i])) return false;
            value = value * 10 + (port[i] - L'0');
        }
        if (value < 1 || value > 65535) return false;
        parts->port = value;
    }

    // The fragment is found first because a "?" behind "#" belongs to it: "/a#b?c" has path "/a"
    // and no query.
    const size_t fragment = std::min(url.find(L'#', authority_end), url.size());
    const size_t query = std::min(url.find(L'?', authority_end), fragment);
    parts->path = url.substr(authority_end, query - authority_end);
    if (query < fragment) {
        parts->has_query = true;
        parts->query = url.substr(query + 1, fragment - query - 1);
    }
    return true;
}

std::wstring DisplayAddress(const std::wstring& address) {
    const size_t scheme_end = address.find(L"://");
    if (scheme_end == std::wstring::npos) return address;
    UrlParts parts;
    if (!ParseUrl(address, &parts)) {
        const std::wstring shown = address.substr(0, address.find_first_of(L"?#", scheme_end + 3));
        const bool no_user_info = address.find(L'@') == std::wstring::npos;
        if (no_user_info && shown.size() > scheme_end + 3 && std::none_of(shown.begin(), shown.end(), IsControl)) {
            return shown;
        }
        return address.substr(0, scheme_end + 3) + L"\u2026";
    }
    std::wstring shown = parts.scheme + L"://" + parts.host;
    if (parts.port != 0) shown += L":" + std::to_wstring(parts.port);
    return shown + parts.path;
}

std::wstring DisplayEndpoint(const std::wstring& base_url) {
    if (base_url.empty() || base_url.find(L"://") != std::wstring::npos) return DisplayAddress(base_url);
    const std::wstring scheme = L"https://";
    // Each result for this input still begins with the lent scheme, so cutting its length is
    // valid: "u@h/v1?k=2" becomes "h/v1".
    return DisplayAddress(scheme + base_url).substr(scheme.size());
}

}  // namespace lmj
