#include "update/update_source.h"

#include <algorithm>
#include <cwctype>

#include "core/text_util.h"
#include "update/update_manifest.h"
#include "win/full_path.h"

namespace lmj {
namespace {

const wchar_t kFileScheme[] = L"file://";

bool IsSlash(wchar_t c) { return c == L'/' || c == L'\\'; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

std::wstring Backslashes(std::wstring text) {
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    return text;
}

bool IsAbsolutePath(const std::wstring& path) {
    return (path.size() >= 2 && path[1] == L':') || (!path.empty() && IsSlash(path[0]));
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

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

bool IsSourceAllowed(const std::wstring& source) {
    if (StartsWith(source, L"http://")) return false;
    if (IsRemoteUrl(source) && !StartsWith(source, L"https://")) return false;
    return true;
}

std::wstring FileUrlToPath(const std::wstring& source) {
    std::wstring rest = StartsWith(source, kFileScheme) ? source.substr(7) : source;
    if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
        return L"\\\\" + Backslashes(rest.substr(2));  // "file:////host/share"
    }
    if (!rest.empty() && IsSlash(rest[0])) return Backslashes(rest.substr(1));
    // A host part: "localhost" is this machine, any other host is a network share.
    const size_t slash = rest.find_first_of(L"/\\");
    const std::wstring host = rest.substr(0, slash);
    if (SameTextIgnoringCase(host, L"localhost")) {
        return slash == std::wstring::npos ? std::wstring() : Backslashes(rest.substr(slash + 1));
    }
    return L"\\\\" + Backslashes(rest);
}

SourceReader ReaderFor(const std::wstring& source) {
    if (StartsWith(source, kFileScheme)) return SourceReader::kLocalFile;
    return IsRemoteUrl(source) ? SourceReader::kHttp : SourceReader::kLocalFile;
}

std::wstring LocalPathOf(const std::wstring& source) {
    return StartsWith(source, kFileScheme) ? FileUrlToPath(source) : source;
}

bool IsPackageSourceTrusted(const std::wstring& manifest_location, const std::wstring& package) {
    if (package.empty() || HasParentSegment(package) || !IsSourceAllowed(package)) return false;
    if (IsRemoteUrl(manifest_location)) return StartsWith(package, L"https://");
    if (IsRemoteUrl(package)) return false;
    const std::wstring package_path = Backslashes(LocalPathOf(package));
    if (!IsFullPathText(package_path)) return false;
    const std::wstring manifest_dir = DirName(Backslashes(LocalPathOf(manifest_location)));
    return !manifest_dir.empty() && SameTextIgnoringCase(manifest_dir, DirName(package_path));
}

bool ParseUrl(const std::wstring& url, UrlParts* parts) {
    *parts = UrlParts();
    for (wchar_t c : url) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    const size_t scheme_end = url.find(L"://");
    if (scheme_end == std::wstring::npos || scheme_end == 0 || !IsAsciiLetter(url[0])) return false;
    for (size_t i = 0; i < scheme_end; ++i) {
        const wchar_t c = url[i];
        if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') return false;
    }
    parts->scheme = url.substr(0, scheme_end);

    const size_t start = scheme_end + 3;
    const size_t authority_end = std::min(url.find_first_of(L"/?#", start), url.size());
    std::wstring authority = url.substr(start, authority_end - start);
    if (authority.find_first_of(L"\\ ") != std::wstring::npos) return false;
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) {
        parts->user_info = authority.substr(0, at);
        authority.erase(0, at + 1);
    }
    // host, "[v6 address]", then an optional ":port"
    size_t host_end = authority.size();
    if (!authority.empty() && authority[0] == L'[') {
        host_end = authority.find(L']');
        if (host_end == std::wstring::npos) return false;
        ++host_end;
    } else {
        host_end = std::min(authority.find(L':'), authority.size());
    }
    parts->host = authority.substr(0, host_end);
    if (!IsHostText(parts->host)) return false;
    if (parts->host.empty() && !SameTextIgnoringCase(parts->scheme, L"file")) return false;
    if (host_end < authority.size()) {
        const std::wstring port = authority.substr(host_end);
        if (port.size() < 2 || port.size() > 6 || port[0] != L':') return false;
        int value = 0;
        for (size_t i = 1; i < port.size(); ++i) {
            if (port[i] < L'0' || port[i] > L'9') return false;
            value = value * 10 + (port[i] - L'0');
        }
        if (value < 1 || value > 65535) return false;
        parts->port = value;
    }

    const size_t fragment = std::min(url.find(L'#', authority_end), url.size());
    const size_t query = std::min(url.find(L'?', authority_end), fragment);
    parts->path = url.substr(authority_end, query - authority_end);
    if (query < fragment) {
        parts->has_query = true;
        parts->query = url.substr(query + 1, fragment - query - 1);
    }
    return true;
}

std::wstring DisplayAddress(const std::wstring& source) {
    const size_t scheme_end = source.find(L"://");
    if (scheme_end == std::wstring::npos) return source;
    UrlParts parts;
    if (!ParseUrl(source, &parts)) return source.substr(0, scheme_end + 3) + L"\u2026";
    std::wstring shown = parts.scheme + L"://" + parts.host;
    if (parts.port != 0) shown += L":" + std::to_wstring(parts.port);
    return shown + parts.path;
}

std::wstring AnchorLocalSource(const std::wstring& source, const std::wstring& base_dir) {
    if (source.empty() || ReaderFor(source) != SourceReader::kLocalFile) return source;
    if (StartsWith(source, kFileScheme) || IsAbsolutePath(source)) return source;
    return PathJoin(base_dir, source);
}

}  // namespace lmj
