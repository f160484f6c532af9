/*
 * Builds the wording of the update window from the values passed in, and turns the typed interval
 * into a usable number of hours. Nothing here touches the shared update state or the disk, so the
 * functions may be called in any order. The configured source enters a text through
 * DisplayAddress, or as a placeholder when it is empty. The two messages about an unwritable
 * config.json share one hint.
 */
#include "update/update_window_text.h"

#include <climits>

#include "core/text_util.h"
#include "update/update_source.h"

namespace lmj {

const wchar_t kUpdateWindowTitle[] = L"检查更新 / 升级";
const wchar_t kUpdateWindowNotChecked[] = L"（还没检查）";
const wchar_t kUpdateWindowBusyRefusal[] = L"上一次操作还没结束，请稍候。";
const wchar_t kUpdateWindowChecking[] = L"正在检查更新…\n\n（网络检查在后台线程进行，界面不会卡住）";
const wchar_t kUpdateWindowNothingToInstall[] = L"还没有可安装的新版本，请先点「立即检查」。";
const wchar_t kUpdateWindowConfirmCaption[] = L"确认升级";
const wchar_t kUpdateWindowDownloading[] =
    L"正在下载并校验新版…\n\n校验通过后本程序会退出，由升级助手完成替换并自动重启。";
const wchar_t kUpdateWindowInstallReady[] = L"✓ 升级包已就绪，正在退出并替换主程序…";
const wchar_t kUpdateWindowAutoInstallCaption[] = L"全自动升级";
const wchar_t kUpdateWindowAutoInstallQuestion[] =
    L"已勾选「发现新版直接升级」。\n\n新版本出现时会自动下载、退出本程序、替换并重启，"
    L"期间自动回复会短暂停顿。\n\n确定开启吗？";
const wchar_t kUpdateWindowWaitCaption[] = L"请稍候";
const wchar_t kUpdateWindowWaitText[] = L"升级操作正在进行，请等它结束再关闭窗口。";

// There is no failure result, since each input ends up within 1 to 720: "+12h" gives 12, "1000"
// gives 720, and "abc", "-5" and an empty field all give 1.
int ParseIntervalHoursField(const std::wstring& text) {
    const std::wstring t = TrimWhitespace(text);
    size_t i = 0;
    while (i < t.size() && t[i] == L' ') ++i;
    bool negative = false;
    // The index moves past either sign, but only a minus sets the flag. A second sign, as in
    // "+-5", is not a digit, so the value stays 0 and the result is 1.
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) negative = t[i++] == L'-';
    long long value = 0;
    for (; i < t.size() && t[i] >= L'0' && t[i] <= L'9'; ++i) {
        value = value * 10 + (t[i] - L'0');
        // Capping at 2147483648 after each digit keeps the next step, at most 21474836489, well
        // inside a long long, so a field of any length cannot overflow.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    // Both limits are tested while the value is still a long long, because the cap itself does not
    // fit an int; after them the cast loses nothing.
    if (value < 1) return 1;
    if (value > 720) return 720;
    return static_cast<int>(value);
}

std::wstring UpdateWindowIntroText(const std::wstring& version_label) {
    return L"当前版本：" + version_label +
           L"\n\n用法：\n1. 把发布目录（含 update.json + 新版 exe）放到网站或共享盘；\n"
           L"2. 在上方填入 update.json 的完整地址并保存；\n"
           L"3. 点「立即检查」，发现新版后点「下载并安装」；\n"
           L"4. 想完全无人值守，勾选「发现新版直接升级并重启」。\n\n"
           L"安全：每个包都必须带 sha256，校验不过绝不替换本地程序；替换失败会自动从 .bak 回滚。";
}

std::wstring CheckDoneLogText(const UpdateCheckResult& result, const std::wstring& version_label,
                              const std::wstring& temp_root) {
    return result.message + L"\n\n---- 状态 ----\n当前版本：" + version_label + L"\n更新源：" +
           (result.source.empty() ? std::wstring(L"（未配置）") : DisplayAddress(result.source)) + L"\n临时目录：" +
           temp_root + L"\n";
}

std::wstring AvailableStatusText(const UpdateInfo& info) {
    return info.mandatory ? info.version + L" · 重要更新" : info.version;
}

std::wstring InstallConfirmText(const std::wstring& offered, const std::wstring& current) {
    return L"即将升级到 v" + offered + L"（当前 " + current +
           L"）。\n\n流程：下载 → SHA-256 校验 → 退出本程序 → 替换主程序 → 自动重启。\n"
           L"config.json / kb.json / knowledge.md / 日志都不会被覆盖。\n"
           L"若替换后校验失败，会自动回滚到当前版本。\n\n升级期间自动回复会短暂停顿，确定继续吗？";
}

std::wstring InstallNotStartedText(const std::wstring& install_message) {
    return L"升级没有开始，当前版本保持不变。\n\n原因：\n" +
           (install_message.empty() ? std::wstring(L"（未知）") : install_message);
}

std::wstring SettingsSavedLogLine(const std::wstring& url, bool auto_install) {
    return L"自动更新设置已保存：源=" + (url.empty() ? std::wstring(L"（空）") : DisplayAddress(url)) + L"，自动安装=" +
           (auto_install ? L"开" : L"关");
}

std::wstring SettingsSavedText(const std::wstring& version_label, const std::wstring& url) {
    return L"✓ 设置已保存并生效。\n\n当前版本：" + version_label + L"\n更新源：" +
           (url.empty() ? std::wstring(L"（未配置，自动检查会跳过）") : DisplayAddress(url)) +
           L"\n\n提示：更新源可以填 https 网址，也可以填本机/共享盘里 update.json 的完整路径。";
}

std::wstring VersionSkippedText(const std::wstring& version) {
    return L"已跳过 v" + version + L"。\n\n自动检查时不再提示这个版本；手动点「立即检查」依然可以升级。";
}

namespace {

// Ends with the label for a file, so the path must be appended directly after it.
const wchar_t kNotWrittenHint[] = L"\n\n请确认程序目录可以写入、config.json 没有被其他程序占用，然后再试一次。\n文件：";

}  // namespace

std::wstring SettingsNotSavedText(const std::wstring& config_path) {
    return L"✗ 未能写入 config.json：设置没有保存，也没有生效。" + std::wstring(kNotWrittenHint) + config_path;
}

std::wstring VersionNotSkippedText(const std::wstring& version, const std::wstring& config_path) {
    return L"✗ 未能写入 config.json：没有跳过 v" + version + L"，自动检查仍会提示它。" + std::wstring(kNotWrittenHint) +
           config_path;
}

}  // namespace lmj
