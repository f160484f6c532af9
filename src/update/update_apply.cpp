#include "update/update_apply.h"

#include <windows.h>

#include "core/json_value.h"
#include "core/text_util.h"
#include "update/update_fetch.h"
#include "update/update_files.h"
#include "update/update_manifest.h"
#include "update/updater_command.h"
#include "win/atomic_file.h"
#include "win/entry_handle.h"
#include "win/full_path.h"
#include "win/module_path.h"
#include "win/process_start.h"

namespace lmj {
namespace {

constexpr unsigned long kParentWaitMs = 60000;
constexpr int kSettleMs = 700;
const wchar_t kProgramName[] = L"LmjCsAssistant.exe";
const wchar_t kUpdaterMarker[] = L"LmjCsUpdater_";
const wchar_t kNotPlain[] = L"不是普通文件（可能是链接）";
const wchar_t kUnverifiedProgram[] = L"主程序既不是新版本也不是原来运行的程序，未自动启动";

std::wstring FileNameOf(const std::wstring& path) {
    const size_t last = path.find_last_of(L"/\\");
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

// One line of update.log: the local time, the text, CR LF.
std::string UpdateLogLine(const std::wstring& text) { return WideToUtf8(NowTimestamp() + L" " + text + L"\r\n"); }

bool SamePath(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

bool IsNotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::wstring FolderRefusal(const wchar_t* what, const std::wstring& folder) {
    return std::wstring(what) + L"是链接或打不开：" + folder;
}

// A folder of the install opened for the work in it: without following a link, held against
// being renamed. Anything else reads as no folder.
EntryHandle OpenWorkFolder(const std::wstring& folder) { return EntryHandle::OpenPath(folder, HeldFolder()); }

// A file of a work folder, held for reading only and hashed through that hold.
struct HeldFile {
    EntryHandle entry;
    std::string digest;  // "" when it could not be read
    bool missing = false;
    std::wstring why;    // the system's text when it could not be opened or read, or kNotPlain
    std::wstring error;  // "打不开 <path>：" or "读取失败 <path>：" and `why`
};
HeldFile HoldAndHash(const EntryHandle& folder, const std::wstring& name, const std::wstring& path) {
    HeldFile held;
    held.entry = folder.OpenChild(name, HeldForReading());
    const DWORD code = GetLastError();
    if (held.entry.kind() == EntryKind::kMissing) {
        held.missing = IsNotFound(code);
        held.why = SystemErrorMessage(code);
    } else if (held.entry.kind() != EntryKind::kFile) {
        held.why = kNotPlain;
    } else if (!Sha256Handle(held.entry.get(), &held.digest)) {
        held.why = SystemErrorMessage(GetLastError());
        held.digest.clear();
        held.error = L"读取失败 " + path + L"：" + held.why;
        return held;
    }
    if (!held.why.empty()) held.error = L"打不开 " + path + L"：" + held.why;
    return held;
}

std::string DigestIn(const EntryHandle& folder, const std::wstring& name) {
    return HoldAndHash(folder, name, name).digest;
}

// Puts a copy of what `source` holds in the folder as `name`, made beside it and renamed over it.
bool PutCopyInPlace(HANDLE source, const EntryHandle& folder, const std::wstring& name) {
    std::string hex;
    return WriteFileAtomicIn(folder, name, [&](HANDLE file) { return CopyBetweenHandles(source, file, &hex); });
}

// Puts the old program back after a failed replacement, unless it was never changed. Where
// there was no old program, what failed verification is taken away again.
RollbackState RollBack(const EntryHandle& folder, const std::wstring& name, HANDLE backup,
                       const std::string& old_digest, std::wstring* error) {
    if (old_digest.empty()) {
        EntryHandle left = folder.OpenChild(name);
        if (left.kind() == EntryKind::kMissing && IsNotFound(GetLastError())) return RollbackState::kUntouched;
        if ((left.kind() == EntryKind::kFile || left.kind() == EntryKind::kLink) && left.Delete()) {
            return RollbackState::kUntouched;
        }
        *error = L"删除校验不通过的文件失败：" + SystemErrorMessage(GetLastError());
        return RollbackState::kFailed;
    }
    if (DigestIn(folder, name) == old_digest) return RollbackState::kUntouched;
    if (!PutCopyInPlace(backup, folder, name)) {
        *error = SystemErrorMessage(GetLastError());
        return RollbackState::kFailed;
    }
    if (DigestIn(folder, name) == old_digest) return RollbackState::kRestored;
    *error = L"恢复后的文件与备份不一致";
    return RollbackState::kFailed;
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

// The replacement inside the held folders (the backup's may be the target's): see
// ReplaceWithBackupOutcome.
ReplaceOutcome ReplaceInFolder(const EntryHandle& folder, const EntryHandle& backup_folder, const std::wstring& target,
                               const std::wstring& pending, const std::string& sha256, const std::wstring& backup,
                               const ReplaceSteps& steps) {
    ReplaceOutcome out;
    const std::wstring name = FileNameOf(target);
    const std::wstring backup_name = FileNameOf(backup);
    // The package is held (nobody may write, rename or delete it) from its check to its move.
    EntryOpen package_open;
    package_open.access = GENERIC_READ | GENERIC_WRITE | DELETE;
    package_open.share = FILE_SHARE_READ;
    EntryHandle package = EntryHandle::OpenPath(pending, package_open);
    std::string digest;
    if (package.kind() != EntryKind::kFile) {
        const std::wstring why = package.kind() == EntryKind::kMissing ? SystemErrorMessage(GetLastError()) : kNotPlain;
        out.reason = L"待安装文件校验不通过：打不开 " + pending + L"：" + why;
        return out;
    }
    if (!Sha256Handle(package.get(), &digest)) {
        out.reason = L"待安装文件校验不通过：读取失败 " + pending + L"：" + SystemErrorMessage(GetLastError());
        return out;
    }
    if (digest != ToLowerAscii(sha256)) {
        out.reason = L"待安装文件校验不通过：哈希不一致";
        return out;
    }
    const std::wstring unflushed = L"写入磁盘失败，主程序未被改动：";
    // On the disk before the move makes the program depend on it.
    if (!steps.flush(package.get(), pending)) {
        out.reason = unflushed + SystemErrorMessage(GetLastError());
        return out;
    }

    // The backup is the way back: nothing is moved unless it is known to hold the old program.
    std::string old_digest;
    HeldFile kept;
    {
        HeldFile program = HoldAndHash(folder, name, target);
        if (!program.missing) {
            const std::wstring copy_failed = L"复制失败 " + target + L" -> " + backup + L"：";
            if (program.entry.kind() != EntryKind::kFile) {
                out.reason = copy_failed + program.why;
                return out;
            }
            if (program.digest.empty()) {
                out.reason = L"备份无法校验，主程序未被改动：" + program.error;
                return out;
            }
            EntryHandle earlier = backup_folder.OpenChild(backup_name);
            if (earlier.kind() == EntryKind::kFile || earlier.kind() == EntryKind::kLink) earlier.Delete();
            EntryOpen make;
            make.access = GENERIC_WRITE;
            make.share = FILE_SHARE_READ;
            make.make = EntryOpen::Make::kNew;
            {
                EntryHandle made = backup_folder.OpenChild(backup_name, make);
                if (made.kind() != EntryKind::kFile) {
                    out.reason = copy_failed + (made.kind() == EntryKind::kMissing ? SystemErrorMessage(GetLastError())
                                                                                   : std::wstring(kNotPlain));
                    return out;
                }
                if (!steps.copy(program.entry.get(), made.get())) {
                    out.reason = copy_failed + SystemErrorMessage(GetLastError());
                    return out;
                }
                if (!steps.flush(made.get(), backup)) {
                    out.reason = unflushed + SystemErrorMessage(GetLastError());
                    return out;
                }
            }
            // Read back through a hold of its own, which lasts for a rollback.
            kept = HoldAndHash(backup_folder, backup_name, backup);
            if (kept.digest.empty()) {
                out.reason = L"备份无法校验，主程序未被改动：" + kept.error;
                return out;
            }
            if (kept.digest != program.digest) {
                out.reason = L"备份与原程序不一致，主程序未被改动";
                return out;
            }
            old_digest = kept.digest;
        }
    }  // the program is let go: the move replaces it

    if (!steps.move(package, folder, name)) {
        const std::wstring why = SystemErrorMessage(GetLastError());
        package = EntryHandle();
        std::wstring restore_error;
        out.rollback = RollBack(folder, name, kept.entry.get(), old_digest, &restore_error);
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
    package = EntryHandle();  // let go: the result is checked through a hold of its own
    if (DigestIn(folder, name) != ToLowerAscii(sha256)) {
        std::wstring restore_error;
        out.rollback = RollBack(folder, name, kept.entry.get(), old_digest, &restore_error);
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

// One apply run: the command, where it logs, and how far it may be trusted.
class ApplyRun {
public:
    ApplyRun(const std::wstring& command_file, const ApplyHooks& hooks)
        : command_file_(command_file), command_dir_(DirName(ResolveFullPath(command_file))), hooks_(hooks) {}

    int Run(const std::wstring& token);

private:
    // Into update.log through the held log folder; where that cannot take the line (no such
    // folder, a link in the log's place), beside the command file instead.
    void Log(const std::wstring& text);
    // Refusals before the command file has proved itself go beside it, never to a folder it names.
    void LogBeside(const std::wstring& text) { AppendUpdateLog(PathJoin(command_dir_, L"update.log"), text); }
    // update_result.json, which the restarted program reports once; a failure to write it is logged.
    void RecordResult(const JsonValue& record);
    void RecordFailure(const std::wstring& reason, RollbackState rollback);
    std::wstring TakePathsAndNames();
    EntryHandle OpenLogFolder() const;
    int Apply();
    bool ParentGone();
    // A refusal or a failed replacement: record it for the next start and bring the old
    // program back up, but only for a command file that proved itself (token) and names our
    // program, and only when the program on disk is known to be the old one.
    int Fail(int code, const std::wstring& reason, RollbackState rollback);
    // Starts the program at the target when it is the new version or the program that ran. After
    // a failure a missing program is simply not started; after a success it is refused.
    void Restart(bool after_success);

    std::wstring command_file_;
    std::wstring command_dir_;
    const ApplyHooks& hooks_;
    UpdaterCommand c_;
    std::wstring log_dir_;
    EntryHandle folder_;  // the install folder (the target's), held from the start of the run
    EntryHandle logs_;    // the log folder, held likewise
    bool trusted_ = false;
    bool waited_ = false;
    bool parent_gone_ = false;
    std::wstring failure_;  // why the run failed, once it has
};

void ApplyRun::Log(const std::wstring& text) {
    if (logs_.kind() == EntryKind::kFolder) {
        EntryOpen append;
        append.access = FILE_APPEND_DATA;
        append.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        append.make = EntryOpen::Make::kIfMissing;
        const EntryHandle file = logs_.OpenChild(L"update.log", append);
        const std::string line = UpdateLogLine(text);
        DWORD written = 0;
        if (file.kind() == EntryKind::kFile &&
            WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
            return;
        }
    }
    LogBeside(text);
}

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
    trusted_ = !c_.target.empty() && _wcsicmp(FileNameOf(c_.target).c_str(), kProgramName) == 0;
    if (!c_.target.empty()) {
        folder_ = OpenWorkFolder(DirName(c_.target));
        if (folder_.kind() != EntryKind::kFolder) {
            LogBeside(L"[FAIL] " + FolderRefusal(L"安装目录", DirName(c_.target)) + L"，已取消升级，原程序保持不变。");
            return kApplyReplaceFailed;
        }
    }
    if (!c_.log_dir.empty()) {
        log_dir_ = c_.log_dir;
    } else {
        log_dir_ = c_.target.empty() ? command_dir_ : PathJoin(DirName(c_.target), L"logs");
    }
    logs_ = OpenLogFolder();
    if (logs_.kind() != EntryKind::kFolder) {
        logs_ = EntryHandle();
        const std::wstring reason = FolderRefusal(L"日志目录", log_dir_);
        Log(L"[FAIL] " + reason + L"，已取消升级，原程序保持不变。");
        return Fail(kApplyReplaceFailed, reason, RollbackState::kUntouched);
    }
    Log(L"===== 开始升级 " + c_.from_version + L" -> " + c_.version + L" =====");
    Log(L"目标：" + c_.target);
    return Apply();
}

// The log folder, made when missing (one level). Beside the program it is opened through the
// held install folder; elsewhere through its own parent, opened the same way.
EntryHandle ApplyRun::OpenLogFolder() const {
    const std::wstring parent = DirName(log_dir_);
    if (parent.empty()) return EntryHandle();
    const std::wstring name = log_dir_.substr(parent.size() + 1);
    if (folder_.kind() == EntryKind::kFolder && SamePath(parent, DirName(c_.target))) {
        return folder_.OpenChild(name, HeldFolder(EntryOpen::Make::kIfMissing));
    }
    return OpenWorkFolder(parent).OpenChild(name, HeldFolder(EntryOpen::Make::kIfMissing));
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
    // The program that ran is the one the updater may start again besides the new version: a
    // command that restarts needs its digest, and a digest given must be one.
    const bool program_digest_ok = c_.program_digest.empty() ? !c_.restart : IsSha256Hex(c_.program_digest);
    if (c_.target.empty() || c_.pending.empty() || c_.sha256.size() != 64 || !program_digest_ok) {
        Log(L"[FAIL] 指令字段不完整，取消");
        return Fail(kApplyIncomplete, L"指令字段不完整，取消", RollbackState::kUntouched);
    }
    if (!trusted_) {
        Log(L"[FAIL] 目标文件名异常：" + c_.target);
        return kApplyBadTarget;
    }
    if (!SamePath(command_dir_, DirName(c_.pending))) {
        Log(L"[FAIL] 待装包不在升级目录内：" + c_.pending);
        return Fail(kApplyPendingOutside, L"待装包不在升级目录内：" + c_.pending, RollbackState::kUntouched);
    }

    ParentGone();
    hooks_.sleep(kSettleMs);

    const std::wstring backup = c_.target + L".bak";
    const ReplaceOutcome outcome =
        ReplaceInFolder(folder_, folder_, c_.target, c_.pending, c_.sha256, backup, hooks_.replace);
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
    if (logs_.kind() != EntryKind::kFolder) {
        Log(L"[WARN] 升级结果未保存：" + FolderRefusal(L"日志目录", log_dir_));
        return;
    }
    if (!WriteFileAtomicIn(logs_, L"update_result.json", record.Dump(2))) {
        Log(L"[WARN] 升级结果未保存：写入失败 " + PathJoin(log_dir_, L"update_result.json") + L"：" +
            SystemErrorMessage(GetLastError()));
    }
}

void ApplyRun::RecordFailure(const std::wstring& reason, RollbackState rollback) {
    JsonValue record = JsonValue::MakeObject();
    record.Set("ok", JsonValue(false));
    record.Set("error", JsonValue(reason));
    record.Set("version", JsonValue(c_.version));
    record.Set("from_version", JsonValue(c_.from_version));
    record.Set("rollback", JsonValue(RollbackText(rollback)));
    record.Set("time", JsonValue(NowTimestamp()));
    RecordResult(record);
}

int ApplyRun::Fail(int code, const std::wstring& reason, RollbackState rollback) {
    if (!trusted_) return code;
    failure_ = reason;
    RecordFailure(reason, rollback);
    // A program that could not be restored is of unknown content: never start it.
    if (c_.restart && rollback != RollbackState::kFailed) Restart(false);
    return code;
}

void ApplyRun::Restart(bool after_success) {
    // Started while the old assistant still runs, a program meets its single-instance check and
    // ends at once, which would leave no assistant at all.
    if (!ParentGone()) {
        Log(L"[WARN] 主程序仍未退出，不再自动拉起");
        return;
    }
    // Held for reading only from its digest check to its start. On Windows nobody can then
    // write, rename or delete the file, nor rename the install folder (held without delete
    // sharing) or any folder above it (the system refuses to rename a folder while a file in it
    // is open), so the path the process is started from, the held file's own, names the file
    // checked. It is given to the system as the program to run: an elevated updater must not
    // let the shell's file associations, which the user's own registry classes can change,
    // decide what runs with its rights.
    const HeldFile program = HoldAndHash(folder_, FileNameOf(c_.target), c_.target);
    if (program.missing && !after_success) return;  // there was none to begin with
    const bool is_new = !program.digest.empty() && program.digest == c_.sha256;
    const bool ran_before = !program.digest.empty() && program.digest == c_.program_digest;
    if (!is_new && !ran_before) {
        // Anything else may have been put there by anyone: it is of unknown content.
        const std::wstring refusal =
            program.digest.empty() ? L"无法校验主程序，未自动启动：" + program.error : kUnverifiedProgram;
        Log(L"[FAIL] " + refusal);
        RecordFailure(failure_.empty() ? refusal : failure_ + L"；" + refusal, RollbackState::kFailed);
        return;
    }
    const std::wstring file = PlainPath(program.entry.final_path());
    if (hooks_.start_program(file, BuildCommandLine(file, {L"--updated"}), DirName(file))) {
        Log(is_new ? L"[OK] 已重新启动新版本" : L"[OK] 已重新启动原版本");
    } else {
        const DWORD error = GetLastError();
        Log(FormatW(is_new ? L"[WARN] 自动拉起新版本失败 code=%d，请手动双击启动"
                           : L"[WARN] 自动拉起原版本失败 code=%d，请手动双击启动",
                    static_cast<int>(error)));
    }
}

}  // namespace

bool MovePackageIntoPlace(EntryHandle& package, const EntryHandle& folder, const std::wstring& name) {
    if (package.MoveInto(folder, name, true)) return true;
    // Across volumes a rename cannot be had: a copy is put in place the same safe way.
    return PutCopyInPlace(package.get(), folder, name);
}

ReplaceOutcome ReplaceWithBackupOutcome(const std::wstring& target, const std::wstring& pending,
                                        const std::string& sha256, const std::wstring& backup,
                                        const ReplaceSteps& steps) {
    const EntryHandle folder = OpenWorkFolder(DirName(target));
    const bool beside = SamePath(DirName(backup), DirName(target));
    const EntryHandle backup_elsewhere = beside ? EntryHandle() : OpenWorkFolder(DirName(backup));
    const EntryHandle& backup_folder = beside ? folder : backup_elsewhere;
    if (folder.kind() != EntryKind::kFolder || backup_folder.kind() != EntryKind::kFolder) {
        ReplaceOutcome out;
        out.reason =
            FolderRefusal(L"安装目录", folder.kind() != EntryKind::kFolder ? DirName(target) : DirName(backup)) +
            L"，主程序未被改动";
        return out;
    }
    return ReplaceInFolder(folder, backup_folder, target, pending, sha256, backup, steps);
}

bool ReplaceWithBackup(const std::wstring& target, const std::wstring& pending, const std::string& sha256,
                       const std::wstring& backup, std::wstring* error) {
    const ReplaceOutcome outcome = ReplaceWithBackupOutcome(target, pending, sha256, backup);
    if (!outcome.ok && error != nullptr) *error = outcome.reason;
    return outcome.ok;
}

bool RestoreBackup(const std::wstring& target, const std::wstring& backup, std::wstring* error) {
    const EntryHandle held = EntryHandle::OpenPath(backup, HeldForReading());
    const DWORD why = GetLastError();
    std::wstring failure;
    if (held.kind() == EntryKind::kMissing && IsNotFound(why)) {
        failure = L"备份文件不存在，无法回滚：" + backup;
    } else if (held.kind() != EntryKind::kFile) {
        failure = L"回滚失败：" +
                  (held.kind() == EntryKind::kMissing ? SystemErrorMessage(why) : L"备份" + std::wstring(kNotPlain));
    } else {
        const EntryHandle folder = OpenWorkFolder(DirName(target));
        if (folder.kind() != EntryKind::kFolder) {
            failure = L"回滚失败：" + FolderRefusal(L"安装目录", DirName(target));
        } else if (!PutCopyInPlace(held.get(), folder, FileNameOf(target))) {
            failure = L"回滚失败：" + SystemErrorMessage(GetLastError());
        }
    }
    if (!failure.empty() && error != nullptr) *error = failure;
    return failure.empty();
}

void AppendUpdateLog(const std::wstring& log_path, const std::wstring& text) {
    HANDLE file = CreateFileW(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line = UpdateLogLine(text);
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
    hooks.start_program = [](const std::wstring& application, const std::wstring& command_line,
                             const std::wstring& folder) { return StartProgram(application, command_line, folder); };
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
