/*
 * Follows an update package from its manifest entry to a verified file on disk. Two tables check
 * the refusals made from the entry alone and from the received size; the fixtures then run whole
 * downloads from a local path and from a loopback HTTPS server. A successful download leaves
 * pending.exe and pending.json in the work folder, while a failed one returns false with a message
 * and leaves no package. The HTTPS tests need the server running and its test CA trusted, and each
 * uses its own prefix so that its requests can be counted apart from the others.
 */
#include "update/package_download.h"

#include <gtest/gtest.h>

#include <string>

#include "common/update_server_client.h"
#include "core/core_test_util.h"
#include "core/json_value.h"
#include "core/text_util.h"
#include "update/update_check.h"
#include "update/update_files.h"
#include "update/update_manifest.h"
#include "update_test_util.h"

namespace lmj {
namespace {

using testing_update::PackageBytes;
using testing_update::WritePackage;
using testing_util::TempDir;
using testing_util::UpdateServerClient;

TEST(PackageRefusalBeforeDownload, Table) {
    // A SHA-256 digest is 32 bytes, hence 64 hex digits; the bad rows miss that length by one or
    // put a non-hex character at the end.
    const std::string hash(64, 'a');
    const struct {
        const char* name;
        std::string sha256;
        const wchar_t* url;
        int64_t size;
        const wchar_t* refusal;
    } cases[] = {
        {"fine", hash, L"https://h.test/a.exe", 0, L""},
        {"upper-case digest", std::string(64, 'A'), L"C:\\u\\a.exe", 0, L""},
        {"63 characters", std::string(63, 'a'), L"https://h.test/a.exe", 0, L"清单没有提供合法的 sha256，拒绝下载"},
        {"65 characters", std::string(65, 'a'), L"https://h.test/a.exe", 0, L"清单没有提供合法的 sha256，拒绝下载"},
        {"not hex", std::string(63, 'a') + "z", L"https://h.test/a.exe", 0, L"清单没有提供合法的 sha256，拒绝下载"},
        {"plain http", hash, L"http://h.test/a.exe", 0,
         L"包地址不安全：http://h.test/a.exe（默认只允许 https 或本地路径）"},
        {"dot-dot", hash, L"https://h.test/x/../a.exe", 0,
         L"包地址不安全：https://h.test/x/../a.exe（默认只允许 https 或本地路径）"},
        {"exactly 80 MiB", hash, L"https://h.test/a.exe", 83886080, L""},
        {"80 MiB and one byte", hash, L"https://h.test/a.exe", 83886081, L"清单标注的包大小超过 80MB，拒绝下载"},
    };
    // Each refused row breaks one condition and keeps the rest valid, so the message shows which
    // check answered. An empty refusal means the download may go on, and a size of 0 passes as not
    // stated.
    for (const auto& c : cases) {
        UpdateInfo info;
        info.sha256 = c.sha256;
        info.url = c.url;
        info.size = c.size;
        EXPECT_EQ(PackageRefusalBeforeDownload(info), c.refusal) << c.name;
    }
}

TEST(PackageRefusalBySize, Table) {
    // The first argument is the real size, the second the size from the manifest. The smallest
    // accepted file is 65536 bytes, whatever the manifest says.
    EXPECT_EQ(PackageRefusalBySize(65535, 0), L"下载到的文件只有 65535 字节，不像是完整的主程序");
    EXPECT_EQ(PackageRefusalBySize(65536, 0), L"");
    EXPECT_EQ(PackageRefusalBySize(70000, 70000), L"");
    EXPECT_EQ(PackageRefusalBySize(70000, 70001), L"文件大小与清单不符（实际 70000 / 清单 70001 字节）");
    // Zero or a negative stated size counts as no statement, so only the minimum size is checked.
    EXPECT_EQ(PackageRefusalBySize(70000, -3), L"");
}

// Downloads from one temporary folder into another, so the source package and the downloaded copy
// cannot be confused.
class LocalDownloadTest : public ::testing::Test {
protected:
    // Writes the file first and takes the digest from what was written, so the entry is valid
    // unless a test changes it. Every call writes the same app.exe, so a later package replaces
    // the earlier one.
    UpdateInfo Package(const std::string& bytes, int64_t stated = 0) {
        UpdateInfo info;
        info.version = L"1.2.41";
        info.url = source_.File(L"app.exe");
        info.sha256 = WritePackage(info.url, bytes);
        info.size = stated;
        info.notes = L"说明";
        return info;
    }
    bool Download(const UpdateInfo& info) {
        // Preset so that a failed download can be seen to clear it. message_ is not preset here:
        // it keeps its initial text, which shows that a success does not write to it.
        pending_ = L"old";
        return DownloadPackage(info, 5, work_.File(L"work"), &pending_, &message_);
    }
    std::wstring PendingFile() { return work_.File(L"work\\pending.exe"); }

