#include "selftest/yorin_agent_selftest.h"

#include <gtest/gtest.h>

#include "common/cloud_fake_client.h"
#include "report_files.h"

namespace lmj {
namespace {

using testing_util::Canned;
using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;
using testing_util::JsonList;
using testing_util::LoggedHeader;

std::wstring ConfigIn(const std::wstring& base, const std::string& yorin) {
    const std::wstring path = PathJoin(base, L"config.json");
    WriteFileBytes(path, "{\"yorin\":{" + yorin + "}}");
    return path;
}

// Without credentials the report is fixed: 39 offline cases pass and the missing settings fail.
TEST(YorinAgentSelfTest, OfflineCasesPassAndMissingSettingsFail) {
    const std::wstring base = testing_reports::FreshBaseDir(L"yorin_agent_offline", L"yorin_agent_test.txt");
    testing_reports::LogRedirect log(PathJoin(base, L"logs"));
    EXPECT_EQ(RunYorinAgentSelfTest(base, ConfigIn(base, "\"app_id\":\"\"")), 7);
    const std::string golden = testing_reports::Golden(L"yorin_agent_test.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(testing_reports::ReadRawBytes(PathJoin(PathJoin(base, L"logs"), L"yorin_agent_test.txt")), golden);
    EXPECT_NE(log.Contents().find(WideToUtf8(L"耀林云坐席回传自检结束 39/40，详见 logs\\yorin_agent_test.txt")),
              std::string::npos);
}

TEST(YorinAgentSelfTest, TheLiveExchangeWithTheCloud) {
    CloudFakeClient fake(CloudFakePort());
    ASSERT_TRUE(fake.Ping());
    const std::string app = CloudFakeClient::UniqueName("agentst");
    fake.AddApp(app, "k3y", "any");
    const std::wstring base = testing_reports::FreshBaseDir(L"yorin_agent_live", L"yorin_agent_test.txt");
    testing_reports::LogRedirect log(PathJoin(base, L"logs"));
    const int code =
        RunYorinAgentSelfTest(base, ConfigIn(base, "\"base_url\":\"" + WideToUtf8(fake.BaseUrl()) + "\",\"app_id\":\"" +
                                                       app + "\",\"app_secret\":\"k3y\",\"channel_id\":\"ch1\""));
    const std::string report =
        testing_reports::ReadRawBytes(PathJoin(PathJoin(base, L"logs"), L"yorin_agent_test.txt"));
    EXPECT_EQ(code, 0) << report;
    for (const wchar_t* line :
         {L"就绪=是  缺项=\n", L"推送结果=AI已回复  session_id=sess_", L"拉取结果=成功 (HTTP 200) 条数=2\n",
          L"[OK] 推送返回 session_id  sess_", L"[OK] 会话消息拉取 HTTP 200 且解析成功\n",
          L"[OK] 能读到买家原话（sender=customer）\n", L"[OK] 拉回的消息内容正确\n", L"\n==== 合计 43/43 ====\n"}) {
        EXPECT_NE(report.find(WideToUtf8(line)), std::string::npos) << WideToUtf8(line) << "\n" << report;
    }
    EXPECT_EQ(report.find("[!!]"), std::string::npos);
}

// The exchange runs with the configured sign mode and attempt count, not fixed ones: in v2 the
// secret goes as a header and nothing is signed, and one attempt means a 503 is not retried.
TEST(YorinAgentSelfTest, TheExchangeUsesTheConfiguredCloudSettings) {
    CloudFakeClient fake(CloudFakePort());
    ASSERT_TRUE(fake.Ping());
    const std::string app = CloudFakeClient::UniqueName("agentcfg");
    fake.AddApp(app, "k3y", "any");
    fake.QueueForApp(app, "channel", JsonList({Canned(503)}));
    const std::wstring base = testing_reports::FreshBaseDir(L"yorin_agent_config", L"yorin_agent_test.txt");
    testing_reports::LogRedirect log(PathJoin(base, L"logs"));
    const int code = RunYorinAgentSelfTest(
        base, ConfigIn(base, "\"base_url\":\"" + WideToUtf8(fake.BaseUrl()) + "\",\"app_id\":\"" + app +
                                 "\",\"app_secret\":\"k3y\",\"channel_id\":\"ch1\",\"sign_mode\":\"v2\","
                                 "\"retry_times\":1"));
    EXPECT_EQ(code, 7);
    const std::vector<JsonValue> posts = fake.Requests(app, "", "channel");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.size(), 1u);
    EXPECT_EQ(LoggedHeader(posts[0], "X-App-Secret"), "k3y");
    EXPECT_EQ(LoggedHeader(posts[0], "X-Signature"), "");
}

}  // namespace
}  // namespace lmj
