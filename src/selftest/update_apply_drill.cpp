/*
 * Walks copies of the running executable through replacement, rollback, a refused replacement and
 * the whole apply step, judging each by file digests. The steps share one target and one backup
 * file, so their order matters: the rollback restores the backup that the replacement made, and
 * the refusal is measured against the content the rollback left. The steps under test arrive as a
 * table of function pointers, and the runner passes the builder's verdict and text on for writing
 * and logging.
 */
#include "selftest/update_apply_drill.h"

#include <windows.h>

#include "core/text_util.h"
#include "core/version.h"
#include "selftest/selftest_report.h"
#include "selftest/update_selftest.h"
#include "update/update_files.h"
#include "win/module_path.h"
#include "update/updater_command.h"

namespace lmj {
bool BuildUpdateApplyDrillReport(std::wstring* report, const UpdateApplyFunctions& fns) {
    const std::wstring sandbox = PathJoin(UpdateTempRoot(), L"apply_selftest");
    const std::wstring target = PathJoin(sandbox, L"LmjCsAssistant.exe");
    const std::wstring backup = target + L".bak";
    const std::wstring build1 = PathJoin(sandbox, L"new_build.exe");
    const std::wstring build2 = PathJoin(sandbox, L"new_build2.exe");
    const std::wstring command_file = PathJoin(sandbox, L"cmd.json");
    const std::wstring logs = PathJoin(sandbox, L"logs");

    SelfTestReport r;
    r.text = L"升级替换 / 回滚沙盒演练（只在临时目录里操作，绝不碰安装目录）\n";
    EnsureDirectory(UpdateTempRoot());
    EnsureDirectory(sandbox);

    // A backup left by an earlier run of the same program could satisfy the backup check below
    // without any replacement having made one. A missing file is fine here, since the results are
    // not looked at.
    DeleteFileW(target.c_str());
    DeleteFileW(backup.c_str());
    r.Check(L"沙盒里放一份「旧版」exe", CopyFileReporting(ExecutablePath(), target));
    r.Check(L"造出内容不同的「新版」exe", CopyRunningProgramWithMarker(build1, "NEW-BUILD-A"));
    r.Check(L"再造一份供 updater 用", CopyRunningProgramWithMarker(build2, "NEW-BUILD-B"));
    // Taken before any step touches the files, so h0 stays the reference for the old build
    // throughout. FileDigest gives "" for an unreadable file, hence the empty tests below: without
    // them two failed reads would compare as equal.
    const std::string h0 = FileDigest(target);
    const std::string h1 = FileDigest(build1);
    const std::string h2 = FileDigest(build2);
    r.Check(L"新旧版本哈希确实不同", h1 != h0 && h2 != h0 && h2 != h1);

    std::wstring reason;
    const bool replaced = fns.replace_with_backup(target, build1, h1, backup, &reason);
    r.Check(L"替换成功（含替换后二次校验）", replaced);
    if (!replaced) r.text += L"     原因=" + reason + L"\n";
    r.Check(L"落盘内容 == 新版", !h1.empty() && FileDigest(target) == h1);
    r.Check(L"旧版已备份为 .bak", !h0.empty() && FileDigest(backup) == h0);

    // The damaged target matches neither h0 nor h1, so the digest check after the rollback can
    // pass only with the old content back in place.
    AppendToExistingFile(target, "CORRUPTED");
    reason.clear();
    const bool restored = fns.restore_backup(target, backup, &reason);
    r.Check(L"回滚后内容 == 旧版", restored && !h0.empty() && FileDigest(target) == h0);

    reason.clear();
    // The digest has the usual 64 characters but is not h2, the one build2 really has.
    const bool refused = !fns.replace_with_backup(target, build2, std::string(64, '0'), backup, &reason);
    r.Check(L"哈希不符时拒绝替换且目标不变", refused && !h0.empty() && FileDigest(target) == h0);

    EnsureDirectory(logs);
    UpdaterCommand command;
    command.target = target;
    command.pending = build2;
    command.sha256 = h2;
    command.version = L"99.9.9";
    command.from_version = CurrentVersion();
    command.parent_pid = 0;
    command.restart = false;
    command.log_dir = logs;
    // The same token goes into the command file and into the apply_update call, so the two must
    // come from this one value.
    command.token = NewSessionToken();
    WriteFileBytes(command_file, BuildUpdaterCommandFile(command));
    r.Check(L"updater 指令链路返回成功", fns.apply_update(command_file, command.token) == kApplyOk);
    r.Check(L"updater 真的替换成了新版", !h2.empty() && FileDigest(target) == h2);
    r.Check(L"updater 写出 update_result.json", FileExists(PathJoin(logs, L"update_result.json")));
    r.Check(L"updater 写出 update.log", FileExists(PathJoin(logs, L"update.log")));

    // Removing update_result.json makes its check in the next run depend on a freshly written
    // file.
    for (const std::wstring& path : {target, backup, build1, build2, PathJoin(logs, L"update_result.json")}) {
        DeleteFileW(path.c_str());
    }
    r.AppendSummary(L"\n通过 %d/%d\n");
    *report = r.text;
    return r.AllPassed();
}

int RunUpdateApplySelfTest() { return RunUpdateApplySelfTest(GetExeDir()); }

int RunUpdateApplySelfTest(const std::wstring& base_dir, const UpdateApplyFunctions& fns) {
    std::wstring report;
    const bool passed = BuildUpdateApplyDrillReport(&report, fns);
    return FinishVerdictSelfTest(passed, report, base_dir, L"update_apply_test.txt",
                                 L"升级替换演练结束 %s，详见 logs\\update_apply_test.txt");
}

}  // namespace lmj
