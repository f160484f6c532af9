/*
 * Loads the config under the base folder, sets up a separate client with it and sends one
 * connection test. The outcome goes to the report and the log and decides the exit code.
 */
#include "selftest/llm_selftest.h"

#include "core/config.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/url_parts.h"
#include "selftest/selftest_report.h"
#include "services/llm_client.h"

namespace lmj {

int RunLlmSelfTest() { return RunLlmSelfTest(GetExeDir()); }

int RunLlmSelfTest(const std::wstring& base_dir) {
    Config config(PathJoin(base_dir, L"config.json"));
    config.Load();
    LlmClient client;
    // The defaults passed here stand in for settings absent from the config, so the probe can run
    // with an incomplete one.
    client.Configure(config.GetString("api_key", L""), config.GetString("base_url", kDefaultLlmBaseUrl),
                     config.GetString("model", kDefaultLlmModel), config.GetDouble("temperature", 0.4),
                     config.GetInt("max_tokens", 300), L"", 40);

    std::wstring report;
    report += L"接口=" + DisplayEndpoint(config.GetString("base_url", L"")) + L"\n";
    report += L"模型=" + client.model() + L"\n";
    report += std::wstring(L"密钥=") + (client.api_key().empty() ? L"未配置" : L"已配置") + L"\n";
    const LlmResult result = client.TestConnection();
    report +=
        std::wstring(L"结果=") + (result.ok ? L"成功" : L"失败") + FormatW(L" (HTTP %d)", result.http_status) + L"\n";
    // Shows the model's answer on success and the error text on failure.
    report += L"返回=" + (result.ok ? result.text : result.error) + L"\n";

    WriteSelfTestReport(base_dir, L"llm_test.txt", report);
    LogInfo(std::wstring(L"LLM 自检：") + (result.ok ? L"成功" : L"失败") + L" " + result.error);
    return result.ok ? 0 : 6;
}

}  // namespace lmj
