/*
 * Pins down how update sources are judged, turned into paths and matched to a reader, using tables
 * of literal strings and no file or network access. A manifest source is first checked by its
 * form, then a package source is checked against the manifest that names it. Local sources may be
 * drive paths, share paths or file URLs, and the tables hold these spellings to the same results.
 * Each test stands alone and shares no state.
 */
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
    // Picking a reader grants no permission: plain http maps to kHttp here, yet IsSourceAllowed
    // refuses it.
    EXPECT_EQ(ReaderFor(L"http://h/a"), SourceReader::kHttp);
    EXPECT_EQ(LocalPathOf(L"file:///C:/a/b"), L"C:\\a\\b");
    // Only a file URL has its slashes turned; a plain path comes back exactly as given.
    EXPECT_EQ(LocalPathOf(L"C:/a/b"), L"C:/a/b");
}

TEST(IsPackageSourceTrusted, Table) {
    const wchar_t* https = L"https://u.example.test/lmj/update.json";
    const wchar_t* drive = L"C:\\rel\\update.json";
    const wchar_t* share = L"\\\\srv\\rel\\update.json";
    const wchar_t* file_url = L"file:///C:/rel/update.json";
    // An https manifest accepts https packages, even from another host. A local manifest accepts
    // only packages in its own folder, ignoring case and spelling. A ".." is refused even where it
    // leads back, as in "C:\rel\..\rel\a.exe", and relative pairs fail though both names share a
    // folder.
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

TEST(AnchorLocalSource, RelativePathsHangOffTheProgramFolderNotTheCurrentOne) {
    const wchar_t* base = L"C:\\Program\\LmjCsDesk";
    EXPECT_EQ(AnchorLocalSource(L"update.json", base), L"C:\\Program\\LmjCsDesk\\update.json");
    EXPECT_EQ(AnchorLocalSource(L"rel\\update.json", base), L"C:\\Program\\LmjCsDesk\\rel\\update.json");
    EXPECT_EQ(AnchorLocalSource(L"D:\\u.json", base), L"D:\\u.json");
    EXPECT_EQ(AnchorLocalSource(L"\\\\srv\\u.json", base), L"\\\\srv\\u.json");
    EXPECT_EQ(AnchorLocalSource(L"file:///D:/u.json", base), L"file:///D:/u.json");
    EXPECT_EQ(AnchorLocalSource(L"https://h/u.json", base), L"https://h/u.json");
    // Empty stays empty; joined to the base it would name the program folder itself.
    EXPECT_EQ(AnchorLocalSource(L"", base), L"");
}

}  // namespace
}  // namespace lmj
