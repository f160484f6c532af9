/*
 * Maps the end of a check, an install or an updater run to flags and ready-made texts, with no
 * state and no window calls. The install decision tells the window whether to exit or to show a
 * warning box. After a restart, the note and the log line branch on the same ok field of the
 * record, so they agree on whether the update succeeded.
 */
#include "update/update_notice.h"

namespace lmj {

// Results that are neither failed nor available, and a version the user skipped, keep the default
// kNothing with empty texts.
AutoCheckNotice DecideAutoCheckNotice(const UpdateCheckResult& result, bool has_engine, bool auto_install,
                                      bool auto_download) {
    AutoCheckNotice notice;
    if (result.type == kUpdateFailed) {
        notice.kind = AutoCheckNotice::kLogFailure;
        notice.log_text = L"自动检查更新失败：" + result.message;
    } else if (result.type == kUpdateAvailable && !result.skipped) {
        notice.kind = AutoCheckNotice::kOffer;
        notice.log_text = L"自动检查更新：" + result.message;
        notice.balloon_title = L"发现新版本 " + result.info.version;
        notice.balloon_text = L"点托盘菜单「检查更新 / 升级…」即可升级，配置会保留。";
        // If one of the three is false the balloon is still shown, and the user starts the
        // install.
        notice.start_install = has_engine && auto_install && auto_download;
    }
    return notice;
}

InstallPreparedNotice DecideInstallPreparedNotice(bool ok, const std::wstring& install_message,
                                                  const std::wstring& install_version) {
    InstallPreparedNotice notice;
    if (ok) {
        notice.exit_program = true;
        notice.log_text = L"升级包已就绪，主程序退出，由升级助手完成替换并重启 " + install_version;
        return notice;
    }
    notice.log_text = L"升级准备失败：" + install_message;
    // An empty reason shows as unknown, so the box never ends in a bare heading.
    notice.box_text = L"升级没有开始，当前版本保持不变，自动回复不受影响。\n\n原因：\n" +
                      (install_message.empty() ? std::wstring(L"（未知）") : install_message);
    notice.box_caption = L"升级中止";
    return notice;
}

std::wstring UpgradeDoneNote(const std::wstring& version, const std::wstring& from_version) {
    std::wstring note = L"✓ 已升级到 v" + version;
    if (!from_version.empty()) note += L"（原 v" + from_version + L"）";
    return note + L"；配置已保留。";
}

// Builds the headline, adds the error if there is one, then picks one of three endings. The
// rollback test comes first because the other two endings promise that the current version is
// intact.
std::wstring UpgradeFailedNote(const UpdateOutcome& outcome) {
    std::wstring note = L"✗ 升级到 v" + outcome.version + L" 没有完成";
    if (!outcome.error.empty()) note += L"：" + outcome.error;
    // After a failed rollback the program file is of unknown content: say so, never "unchanged".
    if (outcome.rollback == L"failed") return note + L"；程序文件可能不完整，请重新运行安装包。";
    // Without a recorded old version the note cannot name it and says only that it is unchanged.
    if (outcome.from_version.empty()) return note + L"；当前版本保持不变，配置已保留。";
    return note + L"；当前仍是 v" + outcome.from_version + L"，配置已保留。";
}

std::wstring UpdateOutcomeNote(const UpdateOutcome& outcome) {
    if (outcome.ok) return UpgradeDoneNote(outcome.version, outcome.from_version);
    return UpgradeFailedNote(outcome);
}

UpdateOutcomeLog UpdateOutcomeLogLine(const UpdateOutcome& outcome) {
    if (outcome.ok) return {false, L"检测到刚完成升级：" + outcome.from_version + L" -> " + outcome.version};
    return {true, L"检测到升级没有完成：" + outcome.from_version + L" -> " + outcome.version + L"：" + outcome.error};
}

}  // namespace lmj
