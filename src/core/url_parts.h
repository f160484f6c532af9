// The one split of an address with a scheme, used by every reader of an address in this program
// (the update download, and what logs and messages show of the update source and of the cloud
// and LLM endpoints), so what is shown is what is connected to and never its user information.
#pragma once

#include <string>

namespace lmj {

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

// How an address appears in logs and messages: one with a scheme is split by ParseUrl and shows
// only its scheme, host (with port) and path; user information, query and fragment may carry
// passwords or tokens and are left out. One that does not split shows as written up to its
// first '?' or '#' when it holds no '@' (so no user information), no control character there and
// something after the scheme; else only its scheme ("https://…"): where its user information
// ends cannot be told. Local paths (no scheme) are shown as they are.
std::wstring DisplayAddress(const std::wstring& address);

// How a service endpoint (the cloud's or the LLM's base URL) appears: its clients take one
// without a scheme for an https address, so it is shown as that address would be, without the
// scheme it was not written with.
std::wstring DisplayEndpoint(const std::wstring& base_url);

}  // namespace lmj
