/*
 * Pins down how version strings are read and compared, how a package address is resolved against
 * the place its manifest came from, and which manifests are accepted. ParseManifest brings these
 * parts together: it finds the entry for a channel, tidies its members, resolves the address and
 * refuses a package that its manifest may not point to. The functions work on text passed in and
 * the tests keep no state between them, so rows and tests can run in any order.
 */
#include "update/update_manifest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// Well formed as a hash but tied to no file, which is enough because parsing checks the form only.
const std::string kHash(64, 'a');

// Each run of digits becomes a part, whatever stands between the runs: "1.2.3-rc4" gives 1, 2, 3,
// 4. At most four parts are kept and each is capped, so 200000 becomes 100000. Leading zeros do
// not switch to octal ("007.08" gives 7, 8), and text without digits gives an empty list.
TEST(ParseVersion, Table) {
    const struct {
        const wchar_t* text;
        std::vector<int> parts;
    } cases[] = {
        {L"1.10.0", {1, 10, 0}},
        {L"v1.2", {1, 2}},
        {L"2.0.0-beta", {2, 0, 0}},
        {L"1.2.3.4.5", {1, 2, 3, 4}},
        {L"", {}},
        {L"beta", {}},
        {L"1.2.3-rc4", {1, 2, 3, 4}},
        {L"1.200000", {1, 100000}},
        {L"007.08", {7, 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseVersion(c.text), c.parts) << c.text;
}

// Parts are compared as numbers, so 1.10.0 beats 1.9.0 although it sorts lower as text. Missing
// parts count as zero, which makes "v1.2" equal to "1.2.0" and an empty version equal to "0.0".
// The limits of ParseVersion carry over: a fifth part is not seen, two numbers above the cap
// compare equal, and "2.0.0-beta" equals "2.0.0".
TEST(CompareVersions, Table) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    } cases[] = {
        {L"1.10.0", L"1.9.0", 1},      {L"v1.2", L"1.2.0", 0},        {L"2.0.0-beta", L"1.9.9", 1},
        {L"2.0.0-beta", L"2.0.0", 0},  {L"1.1", L"1.1.1", -1},        {L"", L"0.0", 0},
        {L"1.0.0.0.9", L"1.0.0.0", 0}, {L"1.200000", L"1.100000", 0}, {L"1.2.41", L"1.2.40", 1},
        {L"1.2.39", L"1.2.40", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(ResolvePackageUrl, Table) {
    const wchar_t* https = L"https://dl.example.test/lmj/update.json";
    const struct {
        const wchar_t* location;
        const wchar_t* url;
        const wchar_t* expected;
    } cases[] = {
        {https, L"app.exe", L"https://dl.example.test/lmj/app.exe"},
        {L"D:\\share\\update.json", L"app.exe", L"D:\\share\\app.exe"},
        {https, L"/pkg/app.exe", L"https://dl.example.test/pkg/app.exe"},
        {https, L"https://cdn.example.test/app.exe", L"https://cdn.example.test/app.exe"},
        {https, L"", L""},
        {https, L"file:///D:/x.exe", L"file:///D:/x.exe"},
        {https, L"\\\\srv\\share\\x.exe", L"\\\\srv\\share\\x.exe"},
        {https, L"E:\\x.exe", L"E:\\x.exe"},
        {L"update.json", L"app.exe", L"app.exe"},
        {L"D:\\share\\update.json", L"/x.exe", L"/x.exe"},
        {L"https://host", L"/x.exe", L"https://host/x.exe"},
        {L"file:///D:/rel/update.json", L"app.exe", L"file:///D:/rel\\app.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolvePackageUrl(c.location, c.url), c.expected) << c.location << " + " << c.url;
    }
}

TEST(UpdateManifestHelpers, HexLowerDirName) {
    EXPECT_TRUE(IsSha256Hex(kHash));
    // Upper-case digits are accepted here; ParseManifest lowers them when it stores the hash.
    EXPECT_TRUE(IsSha256Hex(std::string(64, 'F')));
    EXPECT_FALSE(IsSha256Hex(std::string(63, 'a')));
    EXPECT_FALSE(IsSha256Hex(std::string(65, 'a')));
    // Has the right length, so only the digit check can refuse it.
    EXPECT_FALSE(IsSha256Hex(std::string(63, 'a') + "g"));
    // The two bytes in the middle are one UTF-8 letter, a capital E with an accent. They must pass
    // through untouched, since changing single bytes would break the character.
    EXPECT_EQ(ToLowerAscii("AbC-\xC3\x89Z"), "abc-\xC3\x89z");
    EXPECT_EQ(DirName(L"C:\\a\\b\\c.exe"), L"C:\\a\\b");
    EXPECT_EQ(DirName(L"https://h/x/y.json"), L"https://h/x");
    // Without a separator there is no folder, and the result is empty rather than "." or the name
    // itself.
    EXPECT_EQ(DirName(L"c.exe"), L"");
    EXPECT_TRUE(IsRemoteUrl(L"https://x"));
    EXPECT_TRUE(IsRemoteUrl(L"FILE://x"));
    EXPECT_FALSE(IsRemoteUrl(L"file://x"));
    EXPECT_FALSE(IsRemoteUrl(L"C:\\x"));
}

struct ManifestCase {
    const char* name;
    std::string json;
    const wchar_t* location;
    const wchar_t* channel;
    bool ok;
    const wchar_t* version_or_error;  // the version on success, a fragment of the error otherwise
};

// The arguments are pasted in unescaped, so callers write the JSON escapes themselves: C:\\\\x in
// the source is C:\\x in the JSON and C:\x once parsed. The extra text lands just before the
// closing brace and must begin with a comma.
std::string Entry(const std::string& version, const std::string& url, const std::string& extra = "") {
    return "{\"version\":\"" + version + "\",\"url\":\"" + url + "\",\"sha256\":\"" + kHash + "\"" + extra + "}";
}

// A version key at the top level, even a null one, makes the manifest flat, and the channel is
// then ignored. Otherwise the channel name must match a key exactly, so "Beta" does not find
// "beta", and its value must be an object.
TEST(ParseManifest, Table) {
    const wchar_t* https = L"https://u.example.test/update.json";
    const wchar_t* local = L"C:\\rel\\update.json";
    const ManifestCase cases[] = {
        {"flat", Entry("99.1.0", "a.exe"), https, L"stable", true, L"99.1.0"},
        {"bom", "\xEF\xBB\xBF" + Entry("99.1.0", "a.exe"), https, L"stable", true, L"99.1.0"},
        {"channel beta", "{\"stable\":" + Entry("1.0.0", "a.exe") + ",\"beta\":" + Entry("99.2.0", "b.exe") + "}",
         https, L"beta", true, L"99.2.0"},
        {"channel stable", "{\"stable\":" + Entry("1.0.0", "a.exe") + ",\"beta\":" + Entry("99.2.0", "b.exe") + "}",
         https, L"stable", true, L"1.0.0"},
        {"channel case", "{\"beta\":" + Entry("99.2.0", "b.exe") + "}", https, L"Beta", false,
         L"update.json 里找不到 version 字段，也没有 Beta 分支"},
        {"channel not an object", "{\"stable\":\"1.0\"}", https, L"stable", false, L"也没有 stable 分支"},
        {"flat wins over channel", Entry("3.0", "a.exe", ",\"beta\":{}"), https, L"beta", true, L"3.0"},
        {"null version is flat", "{\"version\":null,\"url\":\"a.exe\"}", https, L"stable", false, L"清单缺少 version"},
        {"blank version", Entry("  ", "a.exe"), https, L"stable", false, L"清单缺少 version"},
        {"no url", "{\"version\":\"2\",\"sha256\":\"" + kHash + "\"}", https, L"stable", false,
         L"清单缺少 url（新版 exe 的地址）"},
        {"no sha256", "{\"version\":\"99.1.0\",\"url\":\"x.exe\"}", https, L"stable", false, L"sha256"},
        {"short sha256", "{\"version\":\"2\",\"url\":\"x.exe\",\"sha256\":\"" + std::string(63, 'a') + "\"}", https,
         L"stable", false, L"sha256"},
        {"array root", "[1,2]", https, L"stable", false, L"update.json 不是合法 JSON："},
        {"not json", "{\"version\":", https, L"stable", false, L"update.json 不是合法 JSON："},
        // Packages must be as trusted as their manifest.
        {"https manifest, http package", Entry("2", "http://u.example.test/a.exe"), https, L"stable", false,
         L"包地址不可信"},
        {"https manifest, local package", Entry("2", "C:\\\\x\\\\a.exe"), https, L"stable", false, L"包地址不可信"},
        {"dot-dot segment", Entry("2", "../a.exe"), https, L"stable", false, L"包地址不可信"},
        {"local manifest, same folder", Entry("2", "a.exe"), local, L"stable", true, L"2"},
        {"local manifest, https package", Entry("2", "https://u.example.test/a.exe"), local, L"stable", false,
         L"包地址不可信"},
        {"local manifest, other folder", Entry("2", "D:\\\\other\\\\a.exe"), local, L"stable", false, L"包地址不可信"},
        {"local manifest, same folder other case", Entry("2", "c:\\\\REL\\\\a.exe"), local, L"stable", true, L"2"},
        {"local manifest, sub folder", Entry("2", "sub/a.exe"), local, L"stable", false, L"包地址不可信"},
        {"manifest without folder", Entry("2", "a.exe"), L"update.json", L"stable", false, L"包地址不可信"},
        {"relative manifest folder", Entry("2", "a.exe"), L"rel\\update.json", L"stable", false, L"包地址不可信"},
        {"untrusted address shown without its query", Entry("2", "http://u.example.test/a.exe?token=s3cret"), https,
         L"stable", false,
         L"包地址不可信（https 清单只能指向 https 包，本地清单只能指向同一文件夹里的文件，不能含 ..）："
         L"http://u.example.test/a.exe"},
        // A NUL or a line break in a name or an address: the checks would read another text than
        // the one the system opens or the log shows.
        {"NUL in the package address", Entry("2", "a.exe\\u0000\\\\LmjCsAssistant.exe"), local, L"stable", false,
         L"清单里的 version 或 url 含控制字符，为安全起见拒绝升级"},
        {"line break inside the version", Entry("2\\n[OK] 3", "a.exe"), local, L"stable", false,
         L"清单里的 version 或 url 含控制字符，为安全起见拒绝升级"},
        {"tab inside the address", Entry("2", "a\\t.exe"), https, L"stable", false,
         L"清单里的 version 或 url 含控制字符，为安全起见拒绝升级"},
    };
    for (const ManifestCase& c : cases) {
        UpdateInfo info;
        // A marker that shows whether the parser writes to the error on success, which it must not
        // do.
        std::wstring error = L"untouched";
        const bool ok = ParseManifest(c.json, c.location, c.channel, &info, &error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        if (c.ok) {
            EXPECT_EQ(info.version, c.version_or_error) << c.name;
            EXPECT_EQ(error, L"untouched") << c.name << ": error written on success";
        } else {
            // A fragment is enough here, because the JSON errors continue with a detail of the
            // parser's own.
            EXPECT_NE(error.find(c.version_or_error), std::wstring::npos) << c.name << ": " << error;
            // Holds the secret from the query of one row's address; an error text may end up in a
            // log or on screen.
            EXPECT_EQ(error.find(L"s3cret"), std::wstring::npos) << c.name << ": " << error;
        }
    }
}

// An array is valid JSON, so there is no parser detail to add. The text is compared as a whole
// because the fragment search in the table would also accept something after the colon.
TEST(ParseManifest, ArrayRootGivesTheJsonTextWithNothingAfterTheColon) {
    UpdateInfo info;
    std::wstring error;
    ASSERT_FALSE(ParseManifest("[1,2]", L"https://h/u.json", L"stable", &info, &error));
    EXPECT_EQ(error, L"update.json 不是合法 JSON：");
}

// The spaces in the input show which members are trimmed: version, url, sha256 and min_version
// are, notes and published_at are kept as written. The unknown member "extra" does no harm.
TEST(ParseManifest, ReadsEveryMember) {
    const std::string json =
        "{\"version\":\" 1.3.0 \",\"build\":\"60\",\"url\":\" app.exe \",\"sha256\":\" " + std::string(64, 'A') +
        " \",\"size\":1.9,\"notes\":\" 说明 \",\"min_version\":\" 1.2.0 \",\"published_at\":\" 2026 \","
        "\"mandatory\":true,\"extra\":1}";
    UpdateInfo info;
    std::wstring error;
    ASSERT_TRUE(ParseManifest(json, L"https://h.test/lmj/update.json", L"stable", &info, &error)) << error;
    EXPECT_EQ(info.version, L"1.3.0");
    // A number given as a string is still read.
    EXPECT_EQ(info.build, 60);
    EXPECT_EQ(info.url, L"https://h.test/lmj/app.exe");
    EXPECT_EQ(info.sha256, std::string(64, 'a'));
    // The fraction is cut off, not rounded: 1.9 gives 1.
    EXPECT_EQ(info.size, 1);
    EXPECT_EQ(info.notes, L" 说明 ");
    EXPECT_EQ(info.min_version, L"1.2.0");
    EXPECT_EQ(info.published_at, L" 2026 ");
    EXPECT_TRUE(info.mandatory);
}

// A size that does not fit 64 bits must read as too big, never as a wrapped-around number.
TEST(ParseManifest, SizesBeyondSixtyFourBitsReadAsTooBig) {
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    // 9223372036854775808 is 2^63, one above the largest int64_t, and 9223372036854774784 is 2^63
    // - 1024, the largest double below it, so the two rows sit on either side of the limit. A
    // number too far below zero, such as -1e30, also reads as the maximum, while -5 fits and stays
    // negative.
    const struct {
        const char* size;
        int64_t expected;
    } cases[] = {
        {"0", 0},        {"83886080", 83886080},        {"1e30", kMax},
        {"-1e30", kMax}, {"9223372036854775808", kMax}, {"9223372036854774784", 9223372036854774784LL},
        {"-5", -5},
    };
    for (const auto& c : cases) {
        UpdateInfo info;
        std::wstring error;
        ASSERT_TRUE(ParseManifest(Entry("2", "a.exe", std::string(",\"size\":") + c.size), L"https://h.test/u.json",
                                  L"stable", &info, &error))
            << c.size << ": " << error;
        EXPECT_EQ(info.size, c.expected) << c.size;
    }
    UpdateInfo missing;
    std::wstring error;
    ASSERT_TRUE(ParseManifest(Entry("2", "a.exe"), L"https://h.test/u.json", L"stable", &missing, &error));
    // A missing size reads the same as a size of 0, so a caller cannot tell the two apart.
    EXPECT_EQ(missing.size, 0);
}

}  // namespace
}  // namespace lmj
