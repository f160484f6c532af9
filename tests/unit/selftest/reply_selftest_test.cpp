/*
 * Runs the reply self-test, which puts two fixed questions to an engine, and checks its exit code,
 * its report and the closing log line. OptionsIn writes the configuration and the optional
 * knowledge cache into the test's folder and returns options that point there; Report reads back
 * what the runner wrote. FreshBaseDir has to come first, since the log and the engine files go
 * into the folder it makes. One test lets the knowledge cache and the fake cloud answer a question
 * each, the other leaves both without an answer.
 */
#include "selftest/reply_selftest.h"

#include <gtest/gtest.h>

#include "common/cloud_fake_client.h"
#include "report_files.h"

namespace lmj {
namespace {

using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;
using testing_util::JsonList;
using testing_util::JsonObject;

// An engine configured from its own folder: the cloud at the fake (or wherever the test says)
// and a local knowledge cache with one entry.
EngineOptions OptionsIn(const std::wstring& base, const std::string& yorin_members, bool with_kb) {
    // yorin_members goes between the braces as it stands, so it must be a comma-separated list of
    // JSON members without braces of its own.
    WriteFileBytes(PathJoin(base, L"config.json"),
                   "{\"mode\":\"manual\",\"window_title\":\"无此工作台\",\"yorin\":{" + yorin_members + "}}");
    // FreshBaseDir clears only the log and the report. A cache left by an earlier run would
    // otherwise answer the delivery question in a test that expects no answer.
    _wremove(PathJoin(base, L"local_kb.json").c_str());
    if (with_kb) {
        // The question field holds two phrasings split by a newline; the first is word for word
        // what the self-test asks.
        WriteFileBytes(PathJoin(base, L"local_kb.json"),
                       "{\"synced_at\":1,\"entries\":[{\"id\":7,\"question\":\"什么时候发货\\n几天发货\","
                       "\"answer\":\"亲，付款后48小时内发货哦\",\"category\":\"物流\"}]}");
    }
    EngineOptions o;
    o.config_path = PathJoin(base, L"config.json");
    o.data_dir = base;
    return o;
}

std::string Report(const std::wstring& base) {
    return testing_reports::ReadRawBytes(PathJoin(PathJoin(base, L"logs"), L"reply_test.txt"));
}

TEST(ReplySelfTest, KnowledgeAndCloudBothAnswer) {
    CloudFakeClient fake(CloudFakePort());
    ASSERT_TRUE(fake.Ping());
    const std::string app = CloudFakeClient::UniqueName("replytest");
    fake.AddApp(app, "s3cret", "any");
    // Worded differently from the cached answer, so the report shows which source each reply came
    // from.
    fake.SetChannel(app, JsonObject({{"default_reply", "亲，袖口是纯棉的"}}));
    const std::wstring base = testing_reports::FreshBaseDir(L"reply_ok", L"reply_test.txt");
    testing_reports::LogRedirect log(PathJoin(base, L"logs"));
    const EngineOptions o = OptionsIn(base,
                                      "\"base_url\":\"" + WideToUtf8(fake.BaseUrl()) + "\",\"app_id\":\"" + app +
                                          "\",\"app_secret\":\"s3cret\",\"channel_id\":\"ch-9\",\"sign_mode\":\"v2\"",
                                      true);
    EXPECT_EQ(RunReplySelfTest(base, o), 0);
    // The whole report is compared, not parts of it. The configuration path is the one piece that
    // depends on the machine, so it is taken from the options.
    const std::string expected = WideToUtf8(
        L"配置=" + o.config_path +
        L"\nllm_enabled=关\nyorin=开 cid=ch-9\n---- 用例 ----\n"
        L"\n问：什么时候发货\n\u3000预期：应直接交给耀林云端知识库回答\n\u3000来源：kb\n\u3000回复：亲，付款后48小时内发货哦\n"
        L"\n问：你们这个款式的袖口是什么材质的\n\u3000预期：普通问题，同样走耀林云端\n\u3000来源：yorin\n\u3000回复：亲，袖口是纯棉的\n"
        L"\n说明：来源 yorin=耀林云智能客服（唯一回复通道），human=人工已接管，none=通道未启用/未配置，error=调用失败。\n");
    EXPECT_EQ(Report(base), expected);
    EXPECT_NE(log.Contents().find(WideToUtf8(L"回复链路自检结束，2/2 有结果")), std::string::npos);
    // Both questions reached the cloud, the knowledge one too, under one visitor.
    const std::vector<JsonValue> posts = fake.Requests(app, "", "channel");
    ASSERT_EQ(posts.size(), 2u);
}

// No answer from the chain is no pass: an unreachable cloud, and a cloud that is switched off
// or not configured at all.
TEST(ReplySelfTest, NothingAnsweredIsAFailure) {
    // Two kinds of silence: a cloud that is configured but cannot be reached gives the source
    // "error", while one without an App ID or switched off gives "none". One retry and a timeout
    // of two seconds keep the first row short.
    static const struct {
        const wchar_t* name;
        std::string yorin;
        const wchar_t* source;
    } cases[] = {
        {L"reply_down",
         "\"base_url\":\"http://127.0.0.1:9\",\"app_id\":\"a\",\"app_secret\":\"b\","
         "\"channel_id\":\"c\",\"retry_times\":1,\"timeout_sec\":2",
         L"\u3000来源：error\n"},
        {L"reply_unconfigured", "\"app_id\":\"\"", L"\u3000来源：none\n"},
        {L"reply_off", "\"enabled\":false", L"\u3000来源：none\n"},
    };
    for (const auto& c : cases) {
        const std::wstring base = testing_reports::FreshBaseDir(c.name, L"reply_test.txt");
        testing_reports::LogRedirect log(PathJoin(base, L"logs"));
        // No knowledge cache is written, so nothing local can stand in for the cloud, and all
        // three rows must end with 8.
        EXPECT_EQ(RunReplySelfTest(base, OptionsIn(base, c.yorin, false)), 8) << WideToUtf8(c.name);
        const std::string report = Report(base);
        EXPECT_NE(report.find(WideToUtf8(c.source)), std::string::npos) << report;
        // A missing reply is spelled out as empty in the report instead of leaving the line blank.
        EXPECT_NE(report.find(WideToUtf8(L"\u3000回复：（空）\n")), std::string::npos);
        EXPECT_NE(log.Contents().find(WideToUtf8(L"回复链路自检结束，0/2 有结果")), std::string::npos);
    }
}

}  // namespace
}  // namespace lmj
