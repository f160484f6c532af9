// The LLM and cloud connection self-tests against the loopback fake, in a folder that stands in
// for the executable's: the report lines, the exit codes and that no secret is written.
#include <gtest/gtest.h>

#include <string>

#include "common/cloud_fake_client.h"
#include "core/text_util.h"
#include "selftest/llm_selftest.h"
#include "selftest/report_files.h"
#include "selftest/yorin_selftest.h"

namespace lmj {
namespace {

using testing_reports::FreshBaseDir;
using testing_reports::LogRedirect;
using testing_reports::ReadRawBytes;
using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;
using testing_util::JsonObject;

// The code of -1 matches none of the 0, 6 and 7 expected below; RunIn replaces it with the
// runner's own exit code.
struct RunResult {
    int code = -1;
    std::string report;
    std::string log;
};

// The runner receives nothing but the base folder, so config.json has to be in place before the
// call and the report is picked up from the logs folder under it. FreshBaseDir deletes the
// previous report and log, which lets several cases share one folder name without reading each
// other's text.
RunResult RunIn(const std::wstring& name, const std::wstring& report_file, const std::string& config,
                int (*runner)(const std::wstring&)) {
    const std::wstring base = FreshBaseDir(name, report_file);
    WriteFileBytes(PathJoin(base, L"config.json"), config);
    // Has to outlive the runner and the Contents() call below: its destructor points the log away
    // from this folder again.
    LogRedirect log(PathJoin(base, L"logs"));
    RunResult run;
    run.code = runner(base);
    run.report = ReadRawBytes(PathJoin(PathJoin(base, L"logs"), report_file));
    run.log = log.Contents();
    return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ConnectionSelfTests : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes gtest skip the test body, so without the fake each test
    // here stops with one clear message instead of many wrong report lines.
    void SetUp() override { ASSERT_TRUE(fake_.Ping()) << "no cloud fake on port " << CloudFakePort(); }
    CloudFakeClient fake_{CloudFakePort()};
};

TEST_F(ConnectionSelfTests, Llm) {
    const std::string url = WideToUtf8(fake_.BaseUrl(L"/v1"));
    // The rows separate absent settings from empty ones. An absent base_url or model shows its
    // default, while an explicit empty base_url stays empty in the report. A key of three blanks
    // counts as not configured, the same as no key. Only the last row gets as far as an HTTP
    // status, 401; the others report 0.
    const struct {
        const char* label;
        std::string config;
        int code;
        std::string report;
    } cases[] = {
        {"no key", "{}", 6,
         "接口=https://api.deepseek.com\n模型=deepseek-chat\n密钥=未配置\n结果=失败 (HTTP 0)\n"
         "返回=未配置 DeepSeek API Key\n"},
        {"blank key, empty endpoint shown empty", "{\"api_key\":\"   \",\"base_url\":\"\",\"model\":\"m2\"}", 6,
         "接口=\n模型=m2\n密钥=未配置\n结果=失败 (HTTP 0)\n返回=未配置 DeepSeek API Key\n"},
        {"wrong key", "{\"api_key\":\"sk-nobody\",\"base_url\":\"" + url + "\"}", 6,
         "接口=" + url +
             "\n模型=deepseek-chat\n密钥=已配置\n结果=失败 (HTTP 401)\n"
             "返回=API Key 无效（401），请检查密钥\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult run = RunIn(L"llm_selftest", L"llm_test.txt", c.config, RunLlmSelfTest);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.report, c.report);
        // The trailing blank belongs to the match: the closing log line carries more text after
        // the word for failure, which differs by row and is not compared.
        EXPECT_TRUE(Has(run.log, "LLM 自检：失败 ")) << run.log;
        // One search over report and log together covers both places the key could have been
        // written to.
        EXPECT_FALSE(Has(run.report + run.log, "sk-nobody"));
    }
    // Plain http to a public host is refused before any request.
    const RunResult unsafe = RunIn(L"llm_selftest", L"llm_test.txt",
                                   "{\"api_key\":\"sk-x\",\"base_url\":\"http://example.com/v1\"}", RunLlmSelfTest);
    EXPECT_EQ(unsafe.code, 6);
    // Only the start of the reason is matched; HTTP 0 shows that no server answer was involved.
    EXPECT_TRUE(Has(unsafe.report, "结果=失败 (HTTP 0)\n返回=接口地址不安全：")) << unsafe.report;
}

TEST_F(ConnectionSelfTests, CloudEmptyConfiguration) {
    const RunResult run = RunIn(L"yorin_selftest", L"yorin_test.txt", "{}", RunYorinSelfTest);
    EXPECT_EQ(run.code, 7);
    // The heading of the credential section ends the settings block, and a missing heading stops
    // the test before its position is used as a length.
    const size_t settings_end = run.report.find("---- 凭证自检");
    ASSERT_NE(settings_end, std::string::npos) << run.report;
    // Cuts out what lies between the first line, which is not compared, and the heading. With the
    // first newline at 10 and the heading at 50, the copy starts at 11 and takes 39 characters, up
    // to 49.
    const std::string settings = run.report.substr(run.report.find('\n') + 1, settings_end - run.report.find('\n') - 1);
    EXPECT_EQ(settings,
              "接口=https://openapi.yorincloud.com\nApp ID=\n渠道 cid=\n渠道 token=未填（当前接口不强制）\n开关=开\n"
              "鉴权模式=auto\n就绪=否\n缺项=未填写 App ID\n");
    // Both sections are still written without any configuration, and each fails with its own
    // message: this one asks for App ID and App Secret, the channel one below for the App ID
    // alone.
    EXPECT_TRUE(Has(run.report,
                    "---- 凭证自检 GET /api/openapi/me ----\n结果=失败 (HTTP 0)\n"
                    "错误=未配置耀林云 App ID / App Secret\n\n---- 渠道入站"));
    EXPECT_TRUE(Has(run.report, "结果=失败 (HTTP 0)\nsession_id=\n回复=未填写 App ID\n原始响应=\n"));
    EXPECT_TRUE(Has(run.log, "耀林云自检：失败 未填写 App ID"));
}

TEST_F(ConnectionSelfTests, CloudAgainstTheFake) {
    const std::string app = CloudFakeClient::UniqueName("selftest");
    const std::string held = CloudFakeClient::UniqueName("selfheld");
    fake_.AddApp(app, "kvs_secret_1", "v3", "tok_1");
    fake_.AddApp(held, "kvs_secret_2", "any");
    // The empty default reply is what drives the second run: the self-test reads an empty answer
    // as a session taken over by a person.
    fake_.SetChannel(held, JsonObject({{"default_reply", JsonValue("")}}));
    // extra is pasted directly behind channel_id inside the yorin object, so it must be empty or
    // begin with a comma, as in the first call below.
    auto config = [&](const std::string& id, const std::string& secret, const std::string& extra) {
        return "{\"yorin\":{\"base_url\":\"" + WideToUtf8(fake_.BaseUrl()) + "\",\"app_id\":\"" + id +
               "\",\"app_secret\":\"" + secret + "\",\"channel_id\":\"c7\"" + extra + "}}";
    };

    // The channel is switched off in this configuration and the run still ends with 0: the switch
    // is shown in the report but does not hold the self-test back.
    const RunResult ok =
        RunIn(L"yorin_selftest", L"yorin_test.txt",
              config(app, "kvs_secret_1", ",\"channel_token\":\"tok_1\",\"enabled\":false"), RunYorinSelfTest);
    EXPECT_EQ(ok.code, 0);
    // The parts break off where the text depends on the run: after "App ID=", after "sess_", after
    // the daily quota label and at the opening brace of the raw answer.
    for (
        const char* part : {
            "\nApp ID=",
            "\n渠道 cid=c7\n渠道 token=已填\n开关=关\n鉴权模式=auto\n就绪=是\n缺项=\n",
            "---- 凭证自检 GET /api/openapi/me ----\n结果=成功 (HTTP 200)\n应用=鹿鸣集测试应用 / ",
            "\n沙箱=是  启用=是\n当前鉴权=v3 HMAC 签名\nQPS 上限=10  日配额=",
            "\n\n---- 渠道入站 POST /channels/{cid}/messages ----\n结果=成功 (HTTP 200)\nsession_id=sess_",
            "\n回复=亲，默认发中通快递，一般48小时内发货。\n原始响应={",
            "\n\n说明：以上回复由耀林云渠道 c7 的后台机器人产生。若内容与本店业务不符，请到耀林云后台该渠道下配置知识库/话术。\n",
        }) {
        EXPECT_TRUE(Has(ok.report, part)) << part << "\n---\n" << ok.report;
    }
    EXPECT_TRUE(Has(ok.log, "耀林云自检：成功 "));
    // The report may say that a token is filled in, but neither the app secret nor the token
    // itself may appear in the report or the log.
    for (const char* secret : {"kvs_secret_1", "tok_1"}) {
        EXPECT_FALSE(Has(ok.report, secret));
        EXPECT_FALSE(Has(ok.log, secret));
    }

    // A session a human agent holds: the channel test did not get a reply.
    const RunResult taken =
        RunIn(L"yorin_selftest", L"yorin_test.txt", config(held, "kvs_secret_2", ""), RunYorinSelfTest);
    // An empty reply is a failure of the whole run, with the same code 7 as a missing
    // configuration.
    EXPECT_EQ(taken.code, 7);
    EXPECT_TRUE(Has(taken.report, "回复=耀林云返回空回复（该会话已被人工接管，坐席回复会自动回传）\n")) << taken.report;
}

}  // namespace
}  // namespace lmj
