/*
 * Exercises the fetch functions against local files first and then against a loopback update
 * server. A fetch pushes its body chunk by chunk into a sink and reports through a FetchResult,
 * and the tests check both sides: what the sink received and which status, total and error were
 * recorded. The server tests share a fixture that checks the server is up and picks a path prefix,
 * after which each test publishes the files it needs and fetches them by URL. Error texts are
 * compared literally, so rewording one in the fetch code means changing it here too.
 */
#include "update/update_fetch.h"

#include <gtest/gtest.h>

#include <string>

#include "common/update_server_client.h"
#include "core/core_test_util.h"
#include "core/text_util.h"
#include "update_test_util.h"

namespace lmj {
namespace {

using testing_util::TempDir;
using testing_util::UpdateServerClient;

// ---- local sources ---------------------------------------------------------------------

TEST(ReadLocal, AtTheCapPassesOneByteMoreFailsAfterCountingTheChunk) {
    TempDir dir;
    const std::wstring path = dir.File(L"body.bin");
    // 70000 bytes is more than one 65536-byte chunk, so the read takes two: 65536 and then 4464.
    WriteFileBytes(path, std::string(70000, 'x'));

    std::string out;
    FetchResult exact;
    EXPECT_TRUE(FetchSource(path, 5, 70000, StringSink(&out), &exact));
    // A local file that was read successfully reports 200, as an HTTP answer would.
    EXPECT_EQ(exact.status, 200u);
    EXPECT_EQ(exact.total, 70000);
    EXPECT_EQ(out.size(), 70000u);

    out.clear();
    FetchResult over;
    EXPECT_FALSE(FetchSource(path, 5, 69999, StringSink(&out), &over));
    EXPECT_EQ(over.error, L"文件超过大小上限，已中止");
    EXPECT_EQ(over.total, 70000);   // the second chunk crossed the cap and was counted
    EXPECT_EQ(out.size(), 65536u);  // but never reached the sink

    // A cap of 0 means no limit, not a limit of zero bytes.
    FetchResult uncapped;
    out.clear();
    EXPECT_TRUE(FetchSource(path, 5, 0, StringSink(&out), &uncapped));
    EXPECT_EQ(uncapped.total, 70000);
}

TEST(ReadLocal, MissingFileAndFileUrl) {
    TempDir dir;
    FetchResult missing;
    std::string out;
    EXPECT_FALSE(FetchSource(dir.File(L"nope.json"), 5, 0, StringSink(&out), &missing));
    // Position 0 pins only the start of the message; the system's reason after the colon may vary.
    EXPECT_EQ(missing.error.find(L"打不开本地文件 " + dir.File(L"nope.json") + L"："), 0u) << missing.error;

    WriteFileBytes(dir.File(L"u.json"), "{}");
    std::wstring error;
    EXPECT_TRUE(FetchToString(L"file:///" + dir.File(L"u.json"), 5, 100, &out, &error)) << error;
    EXPECT_EQ(out, "{}");
}

TEST(FetchToFile, ARefusingSinkOrAFailureLeavesNoFile) {
    TempDir dir;
    WriteFileBytes(dir.File(L"src.bin"), std::string(1000, 'y'));
    const std::wstring target = dir.File(L"out.bin");
    // Starts at -1 so that a call that never sets the count cannot pass for one that did.
    int64_t bytes = -1;
    std::wstring error;
    ASSERT_TRUE(FetchToFile(dir.File(L"src.bin"), 5, 0, target, &bytes, &error));
    EXPECT_EQ(bytes, 1000);
    EXPECT_EQ(ReadFileBytes(target), std::string(1000, 'y'));

    // The target still holds the 1000 bytes from the call above. Failing at 999 must leave no file
    // at all, neither a partial one nor the earlier download.
    EXPECT_FALSE(FetchToFile(dir.File(L"src.bin"), 5, 999, target, &bytes, &error));
    EXPECT_EQ(error, L"文件超过大小上限，已中止");
    EXPECT_FALSE(FileExists(target));

    EXPECT_FALSE(FetchToFile(dir.File(L"src.bin"), 5, 0, dir.File(L"no\\such\\folder.bin"), &bytes, &error));
    EXPECT_EQ(error.find(L"无法创建临时文件 "), 0u) << error;
}

TEST(FetchToString, SinkRefusalGivesTheFallbackText) {
    TempDir dir;
    WriteFileBytes(dir.File(L"src.bin"), "abc");
    FetchResult result;
    // The sink's refusal makes the fetch fail but sets no error text, so callers must go by the
    // return value and not by an empty error. The 3 bytes are in the total because a chunk is
    // counted before it is handed over.
    EXPECT_FALSE(FetchSource(
        dir.File(L"src.bin"), 5, 0, [](const char*, uint32_t) { return false; }, &result));
    EXPECT_EQ(result.error, L"");
    EXPECT_EQ(result.total, 3);
}

TEST(SystemErrorMessage, KnownAndUnknownCodes) {
    // The wording depends on the system language, so the test only requires some text other than
    // the numeric fallback.
    EXPECT_FALSE(SystemErrorMessage(2).empty());
    EXPECT_NE(SystemErrorMessage(2), L"err=2");
    // A code without a system message is shown in decimal: 0x2000FFFF is 536870912 + 65535 =
    // 536936447.
    EXPECT_EQ(SystemErrorMessage(0x2000FFFF), L"err=536936447");
}

// ---- remote sources through the loopback update server ------------------------------------

class HttpFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so a server that is down gives this one
        // message instead of a string of fetch errors.
        ASSERT_TRUE(server_.Ping()) << "update server not running on port " << LMJ_UPDATE_PORT;
        prefix_ = UpdateServerClient::UniquePrefix("fetch");
    }
    bool Get(const std::wstring& url, int timeout, int64_t cap, std::string* out, FetchResult* r) {
        // Cleared because StringSink gets the same string each time; a test that fetches twice can
        // then judge the second body alone.
        out->clear();
        return FetchSource(url, timeout, cap, StringSink(out), r);
    }
    UpdateServerClient server_{LMJ_UPDATE_PORT, LMJ_UPDATE_TLS_PORT};
    std::string prefix_;
};

