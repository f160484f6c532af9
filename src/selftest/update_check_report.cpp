/*
 * Writes out the update settings found in a config file, then makes one forced check and adds its
 * outcome. The plain overload uses the application's own config path and a default environment,
 * while the folder-based runner points the config file, the update state and the base folder at
 * one directory. The builder's return value becomes the exit code after the report is written.
 */
#include "selftest/update_check_report.h"

#include "core/config.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "selftest/selftest_report.h"
#include "update/update_source.h"

namespace lmj {
namespace {

// A failed check has no case of its own: it shares the default label with values not listed here.
const wchar_t* TypeLabel(int32_t type) {
    switch (type) {
        case kUpdateDisabled:
            return L"已关闭";
        case kUpdateNoSource:
            return L"未配置更新源";
        case kUpdateUpToDate:
            return L"已是最新";
        case kUpdateAvailable:
            return L"发现新版本";
        case kUpdateGated:
            return L"被间隔限制";
        default:
            return L"失败";
    }
}

const wchar_t* OnOff(bool on) { return on ? L"开" : L"关"; }

}  // namespace

int BuildUpdateCheckReport(std::wstring* report) {
    return BuildUpdateCheckReport(report, Config().PathW(), UpdateCheckEnv());
}

int BuildUpdateCheckReport(std::wstring* report, const std::wstring& config_path, const UpdateCheckEnv& env) {
    const UpdateSettings shown = UpdateSettings::Load(config_path);
    std::wstring& t = *report;
    t = L"当前版本=" + VersionLabel() + L"\n";
    t += L"更新源=" + (shown.url.empty() ? std::wstring(L"（未配置）") : DisplayAddress(shown.url)) + L"\n";
    t += std::wstring(L"自动检查=") + OnOff(shown.enabled) + FormatW(L"，间隔 %d 小时", shown.check_interval_hours) +
         L"\n";
    t += std::wstring(L"自动安装=") + OnOff(shown.auto_install) + L"\n";
    t += L"配置文件=" + config_path + L"\n";
    t += L"---- 强制检查一次 ----\n";

    // The check loads the settings afresh, so the copy shown above serves the display only.
    const UpdateCheckResult r = CheckForUpdate(UpdateSettings::Load(config_path), true, true, env);
    t += std::wstring(L"结果=") + TypeLabel(r.type) + L"\n" + r.message + L"\n";
    if (r.type == kUpdateAvailable) {
        t += L"新版本=" + r.info.version + L"\n";
        t += L"包地址=" + DisplayAddress(r.info.url) + L"\n";
        t += L"SHA256=" + Utf8ToWide(r.info.sha256) + L"\n";
    }
    // Only a failed check gives 1. Disabled, no source, up to date and gated are ordinary answers
    // and give 0, like a found update.
    return r.type == kUpdateFailed ? 1 : 0;
}

int RunUpdateCheck() { return RunUpdateCheck(GetExeDir()); }

int RunUpdateCheck(const std::wstring& base_dir) {
    UpdateCheckEnv env;
    env.state_path = PathJoin(base_dir, L"logs\\update_state.json");
    env.base_dir = base_dir;
    std::wstring report;
    const int code = BuildUpdateCheckReport(&report, PathJoin(base_dir, L"config.json"), env);
    WriteSelfTestReport(base_dir, L"update_check.txt", report);
    LogInfo(L"更新检查结束，详见 logs\\update_check.txt");
    return code;
}

}  // namespace lmj
