#include "update/update_source.h"

#include <gtest/gtest.h>

namespace lmj {
namespace {

TEST(IsSourceAllowed, Table) {
    const struct {
        const wchar_t* source;
        bool allowed;
    } cases[] = {
        {L"https://dl.example.test/update.json", true},
        {L"http://dl.example.test/update.json", false},
        {L"HTTP://dl.example.test/update.json", false},
        {L"Http://dl.example.test/update.json", false},
        {L"HTTPS://dl.example.test/update.json", false},
        {L"ftp://dl.example.test/update.json", false},
        {L"FILE:///C:/x/update.json", false},
        {L"file:///C:/x/update.json", true},
        {L"C:\\x\\update.json", true},
        {L"\\\\srv\\share\\update.json", true},
        {L"update.json", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSourceAllowed(c.source), c.allowed) << c.source;
}

TEST(FileUrlToPath, Table) {
    const struct {
        const wchar_t* url;
        const wchar_t* path;
    } cases[] = {
        {L"file:///D:/pkg/update.json", L"D:\\pkg\\update.json"},
        {L"file://srv/share/update.json", L"\\\\srv\\share\\update.json"},
        {L"file:////srv/share/update.json", L"\\\\srv\\share\\update.json"},
        {L"file://localhost/D:/pkg/a.exe", L"D:\\pkg\\a.exe"},
        {L"file://LOCALHOST/D:/pkg/a.exe", L"D:\\pkg\\a.exe"},
        {L"file:///D:\\mixed/a.exe", L"D:\\mixed\\a.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileUrlToPath(c.url), c.path) << c.url;
}

TEST(ReaderFor, LocalFilesAndRemoteAddresses) {
    EXPECT_EQ(ReaderFor(L"file:///C:/a"), SourceReader::kLocalFile);
    EXPECT_EQ(ReaderFor(L"C:\\a"), SourceReader::kLocalFile);
    EXPECT_EQ(ReaderFor(L"\\\\srv\\a"), SourceReader::kLocalFile);
    EXPECT_EQ(ReaderFor(L"https://h/a"), SourceReader::kHttp);
    EXPECT_EQ(ReaderFor(L"http://h/a"), SourceReader::kHttp);
    EXPECT_EQ(LocalPathOf(L"file:///C:/a/b"), L"C:\\a\\b");
    EXPECT_EQ(LocalPathOf(L"C:/a/b"), L"C:/a/b");
}

TEST(IsPackageSourceTrusted, Table) {
    const wchar_t* https = L"https://u.example.test/lmj/update.json";
    const wchar_t* drive = L"C:\\rel\\update.json";
    const wchar_t* share = L"\\\\srv\\rel\\update.json";
    const wchar_t* file_url = L"file:///C:/rel/update.json";
    const struct {
        const wchar_t* manifest;
        const wchar_t* package;
        bool trusted;
    } cases[] = {
        {https, L"https://u.example.test/lmj/a.exe", true},
        {https, L"https://cdn.example.test/a.exe", true},
        {https, L"http://u.example.test/lmj/a.exe", false},
        {https, L"C:\\rel\\a.exe", false},
        {https, L"file:///C:/rel/a.exe", false},
        {https, L"https://u.example.test/lmj/../a.exe", false},
        {drive, L"C:\\rel\\a.exe", true},
        {drive, L"c:\\REL\\a.exe", true},
        {drive, L"C:\\other\\a.exe", false},
        {drive, L"C:\\rel\\..\\rel\\a.exe", false},
        {drive, L"https://u.example.test/a.exe", false},
        {drive, L"file:///C:/rel/a.exe", true},
        {share, L"\\\\srv\\rel\\a.exe", true},
        {share, L"\\\\evil\\rel\\a.exe", false},
        {file_url, L"file:///C:/rel\\a.exe", true},
        {file_url, L"C:\\rel\\a.exe", true},
        {L"file://srv/rel/update.json", L"\\\\srv\\rel\\a.exe", true},
        {L"update.json", L"a.exe", false},
        {L"rel\\update.json", L"rel\\a.exe", false},
        {L"C:update.json", L"C:a.exe", false},
        {drive, L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPackageSourceTrusted(c.manifest, c.package), c.trusted) << c.manifest << " -> " << c.package;
    }
}

// What logs and messages show of an update source: never a password or a token.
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
        {L"https://", L"https://\u2026"},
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

TEST(AnchorLocalSource, RelativePathsHangOffTheProgramFolderNotTheCurrentOne) {
    const wchar_t* base = L"C:\\Program\\LmjCsDesk";
    EXPECT_EQ(AnchorLocalSource(L"update.json", base), L"C:\\Program\\LmjCsDesk\\update.json");
    EXPECT_EQ(AnchorLocalSource(L"rel\\update.json", base), L"C:\\Program\\LmjCsDesk\\rel\\update.json");
    EXPECT_EQ(AnchorLocalSource(L"D:\\u.json", base), L"D:\\u.json");
    EXPECT_EQ(AnchorLocalSource(L"\\\\srv\\u.json", base), L"\\\\srv\\u.json");
    EXPECT_EQ(AnchorLocalSource(L"file:///D:/u.json", base), L"file:///D:/u.json");
    EXPECT_EQ(AnchorLocalSource(L"https://h/u.json", base), L"https://h/u.json");
    EXPECT_EQ(AnchorLocalSource(L"", base), L"");
}

}  // namespace
}  // namespace lmj
