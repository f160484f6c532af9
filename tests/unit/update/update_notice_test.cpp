/*
 * Checks what the user is told, and what the program does next, after an update check, a prepared
 * install or a finished upgrade. The functions under test take plain values and return a string or
 * a small struct, so no window, thread or file is needed. Decisions and wording are checked
 * together, and most texts are compared in full, so a change of wording has to be made here too.
 * Addresses are shown without login and query.
 */
#include "update/update_notice.h"

#include <gtest/gtest.h>

#include "update/update_window_text.h"

namespace lmj {
namespace {

// Message and version are filled in for every type. An empty log text in a silent case therefore
// shows that the decision dropped the message, not that there was none.
UpdateCheckResult Result(int32_t type, bool skipped = false) {
    UpdateCheckResult r;
    r.type = type;
    r.skipped = skipped;
    r.message = L"消息";
    r.info.version = L"1.2.41";
    return r;
}

// An install starts by itself only if the update is available and not skipped, and engine,
// auto_install and auto_download are all true. Taking away one of the three switches still leaves
// the offer. A skipped version stays silent even with all three on.
TEST(DecideAutoCheckNotice, Table) {
    const struct {
        const char* name;
        int32_t type;
        bool skipped;
        bool engine, auto_install, auto_download;
        AutoCheckNotice::Kind kind;
        bool install;
    } cases[] = {
        {"failed", kUpdateFailed, false, true, true, true, AutoCheckNotice::kLogFailure, false},
        {"available", kUpdateAvailable, false, true, false, true, AutoCheckNotice::kOffer, false},
        {"available, auto install", kUpdateAvailable, false, true, true, true, AutoCheckNotice::kOffer, true},
        {"auto install without download", kUpdateAvailable, false, true, true, false, AutoCheckNotice::kOffer, false},
        {"auto install without engine", kUpdateAvailable, false, false, true, true, AutoCheckNotice::kOffer, false},
        {"skipped", kUpdateAvailable, true, true, true, true, AutoCheckNotice::kNothing, false},
        {"off", kUpdateDisabled, false, true, true, true, AutoCheckNotice::kNothing, false},
        {"no source", kUpdateNoSource, false, true, true, true, AutoCheckNotice::kNothing, false},
        {"up to date", kUpdateUpToDate, false, true, true, true, AutoCheckNotice::kNothing, false},
        {"gated", kUpdateGated, false, true, true, true, AutoCheckNotice::kNothing, false},
    };
    for (const auto& c : cases) {
        const AutoCheckNotice n =
            DecideAutoCheckNotice(Result(c.type, c.skipped), c.engine, c.auto_install, c.auto_download);
        EXPECT_EQ(n.kind, c.kind) << c.name;
        EXPECT_EQ(n.start_install, c.install) << c.name;
        // A silent outcome must not write to the log either.
        if (c.kind == AutoCheckNotice::kNothing) {
            EXPECT_EQ(n.log_text, L"") << c.name;
        }
    }
    const AutoCheckNotice failed = DecideAutoCheckNotice(Result(kUpdateFailed), true, false, true);
    EXPECT_EQ(failed.log_text, L"自动检查更新失败：消息");
    const AutoCheckNotice offer = DecideAutoCheckNotice(Result(kUpdateAvailable), true, false, true);
    EXPECT_EQ(offer.log_text, L"自动检查更新：消息");
    EXPECT_EQ(offer.balloon_title, L"发现新版本 1.2.41");
    EXPECT_EQ(offer.balloon_text, L"点托盘菜单「检查更新 / 升级…」即可升级，配置会保留。");
}

// Success leads to the exit of the program and leaves the box empty. Failure keeps the program
// running and explains itself in a box.
TEST(DecideInstallPreparedNotice, OkExitsNotOkExplains) {
    const InstallPreparedNotice ok = DecideInstallPreparedNotice(true, L"", L"1.2.41");
    EXPECT_TRUE(ok.exit_program);
    EXPECT_EQ(ok.log_text, L"升级包已就绪，主程序退出，由升级助手完成替换并重启 1.2.41");
    EXPECT_EQ(ok.box_text, L"");

    const InstallPreparedNotice empty = DecideInstallPreparedNotice(false, L"", L"1.2.41");
    EXPECT_FALSE(empty.exit_program);
    EXPECT_EQ(empty.log_text, L"升级准备失败：");
    // An empty reason is replaced by a placeholder in the box, while the log line simply ends
    // after its colon.
    EXPECT_EQ(empty.box_text, L"升级没有开始，当前版本保持不变，自动回复不受影响。\n\n原因：\n（未知）");
    EXPECT_EQ(empty.box_caption, L"升级中止");
    EXPECT_EQ(DecideInstallPreparedNotice(false, L"网络断了", L"").box_text,
              L"升级没有开始，当前版本保持不变，自动回复不受影响。\n\n原因：\n网络断了");
}

TEST(UpgradeNotes, DoneAndFailed) {
    EXPECT_EQ(UpgradeDoneNote(L"1.2.40", L"1.2.39"), L"✓ 已升级到 v1.2.40（原 v1.2.39）；配置已保留。");
    // Without an old version the bracketed part is left out, not shown empty.
    EXPECT_EQ(UpgradeDoneNote(L"1.2.40", L""), L"✓ 已升级到 v1.2.40；配置已保留。");

    // The ok member is left at its default, which the note reads as a failure.
    UpdateOutcome failed;
    failed.version = L"1.2.41";
    failed.from_version = L"1.2.40";
    failed.error = L"替换后校验不通过，已回滚到旧版本";
    failed.rollback = L"restored";
    EXPECT_EQ(UpdateOutcomeNote(failed),
              L"✗ 升级到 v1.2.41 没有完成：替换后校验不通过，已回滚到旧版本；当前仍是 v1.2.40，配置已保留。");
    // The rollback value picks the ending: after "restored" the note says the old version is still
    // in place, after "failed" it warns that the program files may be incomplete.
    failed.rollback = L"failed";
    failed.error = L"替换主程序失败：磁盘已满；回滚失败：拒绝访问";
    EXPECT_EQ(UpgradeFailedNote(failed),
              L"✗ 升级到 v1.2.41 没有完成：替换主程序失败：磁盘已满；回滚失败：拒绝访问；"
              L"程序文件可能不完整，请重新运行安装包。");
    UpdateOutcome done;
    done.ok = true;
    done.version = L"1.2.41";
    EXPECT_EQ(UpdateOutcomeNote(done), L"✓ 已升级到 v1.2.41；配置已保留。");

    done.from_version = L"1.2.40";
    const UpdateOutcomeLog info = UpdateOutcomeLogLine(done);
    EXPECT_FALSE(info.warning);
    EXPECT_EQ(info.text, L"检测到刚完成升级：1.2.40 -> 1.2.41");
    // By now failed holds the second error text. The log line repeats it but leaves out the advice
    // to run the installer.
    const UpdateOutcomeLog warn = UpdateOutcomeLogLine(failed);
    EXPECT_TRUE(warn.warning);
    EXPECT_EQ(warn.text, L"检测到升级没有完成：1.2.40 -> 1.2.41：替换主程序失败：磁盘已满；回滚失败：拒绝访问");
}

// Reading works like a lenient number parser: leading spaces and a sign are accepted, and it stops
// at the first other character, so "12abc" gives 12. The result is then held between 1 and 720.
// Text without digits counts as the lower limit, and numbers too long for an int end at a limit
// instead of wrapping around.
TEST(ParseIntervalHoursField, Table) {
    // The last row starts with an ideographic space. Its literal is split because the digits of 24
    // would otherwise be taken as part of the hex escape.
    const struct {
        const wchar_t* text;
        int hours;
    } cases[] = {
        {L"6", 6},
        {L"0", 1},
        {L"-5", 1},
        {L"", 1},
        {L"99999", 720},
        {L" 12 ", 12},
        {L"+8", 8},
        {L"12abc", 12},
        {L"abc", 1},
        {L"720", 720},
        {L"721", 720},
        {L"99999999999999", 720},
        {L"-99999999999999", 1},
        {L"\x3000"
         L"24",
         24},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIntervalHoursField(c.text), c.hours) << c.text;
}

TEST(UpdateWindowTexts, BuiltFromTheirParts) {
    UpdateCheckResult r = Result(kUpdateUpToDate);
    r.source = L"";
    EXPECT_EQ(
        CheckDoneLogText(r, L"v1.2.40 (build 51)", L"C:\\T\\LmjCsDeskUpdate"),
        L"消息\n\n---- 状态 ----\n当前版本：v1.2.40 (build 51)\n更新源：（未配置）\n临时目录：C:\\T\\LmjCsDeskUpdate\n");
    r.source = L"https://h/u.json";
    EXPECT_NE(CheckDoneLogText(r, L"v", L"t").find(L"\n更新源：https://h/u.json\n"), std::wstring::npos);
    // The login before the @ and everything from the question mark on must go. The line break at
    // the end of the searched text proves that nothing follows u.json.
    r.source = L"https://user:pa55@h/u.json?token=s3cret";
    EXPECT_NE(CheckDoneLogText(r, L"v", L"t").find(L"\n更新源：https://h/u.json\n"), std::wstring::npos);

    UpdateInfo info;
    info.version = L"1.2.41";
    EXPECT_EQ(AvailableStatusText(info), L"1.2.41");
    info.mandatory = true;
    EXPECT_EQ(AvailableStatusText(info), L"1.2.41 · 重要更新");

    // Only the opening is pinned here, so the steps that follow can be reworded freely.
    EXPECT_EQ(InstallConfirmText(L"1.2.41", L"1.2.40").find(L"即将升级到 v1.2.41（当前 1.2.40）。\n\n流程："), 0u);
    EXPECT_EQ(InstallNotStartedText(L""), L"升级没有开始，当前版本保持不变。\n\n原因：\n（未知）");
    EXPECT_EQ(SettingsSavedLogLine(L"", false), L"自动更新设置已保存：源=（空），自动安装=关");
    EXPECT_EQ(SettingsSavedLogLine(L"https://h/u.json", true), L"自动更新设置已保存：源=https://h/u.json，自动安装=开");
    // The saved-settings log line and the box below must hide the same parts of the address as the
    // check log does.
    EXPECT_EQ(SettingsSavedLogLine(L"https://user:pa55@h/u.json?token=s3cret", true),
              L"自动更新设置已保存：源=https://h/u.json，自动安装=开");
    EXPECT_NE(
        SettingsSavedText(L"v1", L"https://user:pa55@h/u.json?token=s3cret").find(L"\n更新源：https://h/u.json\n"),
        std::wstring::npos);
    EXPECT_NE(SettingsSavedText(L"v1", L"").find(L"\n更新源：（未配置，自动检查会跳过）\n"), std::wstring::npos);
    EXPECT_EQ(VersionSkippedText(L"1.2.41"),
              L"已跳过 v1.2.41。\n\n自动检查时不再提示这个版本；手动点「立即检查」依然可以升级。");
    EXPECT_EQ(UpdateWindowIntroText(L"v1.2.40 (build 51)").find(L"当前版本：v1.2.40 (build 51)\n\n用法：\n1. "), 0u);
}

}  // namespace
}  // namespace lmj
