/*
 * Puts the assistant into a folder and registers it with Windows. InstallTo drives the work: it
 * checks the folder, stops running assistants, writes the executable and the first config from
 * resources, then adds the uninstaller, shortcuts, autorun value and uninstall record. The steps
 * up to the config can end the install with an error text; later ones do not, and a failed
 * uninstaller copy or autorun change is just logged. File replacement goes through
 * RetryWhileLocked, since a program that is ending may hold its file a little longer. Shortcuts
 * need COM to be initialised on the calling thread.
 */
#include "setup/install.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "core/text_util.h"
#include "setup/setup_log.h"
#include "setup/setup_names.h"
#include "setup/setup_paths.h"
#include "setup/setup_registry.h"
#include "setup/stop_assistants.h"
#include "setup/wizard.h"
#include "win/atomic_file.h"
#include "win/autorun.h"
#include "win/module_path.h"

namespace lmj {

namespace {

// Twelve attempts with 250 ms after each failure give a locked file about three seconds to become
// free.
constexpr int kLockedAttempts = 12;
constexpr DWORD kLockedWaitMs = 250;
constexpr wchar_t kShortcutDescription[] = L"鹿鸣集客服助手 4 店全自动";

// Access denied counts as a lock because Windows reports it when the executable to be replaced is
// still running. A real lack of rights looks the same and also uses up all attempts.
bool IsLockError(DWORD err) {
    return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_USER_MAPPED_FILE;
}

// Runs the step again while it fails on a file that another program holds (an assistant still
// ending, a virus scanner reading the new file); the last error in *err.
template <typename Step>
bool RetryWhileLocked(Step step, DWORD* err) {
    // The step must leave its reason in GetLastError when it returns false. An error that is no
    // lock, such as a full disk, ends the loop at once.
    for (int attempt = 0; attempt < kLockedAttempts; ++attempt) {
        if (step()) return true;
        *err = GetLastError();
        if (!IsLockError(*err)) break;
        Sleep(kLockedWaitMs);
    }
    return false;
}

// The results of the shortcut calls are not used, so a shortcut that cannot be made does not stop
// the install.
void CreateShortcuts(const InstallOptions& options, const std::wstring& exe) {
    if (!options.create_shortcuts) return;
    const std::wstring name = kShortcutFileName;
    if (options.desktop_shortcut) {
        CreateShortcut(PathJoin(DesktopDir(), name), exe, L"", options.folder, kShortcutDescription, exe);
    }
    const std::wstring programs = ProgramsMenuDir();
    if (options.start_menu_shortcut && !programs.empty()) {
        const std::wstring group = PathJoin(programs, kSetupDisplayName);
        CreateDirectories(group);
        CreateShortcut(PathJoin(group, name), exe, L"", options.folder, kShortcutDescription, exe);
    }
}

// The setup copies itself as the uninstaller, through a temporary file like the executable.
void CopyUninstaller(const std::wstring& target) {
    const std::wstring self = ExecutablePath();
    // When the setup already runs from the target path there is nothing to copy, and a program
    // cannot replace its own running file.
    if (self.empty() || SamePathText(self, target)) return;
    // The temporary file lies beside the target, so the move stays on one volume and the old
    // uninstaller remains until the new one is complete.
    const std::wstring temp = target + L".tmp";
    DWORD err = 0;
    if (!CopyFileW(self.c_str(), temp.c_str(), FALSE)) {
        err = GetLastError();
    } else if (RetryWhileLocked(
                   [&] {
                       return MoveFileExW(temp.c_str(), target.c_str(),
                                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
                   },
                   &err)) {
        return;
    }
    // Reached only on failure, to remove what is left of the temporary file; after a successful
    // move it no longer exists.
    DeleteFileW(temp.c_str());
    SetupLog(L"[ERR] 卸载程序写入失败 " + target + FormatW(L" err=%lu", err));
}

}  // namespace

std::wstring RefusedInstallFolderText(const std::wstring& folder) {
    return L"拒绝安装到：" + folder +
           L"。请选择名称含 LmjCs 的子文件夹（不能是磁盘根目录、系统目录或用户目录），例如默认的 " +
           DefaultInstallDir();
}

bool ExtractResourceToFile(int resource_id, const std::wstring& path) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource_id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (found == nullptr) {
        SetupLog(FormatW(L"[ERR] 找不到资源 %d", resource_id));
        return false;
    }
    const DWORD size = SizeofResource(module, found);
    // An empty resource is treated as a failure, so no file of zero bytes is written.
    HGLOBAL loaded = size == 0 ? nullptr : LoadResource(module, found);
    const void* data = loaded == nullptr ? nullptr : LockResource(loaded);
    if (data == nullptr) return false;
    CreateDirectories(ParentDir(path));
    DWORD err = 0;
    // A folder with the file's name can never be replaced by it. Failing here avoids the full
    // wait, since access denied would be retried as a lock.
    if (IsDirectory(path)) {
        err = ERROR_ACCESS_DENIED;
    } else if (RetryWhileLocked([&] { return WriteFileAtomic(path, data, size); }, &err)) {
        return true;
    }
    SetupLog(L"[ERR] 写入失败 " + path + FormatW(L" err=%lu", err));
    return false;
}

bool CreateShortcut(const std::wstring& link_path, const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& working_dir, const std::wstring& description, const std::wstring& icon_path) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return false;
    }
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    link->SetWorkingDirectory(working_dir.c_str());
    link->SetDescription(description.c_str());
    if (!icon_path.empty()) link->SetIconLocation(icon_path.c_str(), 0);
    bool saved = false;
    IPersistFile* file = nullptr;
    // The link object is saved through its second interface, and both references are released
    // whether or not the save works.
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        saved = SUCCEEDED(file->Save(link_path.c_str(), TRUE));
        file->Release();
    }
    link->Release();
    return saved;
}