    TempDir source_;
    TempDir work_;
    std::wstring pending_;
    std::wstring message_ = L"untouched";
};

TEST_F(LocalDownloadTest, AVerifiedPackageStaysWithItsRecord) {
    const std::string bytes = PackageBytes(70000);
    const UpdateInfo info = Package(bytes, 70000);
    ASSERT_TRUE(Download(info)) << message_;
    EXPECT_EQ(message_, L"untouched");
    EXPECT_EQ(pending_, PendingFile());
    EXPECT_EQ(ReadFileBytes(pending_), bytes);
    const JsonValue record = JsonValue::Parse(ReadFileBytes(work_.File(L"work\\pending.json")));
    // Compares the key list in order as well as in content, so reordering the record's fields also
    // fails here.
    EXPECT_EQ(record.Keys(), (std::vector<std::string>{"version", "sha256", "url", "size", "notes"}));
    EXPECT_EQ(record.Get("version").AsString(), "1.2.41");
    EXPECT_EQ(record.Get("size").AsInt(), 70000);
    EXPECT_EQ(record.Get("notes").AsWString(), L"说明");
}

// The manifest check and the download share one limit: a package of the largest size the
// check accepts arrives whole (one byte more is refused before any transfer, see above).
TEST_F(LocalDownloadTest, APackageOfTheLargestAcceptedSizeArrivesWhole) {
    const int64_t largest = 83886080;  // 80 MiB: the table above accepts it and refuses one byte more
    const UpdateInfo info = Package(PackageBytes(static_cast<size_t>(largest), 5), largest);
    // Confirms that the entry itself is accepted, so a failure after this point belongs to the
    // transfer or the checks on the file.
    ASSERT_EQ(PackageRefusalBeforeDownload(info), L"");
    EXPECT_TRUE(Download(info)) << message_;
    EXPECT_EQ(pending_, PendingFile());
    DeleteFileW(PendingFile().c_str());
}

TEST_F(LocalDownloadTest, AnUpperCaseDigestIsComparedWithoutCase) {
    // Also the smallest package that passes the size check, with no size stated.
    UpdateInfo info = Package(PackageBytes(65536));
    for (char& c : info.sha256) c = static_cast<char>(toupper(c));
    EXPECT_TRUE(Download(info)) << message_;
}

// The rows follow the checks in turn: minimum size, stated size, digest, MZ header. Package
// computes the digest from the given bytes, so even the file without an MZ header has a matching
// digest and fails only on its header.
TEST_F(LocalDownloadTest, EveryFailedTestDeletesThePackage) {
    const struct {
        const char* name;
        std::string bytes;
        int64_t stated;
        bool break_digest;
        const wchar_t* message;
    } cases[] = {
        {"too small", PackageBytes(65535), 0, false, L"下载到的文件只有 65535 字节，不像是完整的主程序"},
        {"not as stated", PackageBytes(70000), 70001, false, L"文件大小与清单不符（实际 70000 / 清单 70001 字节）"},
        {"digest differs", PackageBytes(70000), 0, true, L"SHA-256 校验不通过，文件已删除，绝不替换本地程序。"},
        {"no MZ header", PackageBytes(70000, 1, false), 0, false,
         L"下载内容不是 Windows 可执行文件（缺 MZ 头），已删除"},
    };
    for (const auto& c : cases) {
        UpdateInfo info = Package(c.bytes, c.stated);
        // Still 64 hex digits, so it gets past the check before the download and fails only when
        // compared with the file.
        if (c.break_digest) info.sha256 = std::string(64, '0');
        EXPECT_FALSE(Download(info)) << c.name;
        EXPECT_EQ(message_, c.message) << c.name;
        // Download preset this to "old", so an empty value proves the failure path cleared it.
        EXPECT_EQ(pending_, L"") << c.name;
        EXPECT_FALSE(FileExists(PendingFile())) << c.name;
    }
}

TEST_F(LocalDownloadTest, MissingPackageAndUnmakeableWorkFolder) {
    UpdateInfo info = Package(PackageBytes(70000));
    // Only the address changes; digest and size stay valid, so opening the file is the step that
    // fails.
    info.url = source_.File(L"gone.exe");
    EXPECT_FALSE(Download(info));
    // Position 0 means the message starts with this text; what follows it is left open.
    EXPECT_EQ(message_.find(L"打不开本地文件 "), 0u) << message_;
    EXPECT_FALSE(FileExists(PendingFile()));

    info = Package(PackageBytes(70000));
    // app.exe is an existing file, so no folder can be created beneath it. The Package call above
    // guarantees that the file is there.
    EXPECT_FALSE(DownloadPackage(info, 5, source_.File(L"app.exe\\a\\b"), &pending_, &message_));
    EXPECT_EQ(message_, L"无法创建临时目录 " + source_.File(L"app.exe\\a\\b"));
}

TEST(DownloadPackage, TheDefaultWorkFolderIsCreatedUnderTheTemporaryRoot) {
    TempDir source;
    UpdateInfo info;
    info.version = L"1.2.41";
    info.url = source.File(L"app.exe");
    info.sha256 = WritePackage(info.url, PackageBytes(65536, 4));
    std::wstring pending, message;
    // The overload without a work folder, which picks UpdateWorkDir() itself.
    ASSERT_TRUE(DownloadPackage(info, &pending, &message)) << message;
    EXPECT_EQ(pending, PathJoin(UpdateWorkDir(), L"pending.exe"));
    EXPECT_EQ(DirName(UpdateWorkDir()), UpdateTempRoot());
    // Two calls must agree, otherwise the path compared above and the files deleted below would
    // lie in different folders.
    EXPECT_EQ(UpdateWorkDir(), UpdateWorkDir());
    // This folder is not inside a TempDir, so the test removes its two files itself.
    DeleteFileW(pending.c_str());
    DeleteFileW(PathJoin(UpdateWorkDir(), L"pending.json").c_str());
}

// ---- packages served over HTTPS by the loopback update server ----------------------------

class HttpsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked first so that a server that is not running is reported as such and not as a
        // download error.
        ASSERT_TRUE(server_.Ping());
        // Without this the server's certificate would not be accepted and every HTTPS request
        // would fail.
        ASSERT_TRUE(testing_util::TrustTestCa(PathJoin(LMJ_UPDATE_CERTS_W, L"ca.der")));
        prefix_ = UpdateServerClient::UniquePrefix("pkg");
    }
    // Publishes a release with the switches and gives the manifest entry a check would read.
    UpdateInfo Publish(const std::string& switches, int size = 100000) {
        // The switches are spliced in as raw JSON, so they must be a complete object, "{}" when
        // there are none.
        JsonValue arg = JsonValue::Parse("{\"version\":\"1.2.41\",\"package_size\":" + std::to_string(size) +
                                         ",\"switches\":" + switches + "}");
        const JsonValue answer = server_.Release(prefix_, arg);
        const JsonValue& manifest = answer.Get("entry");
        UpdateInfo info;
        info.version = L"1.2.41";
        info.url = server_.HttpsUrl(prefix_ + "/app.exe");
        // The digest the manifest claims. The answer's own sha256, kept in real_sha256_, is that
        // of the package; the wrong_digest switch makes the claim fail against the served file.
        info.sha256 = manifest.Get("sha256").AsString();
        // Read as a double and then narrowed; whole numbers of this size are exact in a double.
        info.size = static_cast<int64_t>(manifest.Get("size").AsDouble());
        real_sha256_ = answer.Get("sha256").AsString();
        return info;
    }
    bool Download(const UpdateInfo& info) {
        return DownloadPackage(info, 5, work_.File(L"work"), &pending_, &message_);
    }
    // Asks the server's log for this prefix only, so it tells whether a transfer was even
    // attempted.
    size_t PackageRequests() { return server_.Requests(prefix_ + "/app.exe").size(); }