TEST_F(HttpFetchTest, StatusesAndBodies) {
    ASSERT_TRUE(server_.PutFile(prefix_ + "/ok", "hello"));
    ASSERT_TRUE(server_.PutFile(prefix_ + "/created", "made", 201));
    ASSERT_TRUE(server_.PutFile(prefix_ + "/empty", "", 204));
    ASSERT_TRUE(server_.PutFile(prefix_ + "/gone", "x", 410));
    // For 410 the server holds the body "x", yet the expected body is empty: an error answer's
    // content must not reach the sink. "/missing" is never published, which yields the 404.
    const struct {
        const char* path;
        bool ok;
        uint32_t status;
        const char* body;
        const wchar_t* error;
    } cases[] = {
        {"/ok", true, 200, "hello", L""},
        {"/created", true, 201, "made", L""},
        {"/empty", true, 204, "", L""},
        {"/gone", false, 410, "", L"服务器返回 HTTP 410"},
        {"/missing", false, 404, "", L"服务器返回 HTTP 404"},
    };
    for (const auto& c : cases) {
        std::string out;
        FetchResult r;
        EXPECT_EQ(Get(server_.HttpUrl(prefix_ + c.path), 5, 0, &out, &r), c.ok) << c.path << " " << r.error;
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(out, c.body) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
    }
}

TEST_F(HttpFetchTest, AConnectionClosedBeforeTheAnnouncedLengthIsAFailure) {
    ASSERT_TRUE(server_.PutFile(prefix_ + "/short", std::string(200000, 'z'), 200, 0, true));
    std::string out;
    FetchResult r;
    EXPECT_FALSE(Get(server_.HttpUrl(prefix_ + "/short"), 5, 0, &out, &r));
    EXPECT_LT(r.total, 200000);
    EXPECT_FALSE(r.error.empty());
    // The cut can show up as a body that ends short or as a read that fails, so either message is
    // accepted.
    EXPECT_TRUE(r.error.find(L"下载不完整") == 0 || r.error.find(L"下载中断") == 0) << r.error;
}

