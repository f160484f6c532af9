#include "update/updater_launch.h"

#include <windows.h>

#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "update/update_fetch.h"
#include "update/update_files.h"
#include "update/update_manifest.h"
#include "update/updater_command.h"

namespace lmj {
namespace {

bool CreateUpdaterProcess(const std::wstring& command_line, const std::wstring& folder) {
  std::wstring line = command_line;  // CreateProcessW may write into it
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &process)) {
    return false;
  }
  // The assistant does not wait for its updater: the updater waits for the assistant.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

bool LaunchUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message) {
  return LaunchUpdater(info, pending_path, message, LaunchHooks());
}

bool LaunchUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message,
                   const LaunchHooks& hooks) {
  const std::wstring exe = hooks.exe_path.empty() ? RunningExecutablePath() : hooks.exe_path;
  const unsigned long pid = hooks.pid != 0 ? hooks.pid : GetCurrentProcessId();
  const std::wstring work_dir = hooks.work_dir.empty() ? UpdateWorkDir() : hooks.work_dir;
  if (!EnsureFolderAndParent(work_dir)) {
    *message = L"无法创建临时目录 " + work_dir;
    return false;
  }
  RestrictToCurrentUser(work_dir);

  const std::wstring updater = PathJoin(work_dir, UpdaterCopyName(pid));
  DeleteFileW(updater.c_str());
  if (!CopyFileReporting(exe, updater, message)) return false;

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
  const std::wstring command_file = PathJoin(work_dir, UpdaterCommandFileName(pid));
  if (!WriteFileBytes(command_file, BuildUpdaterCommandFile(command))) {
    *message = L"写升级指令失败：" + command_file;
    return false;
  }

  const std::wstring line = BuildUpdaterCommandLine(updater, command_file, command.token);
  const bool started = hooks.start ? hooks.start(line, work_dir) : CreateUpdaterProcess(line, work_dir);
  if (!started) {
    *message = L"启动升级助手失败：" + SystemErrorMessage(GetLastError()) +
               L"\n（本程序以管理员运行时会继承同样的权限）";
    return false;
  }
  LogInfo(L"升级助手已启动，主程序即将退出以完成替换：" + updater);
  return true;
}

}  // namespace lmj
