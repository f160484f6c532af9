#include "update/updater_launch.h"

#include <windows.h>

#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "update/update_fetch.h"
#include "update/update_manifest.h"
#include "update/updater_command.h"
#include "win/module_path.h"
#include "win/process_start.h"
#include "win/unique_handle.h"

namespace lmj {
namespace {

// Opens the file for reading and lets others only read it: while the handle is held nobody
// can write, delete or rename the file. Empty (GetLastError says why) when it cannot be held.
std::shared_ptr<void> HoldFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::shared_ptr<void>(file, [](void* handle) { CloseHandle(handle); });
}

std::wstring HoldFailure(const std::wstring& path) {
    return L"无法锁定升级文件 " + path + L"：" + SystemErrorMessage(GetLastError());
}

std::wstring DirBaseName(const std::wstring& path) { return path.substr(DirName(path).size() + 1); }

}  // namespace

bool PrepareUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message,
                    const LaunchHooks& hooks, PreparedUpdater* prepared) {
    const std::wstring exe = hooks.exe_path.empty() ? ExecutablePath() : hooks.exe_path;
    const unsigned long pid = hooks.pid != 0 ? hooks.pid : GetCurrentProcessId();
    PreparedUpdater p;
    p.work_dir = hooks.work_dir.empty() ? UpdateWorkDir() : hooks.work_dir;
    if (!CreateWorkFolder(p.work_dir, message, hooks.make_folder)) return false;

    // The program that runs, read through its hold: a file put at its path meanwhile is not it.
    HANDLE program = hooks.program_file;
    UniqueHandle held_now;
    if (program == nullptr && hooks.exe_path.empty()) program = RunningProgramHold();
    p.copy_path = PathJoin(p.work_dir, UpdaterCopyName(pid));
    if (program == nullptr) {
        held_now = HoldProgramFile(exe);
        if (!held_now) {
            *message = L"复制失败 " + exe + L" -> " + p.copy_path + L"：" + SystemErrorMessage(GetLastError());
            return false;
        }
        program = held_now.get();
    }
    DeleteFileW(p.copy_path.c_str());
    if (!CopyThroughHandle(program, exe, p.copy_path, &p.program_digest, message)) return false;
    p.held_copy = HoldFile(p.copy_path);
    if (!p.held_copy) {
        *message = HoldFailure(p.copy_path);
        return false;
    }

    UpdaterCommand command;
    command.target = exe;
    command.pending = pending_path;
    command.sha256 = info.sha256;
    command.version = info.version;
    command.from_version = CurrentVersion();
    command.parent_pid = pid;
    command.restart = true;
    command.log_dir = hooks.log_dir.empty() ? PathJoin(DirName(exe), L"logs") : hooks.log_dir;
    command.notes = info.notes;
    command.token = NewSessionToken();
    command.program_digest = p.program_digest;
    p.command_file = PathJoin(p.work_dir, UpdaterCommandFileName(pid));
    p.command_bytes = BuildUpdaterCommandFile(command);
    if (!WriteFileBytes(p.command_file, p.command_bytes)) {
        *message = L"写升级指令失败：" + p.command_file;
        return false;
    }
    p.held_command = HoldFile(p.command_file);
    if (!p.held_command) {
        *message = HoldFailure(p.command_file);
        return false;
    }
    p.command_line = BuildUpdaterCommandLine(p.copy_path, p.command_file, command.token);
    *prepared = p;
    return true;
}

bool StartPreparedUpdater(PreparedUpdater* prepared, std::wstring* message, const LaunchHooks& hooks) {
    // The copy runs with this program's rights and does what the command file says: what the
    // paths name now must be exactly what was written (a file changed before it was held, or a
    // folder swapped under the paths, shows here).
    std::string digest;
    const bool intact = Sha256File(prepared->copy_path, &digest) && digest == prepared->program_digest &&
                        ReadFileBytes(prepared->command_file) == prepared->command_bytes;
    // The folder the copy starts in is where it may look for what it loads: it must be the very
    // folder made for it, holding only what this program wrote there.
    std::wstring refusal;
    std::wstring unexpected;
    if (!intact) {
        refusal = L"升级助手副本或升级指令在启动前被改动，已取消升级";
    } else if (!IsWorkFolderMadeHere(prepared->work_dir)) {
        refusal = L"升级目录在启动前被换掉，已取消升级";
    } else if (!FolderHoldsOnly(prepared->work_dir,
                                {DirBaseName(prepared->copy_path), DirBaseName(prepared->command_file), L"pending.exe",
                                 L"pending.json"},
                                &unexpected)) {
        refusal = L"升级目录里有不是本程序写入的内容：" + unexpected + L"，已取消升级";
    }
    bool started = false;
    DWORD error = ERROR_SUCCESS;
    if (refusal.empty()) {
        // The copy by its full path; the assistant does not wait for it: it waits for the assistant.
        started = hooks.start ? hooks.start(prepared->command_line, prepared->work_dir)
                              : StartProgram(prepared->copy_path, prepared->command_line, prepared->work_dir);
        error = GetLastError();
    }
    prepared->held_copy.reset();
    prepared->held_command.reset();
    if (!refusal.empty()) {
        *message = refusal;
        return false;
    }
    if (!started) {
        *message = L"启动升级助手失败：" + SystemErrorMessage(error) + L"\n（本程序以管理员运行时会继承同样的权限）";
        return false;
    }
    LogInfo(L"升级助手已启动，主程序即将退出以完成替换：" + prepared->copy_path);
    return true;
}

bool LaunchUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message) {
    return LaunchUpdater(info, pending_path, message, LaunchHooks());
}

bool LaunchUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message,
                   const LaunchHooks& hooks) {
    PreparedUpdater prepared;
    return PrepareUpdater(info, pending_path, message, hooks, &prepared) &&
           StartPreparedUpdater(&prepared, message, hooks);
}

}  // namespace lmj
