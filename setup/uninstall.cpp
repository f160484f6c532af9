#include "setup/uninstall.h"

#include <windows.h>
#include <shobjidl.h>

#include <vector>

#include "core/text_util.h"
#include "setup/setup_log.h"
#include "setup/setup_names.h"
#include "setup/setup_paths.h"
#include "setup/setup_registry.h"
#include "setup/stop_assistants.h"
#include "setup/wizard.h"
#include "win/autorun.h"
#include "win/entry_handle.h"
#include "win/system_folder.h"

namespace lmj {

namespace {

// Files of the program beside the executable: what the setup installs, what the assistant
// writes there itself (its knowledge cache, the update backup, the temporary and kept-aside
// copies of its saves) and the setup's own temporary files. Anything else in the folder
// belongs to the user and stays.
const wchar_t* const kProgramFiles[] = {
    L"LmjCsAssistant.exe", L"LmjCsAssistant.exe.tmp", L"LmjCsAssistant.exe.bak",
    L"config.json",        L"config.json.tmp",        L"config.json.bad",
    L"local_kb.json",      L"local_kb.json.tmp",      L"Uninstall.exe.tmp",
};
// The assistant's own folder of logs, reports and dumps.
constexpr wchar_t kLogsFolder[] = L"logs";

// Deletes the entry of that name in the folder when it is a file, or a link as a link.
void DeleteFileEntry(const EntryHandle& folder, const std::wstring& name) {
    EntryHandle entry = folder.OpenChild(name);
    if (entry.kind() == EntryKind::kFile || entry.kind() == EntryKind::kLink) entry.Delete();
}

// A refusal when the folder or its logs folder, as opened, is a link (or not what its name
// names): the uninstall would delete files wherever it points. Empty when neither is one.
std::wstring LinkRefusal(const std::wstring& folder, const EntryHandle& install, const EntryHandle& logs) {
    const bool folder_linked = install.kind() != EntryKind::kFolder;
    const bool logs_linked = logs.kind() == EntryKind::kLink || logs.kind() == EntryKind::kOther;
    if (!folder_linked && !logs_linked) return std::wstring();
    return L"拒绝卸载：" + (folder_linked ? folder : PathJoin(folder, kLogsFolder)) +
           L" 是一个链接（联接点或符号链接），卸载不会进入链接删除别处的文件。"
           L"请先手动删除这个链接再卸载。";
}

bool ReadShortcutTarget(const std::wstring& link_path, std::wstring* target) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return false;
    }
    bool ok = false;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t buffer[kSetupPathBuffer] = {};
        if (SUCCEEDED(file->Load(link_path.c_str(), STGM_READ)) &&
            SUCCEEDED(link->GetPath(buffer, kSetupPathBuffer, nullptr, SLGP_RAWPATH))) {
            *target = buffer;
            ok = true;
        }
        file->Release();
    }
    link->Release();
    return ok;
}

// Deletion at the next restart; the note says the truth about whether it was arranged.
bool MarkForRestartDeletion(const std::wstring& uninstaller, const std::wstring& folder, bool with_folder,
                            std::wstring* error) {
    bool ok = MoveFileExW(uninstaller.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    if (with_folder) ok = MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) && ok;
    if (error != nullptr) {
        if (!error->empty()) *error += L"\n";
        if (ok) {
            *error += with_folder ? L"程序目录将在下次重启后删除。" : L"程序文件将在下次重启后删除。";
        } else {
            *error += L"卸载程序无法安排自身删除，请手动删除：" + uninstaller;
        }
    }
    if (!ok) SetupLog(FormatW(L"[ERR] 无法安排重启后删除 %ls err=%lu", uninstaller.c_str(), GetLastError()));
    return ok;
}

}  // namespace

std::wstring SelfRemovalCommand(const std::wstring& system_folder, const std::wstring& uninstaller,
                                const std::wstring& folder) {
    const std::wstring cmd = L"\"" + PathJoin(system_folder, L"cmd.exe") + L"\"";
    const std::wstring wait = L"\"" + PathJoin(system_folder, L"PING.EXE") + L"\" -n ";
    // /d: no AutoRun commands from the registry. The whole command stands in one pair of quotes,
    // which the command processor takes off, so the quoted paths inside stay as they are. rmdir
    // without /s: the folder goes only when nothing of the user's is left in it.
    return cmd + L" /d /c \"" + wait + L"6 127.0.0.1 >nul & del /f /q \"" + uninstaller + L"\" & " + wait +
           L"4 127.0.0.1 >nul & rmdir \"" + folder + L"\" & " + wait + L"4 127.0.0.1 >nul & del /f /q \"" +
           uninstaller + L"\" & rmdir \"" + folder + L"\"\"";
}

