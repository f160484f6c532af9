// The real LmjCsAssistant.exe, copied into a folder of its own with a config.json that points
// at the loopback fake: "--llm-selftest" and "--yorin-selftest" (exit codes, reports, closing
// log lines, no secret written anywhere) and "--reply-ui-test" (exit 0, config.json untouched).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/cloud_fake_client.h"
#include "core/config.h"
#include "core/text_util.h"
#include "shell/shell_test_util.h"

namespace lmj {
namespace {

using testing_util::CloudFakeClient;
using testing_util::CloudFakePort;

// A copy of the executable in a fresh folder with that config.json; the folder.
std::wstring InstallCopy(const std::wstring& name, const std::string& config) {
    const std::wstring dir = shell_testing::FreshFolder(name);
    const std::wstring exe = PathJoin(PathJoin(PathJoin(LMJ_BUILD_DIR_W, L"src"), L"shell"), L"LmjCsAssistant.exe");
    // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
    // After a failed copy the test goes on, and RunCopy then reports that the process couldn't be
    // started. FALSE lets the copy overwrite an existing file.
    EXPECT_TRUE(CopyFileW(exe.c_str(), PathJoin(dir, L"LmjCsAssistant.exe").c_str(), FALSE)) << GetLastError();
    WriteFileBytes(PathJoin(dir, L"config.json"), config);
    return dir;
}

// Runs the copy with one switch; its exit code (-1 when it did not end within a minute).
int RunCopy(const std::wstring& dir, const std::wstring& switch_name) {
    // The quotes keep a folder with spaces in one argument. The string is not const because
    // CreateProcessW may write into the command line buffer it is given.
    std::wstring command = L"\"" + PathJoin(dir, L"LmjCsAssistant.exe") + L"\" " + switch_name;
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
        ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        return -1;
    }
    // Stays -1 unless the process ends in time. The 99 passed to TerminateProcess is never read
    // back, so a timeout returns -1 too.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 99);
    }
    // Reached after a normal end and after a timeout alike; the early return above has no handles
    // to close.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

std::string LogFile(const std::wstring& dir, const wchar_t* name) {
    return ReadFileBytes(PathJoin(PathJoin(dir, L"logs"), name));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(AssistantExecutable, LlmAndCloudSelfTestsAgainstTheFakes) {
    CloudFakeClient fake(CloudFakePort());
    // The fake is a separate server that has to be running already. Stopping here gives one clear
    // message instead of a series of failed self-tests.
    ASSERT_TRUE(fake.Ping()) << "no cloud fake on port " << CloudFakePort();
    // Unique names keep this run's key and app apart from whatever else is registered with the
    // same fake.
    const std::string key = CloudFakeClient::UniqueName("sk-exe");
    const std::string app = CloudFakeClient::UniqueName("exe");
    fake.AddLlmKey(key);
    // Registered with a different secret from the one in the config below, so that the cloud calls
    // are answered with 401 while the LLM key is accepted.
    fake.AddApp(app, "kvs_right", "any");
    const std::string llm_url = WideToUtf8(fake.BaseUrl(L"/v1"));
    // The key protected as the program stores it; a wrong cloud secret, in clear.
    const std::string config = "{\"api_key\":\"" + ProtectSecret(key) + "\",\"base_url\":\"" + llm_url +
                               "\",\"yorin\":{\"base_url\":\"" + WideToUtf8(fake.BaseUrl()) + "\",\"app_id\":\"" + app +
                               "\",\"app_secret\":\"kvs_wrong_secret\",\"channel_id\":\"c1\"}}";
    const std::wstring dir = InstallCopy(L"exe_selftests", config);

    EXPECT_EQ(RunCopy(dir, L"--llm-selftest"), 0);
    // The config names no model, so the model line shows the program's default. The whole report
    // is compared, which pins its line order and line ends too.
    EXPECT_EQ(LogFile(dir, L"llm_test.txt"),
              "接口=" + llm_url + "\n模型=deepseek-chat\n密钥=已配置\n结果=成功 (HTTP 200)\n返回=正常\n");

    // The upper-case switch checks that switches are matched regardless of case. A failed cloud
    // test exits with 7, the same code its closing log line gives.
    EXPECT_EQ(RunCopy(dir, L"--YORIN-SELFTEST"), 7);
    const std::string report = LogFile(dir, L"yorin_test.txt");
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(report.rfind("配置文件=", 0), 0u) << report;
    // The list in a range-for needs one element type, hence the explicit std::string around the
    // plain literals. The line breaks inside the parts pin whole lines, so an empty 缺项 has to be
    // really empty.
    for (const std::string& line :
         {"\nApp ID=" + app + "\n",
          std::string("\n渠道 cid=c1\n渠道 token=未填（当前接口不强制）\n开关=开\n"
                      "鉴权模式=auto\n就绪=是\n缺项=\n"),
          std::string("---- 凭证自检 GET /api/openapi/me ----\n结果=失败 (HTTP 401)\n错误=应用凭证无效\n\n"),
          std::string("---- 渠道入站 POST /channels/{cid}/messages ----\n结果=失败 (HTTP 401)\nsession_id=\n"
                      "回复=开放接口鉴权失败（401）：应用凭证无效\n"),
          std::string("\n说明：以上回复由耀林云渠道 c1 的后台机器人产生。")}) {
        EXPECT_TRUE(Has(report, line)) << line << "\n---\n" << report;
    }

    // Both runs used the same folder, so this one log holds the lines of both self-tests.
    const std::string log = LogFile(dir, L"native.log");
    EXPECT_TRUE(Has(log, "LLM 自检：成功 ")) << log;
    EXPECT_TRUE(Has(log, "LLM 自检结束 rc=0，详见 logs\\llm_test.txt"));
    EXPECT_TRUE(Has(log, "耀林云自检：失败 开放接口鉴权失败（401）：应用凭证无效"));
    EXPECT_TRUE(Has(log, "耀林云自检结束 rc=7，详见 logs\\yorin_test.txt"));
    // Covers the accepted key, which the config stores protected, and the rejected secret, which
    // it holds in clear. Neither may appear in the log or in either report.
    for (const std::string& secret : {key, std::string("kvs_wrong_secret")}) {
        EXPECT_FALSE(Has(log, secret));
        EXPECT_FALSE(Has(report, secret));
        EXPECT_FALSE(Has(LogFile(dir, L"llm_test.txt"), secret));
    }
}

TEST(AssistantExecutable, ReplyUiTestLeavesTheConfigurationAlone) {
    // The delay of 12 is there to be found again: the log has to show it as 「12」, which proves the
    // window was filled from this file.
    const std::string config = "{\"reply_delay_sec\":12,\"mode\":\"manual\",\"window_title\":\"无此工作台\"}";
    const std::wstring dir = InstallCopy(L"exe_reply_ui", config);
    EXPECT_EQ(RunCopy(dir, L"--reply-ui-test"), 0);
    // Compared byte for byte, so even writing back the same settings in another layout would fail.
    EXPECT_EQ(ReadFileBytes(PathJoin(dir, L"config.json")), config);
    EXPECT_FALSE(FileExists(PathJoin(dir, L"config.json.tmp")));
    // The size rules out an empty picture or one with little more than its headers.
    EXPECT_GT(LogFile(dir, L"reply_ui_test.bmp").size(), 10000u);
    const std::string log = LogFile(dir, L"native.log");
    // Only the fixed text up to the opening bracket is matched, since the coordinates after it
    // depend on the screen and its scaling.
    EXPECT_TRUE(Has(log, "回复设置窗口 rect=(")) << log;
    EXPECT_TRUE(Has(log, "  输入框：(")) << log;
    EXPECT_TRUE(Has(log, "「12」")) << log;
    EXPECT_TRUE(Has(log, "「其他客服/机器人已回复时不再重复回复」"));
    EXPECT_TRUE(Has(log, "  坐席回复转发勾选框：("));
    EXPECT_TRUE(Has(log, "  关闭：("));
    // The counterpart of the unchanged file: the run must not report a save either.
    EXPECT_FALSE(Has(log, "回复设置已保存"));
}

}  // namespace
}  // namespace lmj
