#include "update/update_apply.h"

#include <windows.h>
#include <shellapi.h>

#include "core/json_value.h"
#include "core/text_util.h"
#include "update/update_fetch.h"
#include "update/update_files.h"
#include "update/update_manifest.h"
#include "update/updater_command.h"
#include "win/full_path.h"
#include "win/module_path.h"

namespace lmj {
namespace {

constexpr unsigned long kParentWaitMs = 60000;
constexpr int kSettleMs = 700;
const wchar_t kProgramName[] = L"LmjCsAssistant.exe";
const wchar_t kUpdaterMarker[] = L"LmjCsUpdater_";

std::wstring FileDigest(const std::wstring& path) {
    std::string hex;
    Sha256File(path, &hex);
    return Utf8ToWide(hex);
}

bool DigestIs(const std::wstring& path, const std::string& expected) {
    std::string hex;
    return Sha256File(path, &hex) && hex == ToLowerAscii(expected);
}

// Puts the old program back after a failed replacement, unless it was never changed. Where
// there was no old program, what failed verification is taken away again.
RollbackState RollBack(const std::wstring& target, const std::wstring& backup, const std::wstring& old_digest,
                       std::wstring* error) {
    if (old_digest.empty()) {
        if (!FileExists(target) || DeleteFileW(target.c_str())) return RollbackState::kUntouched;
        *error = L"删除校验不通过的文件失败：" + SystemErrorMessage(GetLastError());
        return RollbackState::kFailed;
    }
    if (FileDigest(target) == old_digest) return RollbackState::kUntouched;
    if (RestoreBackup(target, backup, error) && FileDigest(target) == old_digest) {
        return RollbackState::kRestored;
    }
    if (error->empty()) *error = L"恢复后的文件与备份不一致";
    return RollbackState::kFailed;
}

// The backup's digest when it holds exactly the program; "" with the reason otherwise.
std::wstring VerifiedBackupDigest(const std::wstring& target, const std::wstring& backup, std::wstring* reason) {
    std::string program_hex;
    std::string backup_hex;
    std::wstring error;
    if (!Sha256File(target, &program_hex, &error) || !Sha256File(backup, &backup_hex, &error)) {
        *reason = L"备份无法校验，主程序未被改动：" + error;
        return std::wstring();
    }
    if (program_hex != backup_hex) {
        *reason = L"备份与原程序不一致，主程序未被改动";
        return std::wstring();
    }
    return Utf8ToWide(backup_hex);
}

std::wstring RollbackText(RollbackState state) {
    switch (state) {
        case RollbackState::kUntouched:
            return L"untouched";
        case RollbackState::kRestored:
            return L"restored";
        case RollbackState::kFailed:
            return L"failed";
    }
    return L"";
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t last = path.find_last_of(L"/\\");
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

// One apply run: the command, where it logs, and how far it may be trusted.
class ApplyRun {
public:
    ApplyRun(const std::wstring& command_file, const ApplyHooks& hooks)
        : command_file_(command_file), command_dir_(DirName(ResolveFullPath(command_file))), hooks_(hooks) {}

    int Run(const std::wstring& token);

private:
    void Log(const std::wstring& text) { AppendUpdateLog(log_path_, text); }
    // Refusals before the command file has proved itself go beside it, never to a folder it names.
    void LogBeside(const std::wstring& text) { AppendUpdateLog(PathJoin(command_dir_, L"update.log"), text); }
    // update_result.json, which the restarted program reports once; a failure to write it is logged.
    void RecordResult(const JsonValue& record);
    std::wstring TakePathsAndNames();
    int Apply();
    bool ParentGone();
    // A refusal or a failed replacement: record it for the next start and bring the old
    // program back up, but only for a command file that proved itself (token) and names our
    // program, and only when the program on disk is known to be the old one.
    int Fail(int code, const std::wstring& reason, RollbackState rollback);
    void Restart(bool new_version);

    std::wstring command_file_;
    std::wstring command_dir_;
    const ApplyHooks& hooks_;
    UpdaterCommand c_;
    std::wstring log_dir_;
    std::wstring log_path_;
    bool trusted_ = false;
    bool waited_ = false;
    bool parent_gone_ = false;
};

int ApplyRun::Run(const std::wstring& token) {
    if (!ParseUpdaterCommand(ReadFileBytes(command_file_), &c_)) {
        LogBeside(L"[FAIL] 升级指令文件损坏，已取消升级，原程序保持不变。");
        return kApplyBadCommandFile;
    }
    // Nothing the file names, not even its log folder, is touched before the file has proved
    // that the assistant wrote it for this run.
    if (token.empty() || c_.token.empty() || token != c_.token) {
        LogBeside(L"[FAIL] 升级指令校验失败，已取消升级，原程序保持不变。");
        return kApplyBadToken;
    }
    const std::wstring unusable = TakePathsAndNames();
    if (!unusable.empty()) {
        LogBeside(L"[FAIL] 升级指令的 " + unusable + L" 含控制字符或不是完整路径，已取消升级，原程序保持不变。");
        return kApplyIncomplete;
    }
    if (!c_.log_dir.empty()) {
        log_dir_ = c_.log_dir;
    } else {
        log_dir_ = c_.target.empty() ? command_dir_ : PathJoin(DirName(c_.target), L"logs");
    }
    EnsureDirectory(log_dir_);
    log_path_ = PathJoin(log_dir_, L"update.log");
    Log(L"===== 开始升级 " + c_.from_version + L" -> " + c_.version + L" =====");
    Log(L"目标：" + c_.target);
    return Apply();
}

// A control character in a path (a NUL ends it early for the system but not for the checks
// here) or in a version (a line break forges log lines), or a path that is not a full one (it
// would depend on the folder the updater happens to run in), makes the command unusable. The
// paths are used in their normalised form from here on. The names of the unusable fields; ""
// when every one is fine. Empty paths are left to the completeness check.
std::wstring ApplyRun::TakePathsAndNames() {
    std::wstring unusable;
    const auto refuse = [&unusable](const wchar_t* field) {
        unusable += (unusable.empty() ? L"" : L"、") + std::wstring(field);
    };
    const struct {
        const wchar_t* field;
        std::wstring* path;
    } paths[] = {{L"target", &c_.target}, {L"pending", &c_.pending}, {L"log_dir", &c_.log_dir}};
    for (const auto& p : paths) {
        if (!p.path->empty() && !NormalizeFullPath(*p.path, p.path)) refuse(p.field);
    }
    if (HasControlCharacter(c_.version)) refuse(L"version");
    if (HasControlCharacter(c_.from_version)) refuse(L"from_version");
    return unusable;
}

int ApplyRun::Apply() {
    const bool target_ok = !c_.target.empty() && _wcsicmp(FileNameOf(c_.target).c_str(), kProgramName) == 0;
    trusted_ = target_ok;
    // The program that ran is the one the updater may start again besides the new version: a
    // command that restarts needs its digest, and a digest given must be one.
    const bool program_digest_ok =
        c_.program_digest.empty() ? !c_.restart : IsSha256Hex(c_.program_digest);
    if (c_.target.empty() || c_.pending.empty() || c_.sha256.size() != 64 || !program_digest_ok) {
        Log(L"[FAIL] 指令字段不完整，取消");
        return Fail(kApplyIncomplete, L"指令字段不完整，取消", RollbackState::kUntouched);
    }
    if (!target_ok) {
        Log(L"[FAIL] 目标文件名异常：" + c_.target);
        return kApplyBadTarget;
    }
    if (_wcsicmp(command_dir_.c_str(), DirName(c_.pending).c_str()) != 0) {
        Log(L"[FAIL] 待装包不在升级目录内：" + c_.pending);
        return Fail(kApplyPendingOutside, L"待装包不在升级目录内：" + c_.pending, RollbackState::kUntouched);
    }

    ParentGone();
    hooks_.sleep(kSettleMs);

    const std::wstring backup = c_.target + L".bak";
    const ReplaceOutcome outcome = ReplaceWithBackupOutcome(c_.target, c_.pending, c_.sha256, backup, hooks_.replace);
    if (!outcome.ok) {
        Log(L"[FAIL] " + outcome.reason);
        return Fail(kApplyReplaceFailed, outcome.reason, outcome.rollback);
    }
    Log(L"[OK] 主程序已替换并校验通过，备份：" + backup);
    JsonValue record = JsonValue::MakeObject();
    record.Set("ok", JsonValue(true));
    record.Set("version", JsonValue(c_.version));
    record.Set("from_version", JsonValue(c_.from_version));
    record.Set("time", JsonValue(NowTimestamp()));
    RecordResult(record);
    DeleteFileW(PathJoin(command_dir_, L"pending.json").c_str());
    if (c_.restart) Restart(true);
    const std::wstring self = hooks_.running_exe.empty() ? ExecutablePath() : hooks_.running_exe;
    if (self.find(kUpdaterMarker) != std::wstring::npos) {
        hooks_.delete_at_reboot(self);
        DeleteFileW(command_file_.c_str());
    }
    Log(L"===== 升级结束 =====");
    return kApplyOk;
}

// Waits (bounded) for the old assistant to end and logs how that went; true once it is gone.
bool ApplyRun::ParentGone() {
    if (c_.parent_pid == 0 || parent_gone_) return true;
    switch (hooks_.wait_for_parent(c_.parent_pid, kParentWaitMs)) {
        case ParentWait::kEnded:
            Log(L"主程序已退出");
            parent_gone_ = true;
            break;
        case ParentWait::kNotRunning:
            Log(L"主程序已不在运行");
            parent_gone_ = true;
            break;
        case ParentWait::kTimedOut:
            if (!waited_) Log(L"[WARN] 等待主程序退出超时，继续尝试");
            break;
    }
    waited_ = true;
    return parent_gone_;
}

void ApplyRun::RecordResult(const JsonValue& record) {
    std::wstring error;
    if (!WriteFileReporting(PathJoin(log_dir_, L"update_result.json"), record.Dump(2), &error)) {
        Log(L"[WARN] 升级结果未保存：" + error);
    }
}

int ApplyRun::Fail(int code, const std::wstring& reason, RollbackState rollback) {
    if (!trusted_) return code;
    JsonValue record = JsonValue::MakeObject();
    record.Set("ok", JsonValue(false));
    record.Set("error", JsonValue(reason));
    record.Set("version", JsonValue(c_.version));
    record.Set("from_version", JsonValue(c_.from_version));
    record.Set("rollback", JsonValue(RollbackText(rollback)));
    record.Set("time", JsonValue(NowTimestamp()));
    RecordResult(record);
    // A program that could not be restored is of unknown content: never start it.
    if (c_.restart && rollback != RollbackState::kFailed && FileExists(c_.target)) Restart(false);
    return code;
}

void ApplyRun::Restart(bool new_version) {
    // Started while the old assistant still runs, a program meets its single-instance check and
    // ends at once, which would leave no assistant at all.
    if (!ParentGone()) {
        Log(L"[WARN] 主程序仍未退出，不再自动拉起");
        return;
    }
    const intptr_t rc = hooks_.start_program(c_.target, L"--updated", DirName(c_.target));
    if (rc > 32) {
        Log(new_version ? L"[OK] 已重新启动新版本" : L"[OK] 已重新启动原版本");
    } else {
        Log(FormatW(new_version ? L"[WARN] 自动拉起新版本失败 code=%d，请手动双击启动"
                                : L"[WARN] 自动拉起原版本失败 code=%d，请手动双击启动",
                    static_cast<int>(rc)));
    }
}

}  // namespace

bool MovePackageIntoPlace(const std::wstring& pending, const std::wstring& target) {
    return MoveFileExW(pending.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) ||
           CopyFileW(pending.c_str(), target.c_str(), FALSE);
}

ReplaceOutcome ReplaceWithBackupOutcome(const std::wstring& target, const std::wstring& pending,
                                        const std::string& sha256, const std::wstring& backup,
                                        const ReplaceSteps& steps) {
    ReplaceOutcome out;
    std::string digest;
    std::wstring error;
    if (!Sha256File(pending, &digest, &error) || digest != ToLowerAscii(sha256)) {
        out.reason = L"待安装文件校验不通过：" + (error.empty() ? std::wstring(L"哈希不一致") : error);
        return out;
    }
    // The backup is the way back: nothing is moved unless it is known to hold the old program.
    std::wstring old_digest;
    if (FileExists(target)) {
        DeleteFileW(backup.c_str());
        if (!steps.copy(target, backup, &out.reason)) return out;
        old_digest = VerifiedBackupDigest(target, backup, &out.reason);
        if (old_digest.empty()) return out;
    }
    // Both must be on the disk before the move makes the program depend on them.
    if (!steps.flush(pending) || (!old_digest.empty() && !steps.flush(backup))) {
        out.reason = L"写入磁盘失败，主程序未被改动：" + SystemErrorMessage(GetLastError());
        return out;
    }
    if (!steps.move(pending, target)) {
        const std::wstring why = SystemErrorMessage(GetLastError());
        std::wstring restore_error;
        out.rollback = RollBack(target, backup, old_digest, &restore_error);
        out.reason = L"替换主程序失败：" + why;
        switch (out.rollback) {
            case RollbackState::kUntouched:
                out.reason += L"；原程序未被改动";
                break;
            case RollbackState::kRestored:
                out.reason += L"；已回滚到旧版本";
                break;
            case RollbackState::kFailed:
                out.reason += L"；回滚失败：" + restore_error;
                break;
        }
        return out;
    }
    if (!DigestIs(target, sha256)) {
        std::wstring restore_error;
        out.rollback = RollBack(target, backup, old_digest, &restore_error);
        switch (out.rollback) {
            case RollbackState::kRestored:
                out.reason = L"替换后校验不通过，已回滚到旧版本";
                break;
            case RollbackState::kUntouched:
                out.reason =
                    old_digest.empty() ? L"替换后校验不通过，没有旧版本可回滚" : L"替换后校验不通过，原程序未被改动";
                break;
            case RollbackState::kFailed:
                out.reason = L"替换后校验不通过，回滚失败：" + restore_error;
                break;
        }
        return out;
    }
    out.ok = true;
    return out;
}

bool ReplaceWithBackup(const std::wstring& target, const std::wstring& pending, const std::string& sha256,
                       const std::wstring& backup, std::wstring* error) {
    const ReplaceOutcome outcome = ReplaceWithBackupOutcome(target, pending, sha256, backup);
    if (!outcome.ok && error != nullptr) *error = outcome.reason;
    return outcome.ok;
}

bool RestoreBackup(const std::wstring& target, const std::wstring& backup, std::wstring* error) {
    if (!FileExists(backup)) {
        if (error != nullptr) *error = L"备份文件不存在，无法回滚：" + backup;
        return false;
    }
    if (CopyFileW(backup.c_str(), target.c_str(), FALSE)) return true;
    if (error != nullptr) *error = L"回滚失败：" + SystemErrorMessage(GetLastError());
    return false;
}

void AppendUpdateLog(const std::wstring& log_path, const std::wstring& text) {
    HANDLE file = CreateFileW(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line = WideToUtf8(NowTimestamp() + L" " + text + L"\r\n");
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

ApplyHooks SystemApplyHooks() {
    ApplyHooks hooks;
    hooks.wait_for_parent = [](unsigned long pid, unsigned long timeout_ms) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process == nullptr) return ParentWait::kNotRunning;
        const DWORD rc = WaitForSingleObject(process, timeout_ms);
        CloseHandle(process);
        return rc == WAIT_OBJECT_0 ? ParentWait::kEnded : ParentWait::kTimedOut;
    };
    hooks.sleep = [](int ms) { SleepMs(ms); };
    hooks.start_program = [](const std::wstring& file, const std::wstring& parameters, const std::wstring& folder) {
        return reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(),
                                                        folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL));
    };
    hooks.delete_at_reboot = [](const std::wstring& path) {
        return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
    };
    return hooks;
}