void RemoveShortcutsInto(const std::wstring& folder, const std::wstring& prefix) {
    const EntryHandle shortcuts = EntryHandle::OpenPath(folder);
    std::vector<ListedEntry> entries;
    if (!shortcuts.List(&entries)) return;
    for (const ListedEntry& entry : entries) {
        const std::wstring& name = entry.name;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || name.size() < 4 ||
            _wcsicmp(name.c_str() + name.size() - 4, L".lnk") != 0) {
            continue;
        }
        std::wstring target;
        if (ReadShortcutTarget(PathJoin(folder, name), &target) && !target.empty() && target.size() >= prefix.size() &&
            SamePathText(target.substr(0, prefix.size()), prefix)) {
            DeleteFileEntry(shortcuts, name);
        }
    }
}

void DeleteTree(const std::wstring& folder) { DeleteTreeAtPath(folder); }

bool UninstallFrom(const std::wstring& requested, std::wstring* error) {
    // Every rule and every deletion below works on the folder as the file system reads it.
    const std::wstring folder = FullInstallDir(requested);
    if (!LooksLikeInstallDir(folder)) {
        if (error != nullptr) {
            *error = L"拒绝卸载：" + requested + L" 不像本程序的安装目录（缺少主程序或卸载器，或位于系统/用户目录）。";
        }
        return false;
    }
    // The folder and its logs folder are judged as opened here, and everything below is deleted
    // through these handles, after the wait for running assistants too: a link put in their
    // place meanwhile is never entered.
    EntryHandle install = EntryHandle::OpenPath(folder);
    EntryHandle logs = install.OpenChild(kLogsFolder);
    const std::wstring link = LinkRefusal(folder, install, logs);
    if (!link.empty()) {
        if (error != nullptr) *error = link;
        return false;
    }
    StopRunningAssistants(error);

    SetWizardStatus(L"正在移除快捷方式…", 15);
    const std::wstring prefix = folder + L"\\";
    const std::wstring desktop = DesktopDir();
    RemoveShortcutsInto(desktop, prefix);
    DeleteFileEntry(EntryHandle::OpenPath(desktop), kShortcutFileName);
    const std::wstring programs = ProgramsMenuDir();
    if (!programs.empty()) {
        // The group loses the shortcut the setup made there, and goes only when that leaves it
        // empty: whatever else the user keeps in it stays.
        EntryHandle group = EntryHandle::OpenPath(PathJoin(programs, kSetupDisplayName));
        if (group.kind() == EntryKind::kFolder) {
            DeleteFileEntry(group, kShortcutFileName);
            group.Delete();
        }
    }

    SetWizardStatus(L"正在清理注册表…", 35);
    if (!SetAutorun(false, std::wstring())) SetupLog(L"[WARN] 开机自启项未能删除");
    DeleteUninstallRecord();

    SetWizardStatus(L"正在删除程序文件…", 60);
    for (const wchar_t* name : kProgramFiles) DeleteFileEntry(install, name);
    if (logs.kind() == EntryKind::kFolder) DeleteTreeByHandle(&logs);

    SetWizardStatus(L"清理完成", 100);
    return true;
}

bool FinishSelfRemoval(const std::wstring& requested, std::wstring* error) {
    const std::wstring folder = FullInstallDir(requested);
    if (folder.empty()) return false;
    const std::wstring uninstaller = PathJoin(folder, kUninstallerName);
    if (HasCommandUnsafeChar(uninstaller) || HasCommandUnsafeChar(folder)) {
        return MarkForRestartDeletion(uninstaller, folder, true, error);
    }
    // The system folder is also the command's working folder: outside the folder it removes, and
    // no place where anyone could leave a program for it to find.
    const std::wstring system_folder = SystemFolder();
    const std::wstring processor = SystemProgramPath(L"cmd.exe");
    if (system_folder.empty() || HasCommandUnsafeChar(system_folder)) {
        return MarkForRestartDeletion(uninstaller, folder, false, error);
    }
    std::wstring command = SelfRemovalCommand(system_folder, uninstaller, folder);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(processor.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        system_folder.c_str(), &startup, &info)) {
        return MarkForRestartDeletion(uninstaller, folder, false, error);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace lmj
