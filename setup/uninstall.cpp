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

void DeleteAsFile(const std::wstring& path) {
    // Attributes set through a link would change its target: a link is deleted as it is.
    if (!IsReparsePoint(path)) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

bool IsLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes a junction or symbolic link itself; what it points at is not ours to delete.
void RemoveLink(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

// A refusal when the folder or its logs folder is a link: the uninstall would delete files
// wherever it points. Empty when neither is one.
std::wstring LinkRefusal(const std::wstring& folder) {
    for (const std::wstring& path : {folder, PathJoin(folder, kLogsFolder)}) {
        if (IsReparsePoint(path)) {
            return L"拒绝卸载：" + path +
                   L" 是一个链接（联接点或符号链接），卸载不会进入链接删除别处的文件。"
                   L"请先手动删除这个链接再卸载。";
        }
    }
    return std::wstring();
}

bool IsDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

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
    WIN32_FIND_DATAW data = {};
    HANDLE find = FindFirstFileW(PathJoin(folder, L"*.lnk").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> links;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) links.push_back(PathJoin(folder, data.cFileName));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const std::wstring& link : links) {
        std::wstring target;
        if (ReadShortcutTarget(link, &target) && !target.empty() && target.size() >= prefix.size() &&
            SamePathText(target.substr(0, prefix.size()), prefix)) {
            DeleteFileW(link.c_str());
        }
    }
}

void DeleteTree(const std::wstring& folder) {
    const DWORD own = PathAttributes(folder);
    if (IsLink(own)) {
        RemoveLink(folder, own);
        return;
    }
    std::vector<std::wstring> subfolders;
    WIN32_FIND_DATAW data = {};
    HANDLE find = FindFirstFileW(PathJoin(folder, L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (IsDots(data.cFileName)) continue;
            const std::wstring path = PathJoin(folder, data.cFileName);
            const DWORD attributes = PathAttributes(path);
            if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // gone meanwhile, or unknown: left alone
            if (IsLink(attributes)) {
                RemoveLink(path, attributes);
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                subfolders.push_back(path);
            } else {
                DeleteAsFile(path);
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    for (const std::wstring& sub : subfolders) DeleteTree(sub);
    RemoveDirectoryW(folder.c_str());
}

bool UninstallFrom(const std::wstring& requested, std::wstring* error) {
    // Every rule and every deletion below works on the folder as the file system reads it.
    const std::wstring folder = FullInstallDir(requested);
    if (!LooksLikeInstallDir(folder)) {
        if (error != nullptr) {
            *error = L"拒绝卸载：" + requested + L" 不像本程序的安装目录（缺少主程序或卸载器，或位于系统/用户目录）。";
        }
        return false;
    }
    const std::wstring link = LinkRefusal(folder);
    if (!link.empty()) {
        if (error != nullptr) *error = link;
        return false;
    }
    StopRunningAssistants(error);

    SetWizardStatus(L"正在移除快捷方式…", 15);
    const std::wstring prefix = folder + L"\\";
    const std::wstring desktop = DesktopDir();
    RemoveShortcutsInto(desktop, prefix);
    DeleteFileW(PathJoin(desktop, std::wstring(kSetupDisplayName) + L".lnk").c_str());
    const std::wstring programs = ProgramsMenuDir();
    if (!programs.empty()) {
        const std::wstring group = PathJoin(programs, kSetupDisplayName);
        if (!IsReparsePoint(group)) RemoveShortcutsInto(group, prefix);
        DeleteTree(group);
    }

    SetWizardStatus(L"正在清理注册表…", 35);
    if (!SetAutorun(false, std::wstring())) SetupLog(L"[WARN] 开机自启项未能删除");
    DeleteUninstallRecord();

    SetWizardStatus(L"正在删除程序文件…", 60);
    for (const wchar_t* name : kProgramFiles) {
        const std::wstring path = PathJoin(folder, name);
        if (IsRegularFile(path)) DeleteAsFile(path);
    }
    const std::wstring logs = PathJoin(folder, kLogsFolder);
    if (IsDirectory(logs)) DeleteTree(logs);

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