bool InstallTo(const InstallOptions& requested, std::wstring* error) {
    auto fail = [error](const std::wstring& text) {
        if (error != nullptr) *error = text;
        return false;
    };
    if (!IsAcceptableInstallDir(requested.folder, SystemFolderRuleEnv())) {
        return fail(RefusedInstallFolderText(requested.folder));
    }
    // Files, shortcuts and the uninstall record all name the folder as the rules judged it.
    InstallOptions options = requested;
    // The checks came first on the folder as requested; from here on just the full path is used.
    options.folder = FullInstallDir(requested.folder);
    // Comes before any file is written, because a running assistant keeps its executable locked.
    if (!StopRunningAssistants(error)) return false;

    SetWizardStatus(L"正在创建安装目录…", 8);
    if (!CreateDirectories(options.folder)) return fail(L"无法创建目录：" + options.folder);

    const std::wstring exe = PathJoin(options.folder, kAssistantExeName);
    SetWizardStatus(L"正在释放主程序…", 30);
    if (!ExtractResourceToFile(kAssistantExeResource, exe)) {
        return fail(L"释放主程序失败，请检查磁盘空间或杀毒软件拦截。");
    }

    SetWizardStatus(L"正在写入配置…", 52);
    const std::wstring config = PathJoin(options.folder, kConfigFileName);
    // An existing config.json is left alone, so an upgrade keeps the user's settings.
    if (!IsRegularFile(config) && !ExtractResourceToFile(kInitialConfigResource, config)) {
        return fail(L"写入 config.json 失败。");
    }

    SetWizardStatus(L"正在准备卸载程序…", 66);
    CopyUninstaller(PathJoin(options.folder, kUninstallerName));

    SetWizardStatus(L"正在创建快捷方式…", 78);
    CreateShortcuts(options, exe);

    SetWizardStatus(L"正在写入注册表…", 88);
    // Runs for both choices, since switching autorun off has to remove a value set by an earlier
    // install.
    if (!SetAutorun(options.autorun, exe))
        SetupLog(options.autorun ? L"[ERR] 开机自启写入失败" : L"[WARN] 开机自启项未能删除");
    WriteUninstallRecord(options.folder);

    // Tells the shell to refresh its icons and associations.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    SetWizardStatus(L"安装完成", 100);
    return true;
}

}  // namespace lmj
