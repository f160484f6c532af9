#include "core/url_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace lmj {
namespace {

// What logs and messages show of an address: never a password or a token.
TEST(DisplayAddress, Table) {
    const struct {
        const wchar_t* source;
        const wchar_t* shown;
    } cases[] = {
        {L"https://dl.example.test/lmj/update.json", L"https://dl.example.test/lmj/update.json"},
        {L"https://user:pa55@dl.example.test/lmj/update.json", L"https://dl.example.test/lmj/update.json"},
        {L"https://user@dl.example.test:8443/u.json", L"https://dl.example.test:8443/u.json"},
        {L"https://a@b:c@dl.example.test/u.json", L"https://dl.example.test/u.json"},
        {L"https://dl.example.test/u.json?token=abc&x=1", L"https://dl.example.test/u.json"},
        {L"https://dl.example.test/u.json#frag", L"https://dl.example.test/u.json"},
        {L"https://dl.example.test?token=abc", L"https://dl.example.test"},
        {L"https://u:p@dl.example.test?token=a@b", L"https://dl.example.test"},
        // Where user information ends the address's own split decides: a password with '/',
        // '?' or '#' in it makes an address that does not split, and nothing after the scheme
        // shows.
        {L"https://user:se/cret@host/u.json", L"https://\u2026"},
        {L"https://user:se?cret@host/u.json", L"https://\u2026"},
        {L"https://user:se#cret@host/u.json", L"https://\u2026"},
        {L"https://user:se\\cret@host/u.json", L"https://\u2026"},
        {L"https://user:123/cret@host/u.json", L"https://user:123/cret@host/u.json"},  // host "user"
        {L"https://[::1]:8443/u.json?t=1", L"https://[::1]:8443/u.json"},
        // An address that does not split but holds no '@' has no user information: it shows as
        // written, without its query and fragment, when anything of it is left.
        {L"https://", L"https://\u2026"},
        {L"https://?token=abc", L"https://\u2026"},
        {L"https://h.test:0/u.json?token=abc", L"https://h.test:0/u.json"},
        {L"https://h.test:99999#frag", L"https://h.test:99999"},
        {L"https://h.test:80x/u.json?a@b", L"https://\u2026"},
        {L"https://h.test:0/\x1b[2Ju.json", L"https://\u2026"},
        {L"https://dl.example.test/@team/u.json", L"https://dl.example.test/@team/u.json"},
        {L"http://user:pw@dl.example.test/u.json", L"http://dl.example.test/u.json"},
        {L"file://user:pw@srv/share/u.json", L"file://srv/share/u.json"},
        {L"file:///C:/rel/update.json", L"file:///C:/rel/update.json"},
        {L"C:\\rel\\update#1.json", L"C:\\rel\\update#1.json"},
        {L"\\\\srv\\share\\update.json", L"\\\\srv\\share\\update.json"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayAddress(c.source), c.shown) << c.source;
}

// The one split of an address: the download connects to the host it gives, and DisplayAddress
// shows that same host.
TEST(ParseUrl, Table) {
    const struct {
        const wchar_t* url;
        bool ok;
        const wchar_t* scheme;
        const wchar_t* user_info;
        const wchar_t* host;
        int port;
        const wchar_t* path;
        const wchar_t* query;  // nullptr: none
    } cases[] = {
        {L"https://dl.example.test/lmj/u.json", true, L"https", L"", L"dl.example.test", 0, L"/lmj/u.json", nullptr},
        {L"https://a:b@h.test:8443/u.json?x=1&y=2#f", true, L"https", L"a:b", L"h.test", 8443, L"/u.json", L"x=1&y=2"},
        {L"https://a@b:c@h.test/u.json", true, L"https", L"a@b:c", L"h.test", 0, L"/u.json", nullptr},
        {L"https://h.test?q", true, L"https", L"", L"h.test", 0, L"", L"q"},
        {L"https://h.test#f?x", true, L"https", L"", L"h.test", 0, L"", nullptr},
        {L"https://h.test/@team/a b.json", true, L"https", L"", L"h.test", 0, L"/@team/a b.json", nullptr},
        {L"HTTPS://H.test/", true, L"HTTPS", L"", L"H.test", 0, L"/", nullptr},
        {L"https://[fe80::1]:443/", true, L"https", L"", L"[fe80::1]", 443, L"/", nullptr},
        {L"file:///C:/u/update.json", true, L"file", L"", L"", 0, L"/C:/u/update.json", nullptr},
        {L"https://user:se/cret@host/u.json", false},  // port "se"
        {L"https://user:123/cret@host/u.json", true, L"https", L"", L"user", 123, L"/cret@host/u.json", nullptr},
        {L"https://h.test:0/", false},
        {L"https://h.test:65536/", false},
        {L"https://h.test:/", false},
        {L"https://h.test:1:2/", false},
        {L"https:///u.json", false},
        {L"https://", false},
        {L"https://h.test\\u.json", false},
        {L"https://h .test/u.json", false},
        {L"https://h.test/u.json\n", false},
        {L"https://[::1/u.json", false},
        {L"https://a[b/u.json", false},
        {L"://h.test/", false},
        {L"1https://h.test/", false},
        {L"h.test/u.json", false},
    };
    for (const auto& c : cases) {
        UrlParts parts;
        ASSERT_EQ(ParseUrl(c.url, &parts), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.user_info, c.user_info) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
        EXPECT_EQ(parts.has_query, c.query != nullptr) << c.url;
        EXPECT_EQ(parts.query, c.query != nullptr ? c.query : L"") << c.url;
    }
    UrlParts parts;
    EXPECT_FALSE(ParseUrl(L"https://" + std::wstring(256, L'h') + L"/u.json", &parts));
    EXPECT_TRUE(ParseUrl(L"https://" + std::wstring(255, L'h') + L"/u.json", &parts));
}

// The cloud's and the LLM's endpoints as their errors and reports show them; one without a scheme
// is taken for https and shown without the scheme it was not written with.
TEST(DisplayEndpoint, Table) {
    const struct {
        const wchar_t* base_url;
        const wchar_t* shown;
    } cases[] = {
        {L"https://api.example.test", L"https://api.example.test"},
        {L"https://user:s3cret@api.example.test/v1?api_key=sk-1#x", L"https://api.example.test/v1"},
        {L"http://user:s3cret@127.0.0.1:8080/v1?key=1", L"http://127.0.0.1:8080/v1"},
        {L"HTTPS://u:p@Api.Example.Test:8443", L"HTTPS://Api.Example.Test:8443"},
        {L"https://u:p@api.example.test:70000", L"https://\u2026"},
        {L"https://api.example.test:70000?token=t", L"https://api.example.test:70000"},
        {L"api.example.test/v1?api_key=sk-1", L"api.example.test/v1"},
        {L"user:s3cret@api.example.test/v1", L"api.example.test/v1"},
        {L"user:s3/cret@api.example.test", L"\u2026"},
        {L"api.example.test:abc", L"api.example.test:abc"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayEndpoint(c.base_url), c.shown) << c.base_url;
}

}  // namespace
}  // namespace lmj