    UpdateServerClient server_{LMJ_UPDATE_PORT, LMJ_UPDATE_TLS_PORT};
    std::string prefix_;
    std::string real_sha256_;
    TempDir work_;
    std::wstring pending_;
    std::wstring message_;
};

TEST_F(HttpsDownloadTest, AGoodReleaseIsDownloadedAndVerified) {
    const UpdateInfo info = Publish("{}");
    ASSERT_TRUE(Download(info)) << message_;
    std::string digest;
    ASSERT_TRUE(Sha256File(pending_, &digest));
    // Hashes the saved file afresh and compares it with the server's digest, independent of the
    // check inside DownloadPackage.
    EXPECT_EQ(digest, real_sha256_);
}

TEST_F(HttpsDownloadTest, MisbehavingReleasesNeverLeaveAPackage) {
    const struct {
        const char* switches;
        const wchar_t* message_start;
        // False where the manifest entry alone is enough for a refusal, so the package must not be
        // requested.
        bool requested;
    } cases[] = {
        {"{\"wrong_digest\":true}", L"SHA-256 校验不通过", true},
        {"{\"short_read\":true}", L"下载不完整", true},
        {"{\"non_exe\":true}", L"下载内容不是 Windows 可执行文件", true},
        {"{\"too_large\":true}", L"清单标注的包大小超过 80MB，拒绝下载", false},
        {"{\"slow_ms\":7000}", L"请求失败：", true},
    };
    for (const auto& c : cases) {
        // A new prefix for each row, set before Publish, keeps the request count free of earlier
        // rows.
        prefix_ = UpdateServerClient::UniquePrefix("pkg");
        const UpdateInfo info = Publish(c.switches);
        EXPECT_FALSE(Download(info)) << c.switches;
        // A body cut short may be reported as incomplete or as interrupted, so that row accepts
        // either beginning. The other rows allow only their own.
        EXPECT_TRUE(message_.find(c.message_start) == 0 ||
                    (std::wstring(c.message_start) == L"下载不完整" && message_.find(L"下载中断") == 0))
            << c.switches << ": " << message_;
        EXPECT_FALSE(FileExists(work_.File(L"work\\pending.exe"))) << c.switches;
        EXPECT_EQ(PackageRequests() > 0, c.requested) << c.switches;
    }
}

