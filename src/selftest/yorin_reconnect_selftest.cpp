/*
 * Checks the cloud client's retry behaviour offline, from its pure rules up to whole failing
 * sends. The status and back-off rules are called directly first. One YorinClient is then
 * reconfigured for each later stage: its retry bound, two sends to a closed loopback port, and a
 * send to a refused address. Each Configure call must come before the checks that rely on it. All
 * results collect in one SelfTestReport, whose text goes to the report file and whose counts
 * decide the exit code.
 */
#include "selftest/yorin_reconnect_selftest.h"

#include <windows.h>

#include "core/log.h"
#include "core/text_util.h"
#include "selftest/selftest_report.h"
#include "services/openapi_replies.h"
#include "services/yorin_client.h"

namespace lmj {
namespace {

// Nothing listens on port 1 of the loopback address: every attempt fails to connect.
const wchar_t kClosedLoopbackUrl[] = L"http://127.0.0.1:1";
// Plain http to a public host: refused by the client before any connection.
const wchar_t kUnsafePublicUrl[] = L"http://openapi.yorincloud.com";

// Only the address and the retry count vary; the other arguments are fixed literals, so this test
// reads no config file.
void ConfigureClient(YorinClient& client, const wchar_t* base_url, int retries) {
    client.Configure(base_url, L"selftest", L"dummykey", L"1", L"lmj", 1, L"", retries, L"auto");
}

// One message to the closed port: the client must retry with back-off and report a
// network error, not success and not a configuration error.
void RunReconnectCase(YorinClient& client, SelfTestReport& report, const std::wstring& label) {
    const ULONGLONG start = GetTickCount64();
    ChannelReply reply = client.SendChannelMessage(L"lmj_reconnect_test", L"重连测试", L"自检");
    const double elapsed = static_cast<double>(GetTickCount64() - start) / 1000.0;
    report.text += FormatW(L"  %s 耗时 %.2fs，错误：%s\n", label.c_str(), elapsed, reply.error.c_str());
    // The bound leans on the back-off steps checked below: one 600 ms wait falls short of 1.5 s,
    // while 600 + 1200 = 1800 ms passes it.
    report.CheckIndented(label + L"：确实做了多次重连", elapsed >= 1.5);
    report.CheckIndented(label + L"：归为网络错误", reply.network_error && !reply.fatal);
    report.CheckIndented(label + L"：未误判为成功", !reply.ok && !reply.taken_over);
}

}  // namespace

int RunYorinReconnectSelfTest() { return RunYorinReconnectSelfTest(GetExeDir()); }

int RunYorinReconnectSelfTest(const std::wstring& base_dir) {
    SelfTestReport report;
    report.text = L"耀林云短连接重连自检（--yorin-reconnect-selftest）\n";

    static const struct {
        const wchar_t* name;
        int status;
        bool retryable;
    } kStatusCases[] = {
        {L"408 可重试", 408, true}, {L"425 可重试", 425, true}, {L"429 可重试", 429, true},
        {L"500 可重试", 500, true}, {L"503 可重试", 503, true}, {L"200 不重试", 200, false},
    };
    for (const auto& c : kStatusCases) {
        report.CheckIndented(c.name, IsRetryableStatus(c.status) == c.retryable);
    }
    // Three statuses share one counted case, so a failure here does not tell which of them was
    // judged retryable.
    report.CheckIndented(L"401/403/404 属于配置错误、不重试",
                         !IsRetryableStatus(401) && !IsRetryableStatus(403) && !IsRetryableStatus(404));
    report.CheckIndented(L"退避递增 600/1200/2400/4800",
                         BackoffMs(0) == 600 && BackoffMs(1) == 1200 && BackoffMs(2) == 2400 && BackoffMs(3) == 4800);
    // Doubling alone would give 600 * 2^9 = 307200 ms at attempt 9, so this proves the cap.
    report.CheckIndented(L"退避封顶 6000ms", BackoffMs(9) == 6000);
    report.CheckIndented(L"负 attempt 安全", BackoffMs(-1) == 600);

    YorinClient client;
    ConfigureClient(client, kClosedLoopbackUrl, 3);
    report.CheckIndented(L"Configure(3) 生效", client.retry_times() == 3);
    // An out-of-range count is replaced by 4, not cut to the nearest bound. The Configure call
    // after it puts 3 back before anything is sent.
    ConfigureClient(client, kClosedLoopbackUrl, 99);
    report.CheckIndented(L"重试次数越界回落 4", client.retry_times() == 4);

    ConfigureClient(client, kClosedLoopbackUrl, 3);
    RunReconnectCase(client, report, L"第一次");
    // Uses the same client without a new Configure, so it also shows that a failed send leaves the
    // client able to try again.
    RunReconnectCase(client, report, L"第二次（连接重建后）");

    ConfigureClient(client, kUnsafePublicUrl, 2);
    ChannelReply refused = client.SendChannelMessage(L"lmj_reconnect_test", L"地址错误", L"自检");
    // Both flags matter: fatal marks a settings problem, and network_error would put it among the
    // failures of the two runs above.
    report.CheckIndented(L"不安全的 http 地址归为配置错误（不重试）", refused.fatal && !refused.network_error);

    const wchar_t* verdict = report.AllPassed() ? L"通过" : L"失败";
    report.text += FormatW(L"\n结论：%d/%d %s\n", report.passed, report.total, verdict);
    WriteSelfTestReport(base_dir, L"yorin_reconnect_test.txt", report.text);
    LogInfo(FormatW(L"[yorin-reconnect-selftest] %d/%d %s", report.passed, report.total, verdict));
    return report.ExitCode(kSelfTestFailed);
}

}  // namespace lmj
