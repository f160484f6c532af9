/*
 * Runs a live check of the configured cloud account and writes what it finds as one text report.
 * The settings are loaded from config.json into a client made for this run, and the report then
 * grows block by block: settings, credential check, channel message. A failed credential check
 * does not stop the run; the channel message is still sent, and its result alone sets the exit
 * code.
 */
#include "selftest/yorin_selftest.h"

#include "core/config.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/url_parts.h"
#include "selftest/selftest_report.h"
#include "services/yorin_client.h"

namespace lmj {

namespace {

const wchar_t* YesNo(bool value) { return value ? L"是" : L"否"; }

// Most values are read from the config as written, but readiness and the missing fields come from
// the client, so ConfigureFrom must have run before this.
std::wstring SettingsBlock(const Config& config, const YorinClient& client) {
    std::wstring text;
    text += L"配置文件=" + config.PathW() + L"\n";
    text += L"接口=" + DisplayEndpoint(config.GetString("yorin.base_url", L"")) + L"\n";
    text += L"App ID=" + config.GetString("yorin.app_id", L"") + L"\n";
    text += L"渠道 cid=" + config.GetString("yorin.channel_id", L"") + L"\n";
    // Only whether the token is filled in is written, which keeps its value out of the report
    // file.
    text += std::wstring(L"渠道 token=") +
            (config.GetString("yorin.channel_token", L"").empty() ? L"未填（当前接口不强制）" : L"已填") + L"\n";
    text += std::wstring(L"开关=") + (config.GetBool("yorin.enabled", true) ? L"开" : L"关") + L"\n";
    text += L"鉴权模式=" + config.GetString("yorin.sign_mode", L"auto") + L"\n";
    text += std::wstring(L"就绪=") + YesNo(client.IsConfigured()) + L"\n";
    text += L"缺项=" + client.MissingFieldText() + L"\n";
    return text;
}

std::wstring Outcome(bool ok, int http_status) {
    return std::wstring(L"结果=") + (ok ? L"成功" : L"失败") + FormatW(L" (HTTP %d)", http_status) + L"\n";
}

// On failure the block ends after the error text, and the application and quota fields are left
// out.
std::wstring CredentialBlock(YorinClient& client) {
    std::wstring text = L"---- 凭证自检 GET /api/openapi/me ----\n";
    const QuotaInfo me = client.FetchMe(10);
    text += Outcome(me.ok, me.http_status);
    if (!me.ok) return text + L"错误=" + me.error + L"\n";
    text += L"应用=" + me.name + L" / " + me.app_id + L"\n";
    text += std::wstring(L"沙箱=") + YesNo(me.sandbox) + L"  启用=" + YesNo(me.active) + L"\n";
    // Read after FetchMe, so it shows the mode the client holds once that request is over, not the
    // configured mode printed in the settings block.
    text += std::wstring(L"当前鉴权=") + AuthModeLabel(client.signing() ? AuthMode::V3 : AuthMode::V2) + L"\n";
    text += FormatW(L"QPS 上限=%d  日配额=%d/%d（%s）\n", me.qps_limit, me.day_used, me.day_limit, me.day_date.c_str());
    return text;
}

}  // namespace

int RunYorinSelfTest() { return RunYorinSelfTest(GetExeDir()); }

int RunYorinSelfTest(const std::wstring& base_dir) {
    Config config(PathJoin(base_dir, L"config.json"));
    config.Load();
    YorinClient client;
    client.ConfigureFrom(config);

    std::wstring report = SettingsBlock(config, client);
    report += CredentialBlock(client);
    report += L"\n---- 渠道入站 POST /channels/{cid}/messages ----\n";
    const ChannelReply reply = client.TestConnection();
    report += Outcome(reply.ok, reply.http_status);
    report += L"session_id=" + reply.session_id + L"\n";
    // One line serves both outcomes: the bot's answer on success, the error text otherwise. The
    // raw response follows in either case.
    report += L"回复=" + (reply.ok ? reply.reply : reply.error) + L"\n";
    report += L"原始响应=" + reply.raw + L"\n";
    report += L"\n说明：以上回复由耀林云渠道 " + config.GetString("yorin.channel_id", L"") +
              L" 的后台机器人产生。若内容与本店业务不符，请到耀林云后台该渠道下配置知识库/话术。\n";

    WriteSelfTestReport(base_dir, L"yorin_test.txt", report);
    LogInfo(std::wstring(L"耀林云自检：") + (reply.ok ? L"成功" : L"失败") + L" " + reply.error);
    // me.ok plays no part here: a run whose credential check failed still returns 0 when the
    // channel message succeeded.
    return reply.ok ? 0 : 7;
}

}  // namespace lmj
