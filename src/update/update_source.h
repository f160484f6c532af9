// Which update sources the program accepts and how a source is read. A source is an
// https URL, a file URL, or a local or network-share path; plain http never.
#pragma once

#include <string>

namespace lmj {

// Refuses "http://" and every remote scheme but "https://" (prefixes compared exactly, so
// capitalised schemes are refused too); allows https URLs, file URLs and paths.
bool IsSourceAllowed(const std::wstring& source);

// "file:///D:/a/b" -> "D:\a\b"; "file://host/share/f" -> "\\host\share\f" (a network
// share, never a path relative to the current folder); "file://localhost/D:/f" -> "D:\f".
std::wstring FileUrlToPath(const std::wstring& source);

// How a source is read.
enum class SourceReader { kLocalFile, kHttp };
// File URLs and paths are read from disk; any other "scheme://" address over HTTP.
SourceReader ReaderFor(const std::wstring& source);
// The path a local source names: a file URL converted, a path unchanged.
std::wstring LocalPathOf(const std::wstring& source);

// A package must come from a source at least as trusted as its manifest: an https manifest
// names an https package; a local manifest names a file in its own folder (compared without
// regard to case), given as a full path. No ".." segments, and always a source
// IsSourceAllowed accepts.
bool IsPackageSourceTrusted(const std::wstring& manifest_location, const std::wstring& package);

// An address with a scheme, split as the download connects to it.
struct UrlParts {
    std::wstring scheme;     // as written ("https")
    std::wstring user_info;  // before the authority's last '@': never sent, never shown
    std::wstring host;       // a name, an IPv4 address or a bracketed IPv6 address
    int port = 0;            // 0: the scheme's default
    std::wstring path;       // "" or beginning with '/'
    std::wstring query;      // after '?' (without it)
    bool has_query = false;
};
// Splits "scheme://[user info@]host[:port][/path][?query][#fragment]" the way every reader of
// an address in this program does: the authority ends at the first '/', '?' or '#'. False
// (parts unusable) for a missing or malformed scheme, an empty host (allowed for file URLs
// only) or one over 255 characters, a port that is not 1 to 65535 in digits, a backslash, a
// blank or a control character in the authority, or a control character anywhere.
bool ParseUrl(const std::wstring& url, UrlParts* parts);

// How an update source appears in logs and messages: an address with a scheme is split by
// ParseUrl and shows only its scheme, host (with port) and path; user information, query and
// fragment may carry passwords or tokens and are left out. An address that does not split
// shows only its scheme ("https://…"): where its user information ends cannot be told. Local
// paths are shown as they are.
std::wstring DisplayAddress(const std::wstring& source);

// A local source given relative to nothing is taken relative to `base_dir` (the program's
// folder), never to whatever the current folder happens to be. Others stay as they are.
std::wstring AnchorLocalSource(const std::wstring& source, const std::wstring& base_dir);

}  // namespace lmj