int ApplyUpdate(const std::wstring& command_file, const std::wstring& token) {
    return ApplyUpdate(command_file, token, SystemApplyHooks());
}

int ApplyUpdate(const std::wstring& command_file, const std::wstring& token, const ApplyHooks& hooks) {
    ApplyRun run(command_file, hooks);
    return run.Run(token);
}

std::wstring UpdateResultPath() { return PathJoin(GetExeDir(), L"logs\\update_result.json"); }

bool ReadUpdateOutcome(UpdateOutcome* outcome) { return ReadUpdateOutcome(UpdateResultPath(), outcome); }

bool ReadUpdateOutcome(const std::wstring& path, UpdateOutcome* outcome) {
    if (!FileExists(path)) return false;
    std::string error;
    const JsonValue root = JsonValue::Parse(ReadFileBytes(path), &error);
    if (!error.empty() || !root.IsObject()) return false;
    outcome->ok = root.Get("ok").AsBool(false);
    outcome->version = root.Get("version").AsWString();
    outcome->from_version = root.Get("from_version").AsWString();
    outcome->error = root.Get("error").AsWString();
    outcome->rollback = root.Get("rollback").AsWString();
    return true;
}

bool ReadUpdateResult(std::wstring* version, std::wstring* from_version) {
    UpdateOutcome outcome;
    if (!ReadUpdateOutcome(&outcome) || !outcome.ok) return false;
    if (version != nullptr) *version = outcome.version;
    if (from_version != nullptr) *from_version = outcome.from_version;
    return true;
}

void DeleteUpdateResult() { DeleteFileW(UpdateResultPath().c_str()); }

}  // namespace lmj
