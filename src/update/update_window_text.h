// The texts of the update window and its interval field rule. Pure: the window shows them.
#pragma once

#include <string>

#include "update/update_settings.h"

namespace lmj {

// The interval field: a signed decimal integer after trimming (leading blanks and a sign
// accepted, reading stops at the first non-digit, no digits give 0, beyond 32 bits
// saturates), then kept within 1 to 720 hours.
int ParseIntervalHoursField(const std::wstring& text);

// The log box when the window opens.
std::wstring UpdateWindowIntroText(const std::wstring& version_label);
// The log box after a check: its message and the state block.
std::wstring CheckDoneLogText(const UpdateCheckResult& result, const std::wstring& version_label,
                              const std::wstring& temp_root);
// The status label for an available version ("1.2.41" or "1.2.41 · 重要更新").
std::wstring AvailableStatusText(const UpdateInfo& info);
// The question before an install.
std::wstring InstallConfirmText(const std::wstring& offered, const std::wstring& current);
// The log box after an install that did not start.
std::wstring InstallNotStartedText(const std::wstring& install_message);
// The info line and the log box after a save.
std::wstring SettingsSavedLogLine(const std::wstring& url, bool auto_install);
std::wstring SettingsSavedText(const std::wstring& version_label, const std::wstring& url);
// The log box after a version was skipped.
std::wstring VersionSkippedText(const std::wstring& version);
// The log box when config.json could not be written: nothing was saved or skipped.
std::wstring SettingsNotSavedText(const std::wstring& config_path);
std::wstring VersionNotSkippedText(const std::wstring& version, const std::wstring& config_path);

// Fixed texts of the window.
extern const wchar_t kUpdateWindowTitle[];        // "检查更新 / 升级"
extern const wchar_t kUpdateWindowNotChecked[];   // "（还没检查）"
extern const wchar_t kUpdateWindowBusyRefusal[];  // "上一次操作还没结束，请稍候。"
extern const wchar_t kUpdateWindowChecking[];
extern const wchar_t kUpdateWindowNothingToInstall[];
extern const wchar_t kUpdateWindowConfirmCaption[];  // "确认升级"
extern const wchar_t kUpdateWindowDownloading[];
extern const wchar_t kUpdateWindowInstallReady[];
extern const wchar_t kUpdateWindowAutoInstallCaption[];  // "全自动升级"
extern const wchar_t kUpdateWindowAutoInstallQuestion[];
extern const wchar_t kUpdateWindowWaitCaption[];  // "请稍候"
extern const wchar_t kUpdateWindowWaitText[];

}  // namespace lmj