// The whole https path: check the served manifest, then download what it names.
TEST_F(HttpsDownloadTest, CheckThenDownloadOverHttps) {
    // The returned entry is dropped on purpose: the address, digest and size must come from the
    // manifest that CheckForUpdate fetches.
    Publish("{}");
    UpdateSettings settings;
    settings.url = server_.HttpsUrl(prefix_ + "/update.json");
    UpdateCheckEnv env;
    // Keeps the state file of the check inside the test's temporary folder.
    env.state_path = work_.File(L"state.json");
    const UpdateCheckResult r = CheckForUpdate(settings, true, true, env);
    // Must hold before r.info is used, as it is what the download below is given.
    ASSERT_EQ(r.type, kUpdateAvailable) << r.message;
    EXPECT_EQ(r.info.url, server_.HttpsUrl(prefix_ + "/app.exe"));
    ASSERT_TRUE(Download(r.info)) << message_;
}

// A manifest served over https may not send the download to a weaker source.
TEST_F(HttpsDownloadTest, AnHttpsManifestNamingAPlainHttpPackageIsRefused) {
    JsonValue arg = JsonValue::Parse("{\"version\":\"1.2.41\"}");
    // Publish has no way to name another address, so the release is made directly with its url
    // overridden. JSON text is UTF-8, hence the conversion.
    arg.Set("url", JsonValue(WideToUtf8(server_.HttpUrl(prefix_ + "/app.exe"))));
    server_.Release(prefix_, arg);
    UpdateSettings settings;
    settings.url = server_.HttpsUrl(prefix_ + "/update.json");
    UpdateCheckEnv env;
    env.state_path = work_.File(L"state.json");
    const UpdateCheckResult r = CheckForUpdate(settings, true, true, env);
    EXPECT_EQ(r.type, kUpdateFailed);
    EXPECT_NE(r.message.find(L"包地址不可信"), std::wstring::npos) << r.message;
    // The refusal comes from the check itself. An empty log shows that the package was not fetched
    // before it was refused.
    EXPECT_TRUE(server_.Requests(prefix_ + "/app.exe").empty());
}

TEST_F(HttpsDownloadTest, ABodyPastTheCapIsStopped) {
    UpdateInfo info = Publish("{\"body_bytes\":83886081}");
    // The body is 83886081 bytes, one over the 80 MiB limit. With no size stated, the check before
    // the download has nothing to refuse, so the limit has to act on the bytes as they arrive.
    info.size = 0;
    EXPECT_FALSE(Download(info));
    EXPECT_EQ(message_, L"下载内容超过大小上限，已中止");
    EXPECT_FALSE(FileExists(work_.File(L"work\\pending.exe")));
}

}  // namespace
}  // namespace lmj