TEST_F(HttpFetchTest, BodyPastTheCapStopsAfterTheChunkThatCrossedIt) {
    ASSERT_TRUE(server_.PutFile(prefix_ + "/big", std::string(100000, 'b')));
    std::string out;
    FetchResult exact;
    EXPECT_TRUE(Get(server_.HttpUrl(prefix_ + "/big"), 5, 100000, &out, &exact)) << exact.error;
    FetchResult over;
    EXPECT_FALSE(Get(server_.HttpUrl(prefix_ + "/big"), 5, 99999, &out, &over));
    EXPECT_EQ(over.error, L"下载内容超过大小上限，已中止");
    // Network chunks have no fixed size, so only bounds are checked: the crossing chunk is in the
    // total but not in the output.
    EXPECT_GT(over.total, 99999);
    EXPECT_LE(out.size(), 99999u);
}

TEST_F(HttpFetchTest, ASlowAnswerTimesOut) {
    // The delay of 8000 must outlast the clamped 5 s, not the 1 s asked for; with 3000 the answer
    // would arrive in time.
    ASSERT_TRUE(server_.PutFile(prefix_ + "/slow", "late", 200, 8000));
    std::string out;
    FetchResult r;
    EXPECT_FALSE(Get(server_.HttpUrl(prefix_ + "/slow"), 1, 0, &out, &r));  // clamped up to 5 s
    EXPECT_EQ(r.error.find(L"请求失败："), 0u) << r.error;
}

TEST_F(HttpFetchTest, UnsplittableAddress) {
    std::string out;
    FetchResult r;
    EXPECT_FALSE(Get(L"https://", 5, 0, &out, &r));
    EXPECT_EQ(r.error, L"更新地址格式不对：https://…（无法识别主机名或端口）");
    // A password holding '/': the address does not split, so nothing of it is shown.
    EXPECT_FALSE(Get(L"https://user:se/cret@127.0.0.1/u.json", 5, 0, &out, &r));
    EXPECT_EQ(r.error, L"更新地址格式不对：https://…（无法识别主机名或端口）");
}

// WinHTTP's certificate checks stay on: the test CA is trusted in this Wine prefix only.
TEST_F(HttpFetchTest, HttpsWithTheTrustedTestCa) {
    ASSERT_TRUE(testing_util::TrustTestCa(PathJoin(LMJ_UPDATE_CERTS_W, L"ca.der")));
    ASSERT_TRUE(server_.PutFile(prefix_ + "/secure", "over tls"));
    std::string out;
    FetchResult r;
    EXPECT_TRUE(Get(server_.HttpsUrl(prefix_ + "/secure"), 5, 0, &out, &r)) << r.error;
    EXPECT_EQ(out, "over tls");
    // The server's own log shows that the request arrived over TLS; the unique prefix keeps other
    // requests out of the count.
    const auto log = server_.Requests(prefix_ + "/secure");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].Get("tls").AsBool());
}

TEST_F(HttpFetchTest, HttpsWithAnUntrustedCertificateIsRefused) {
    ASSERT_TRUE(server_.PutFile(prefix_ + "/untrusted", "should not arrive"));
    std::string out;
    FetchResult r;
    const std::wstring url =
        L"https://127.0.0.1:" + std::to_wstring(LMJ_UPDATE_UNTRUSTED_PORT) + Utf8ToWide(prefix_ + "/untrusted");
    EXPECT_FALSE(Get(url, 5, 0, &out, &r));
    EXPECT_EQ(r.error.find(L"请求失败："), 0u) << r.error;
    EXPECT_EQ(out, "");
    // No logged request means the connection was dropped during the certificate check, before the
    // path was sent.
    EXPECT_TRUE(server_.Requests(prefix_ + "/untrusted").empty());
}

}  // namespace
}  // namespace lmj
