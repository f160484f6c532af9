// Entry of LmjCsSetup.exe: a silent install, a silent uninstall, or the wizard.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "core/text_util.h"
#include "setup/install.h"
#include "setup/setup_log.h"
#include "setup/setup_names.h"
#include "setup/setup_options.h"
#include "setup/setup_paths.h"
#include "setup/setup_registry.h"
#include "setup/uninstall.h"
#include "setup/wizard.h"
#include "win/delay_load.h"
#include "win/system_folder.h"

namespace lmj {
namespace {

int RunSilentUninstall(std::wstring folder, bool folder_given) {
    if (!folder_given) {
        const std::wstring recorded = ReadInstallLocation();
        if (!recorded.empty()) folder = recorded;
    }
    // A folder given as no full path (relative, "..") is refused below, whether it exists or not.
    const std::wstring full = FullInstallDir(folder);
    if (!full.empty() && !IsDirectory(full)) return kExitOk;
    std::wstring error;
    if (!UninstallFrom(folder, &error)) {
        SetupLog(L"[ERR] 静默卸载被拒绝 " + folder + L"：" + error);
        return kExitRefused;
    }
    FinishSelfRemoval(full, nullptr);
    SetupLog(L"[OK] 静默卸载完成 " + full);
    return kExitOk;
}

int RunSilentInstall(const SetupOptions& options, const std::wstring& folder) {
    if (!IsAcceptableInstallDir(folder, SystemFolderRuleEnv())) {
        SetupLog(L"[ERR] 静默安装被拒绝 " + folder + L"：" + RefusedInstallFolderText(folder));
        return kExitRefused;
    }
    InstallOptions install;
    install.folder = FullInstallDir(folder);
    const bool shortcuts = !options.no_shortcut;
    install.create_shortcuts = install.desktop_shortcut = install.start_menu_shortcut = shortcuts;
    install.autorun = options.autorun;
    std::wstring error;
    if (!InstallTo(install, &error)) {
        SetupLog(L"[ERR] " + error);
        return kExitInstallFailed;
    }
    SetupLog(L"[OK] 静默安装完成 " + install.folder);
    return kExitOk;
}

int RunWizard(const SetupOptions& options) {
    // A /D= folder that is no full path is shown as given, for the folder rules to refuse.
    std::wstring folder = options.folder.empty() ? DefaultInstallDir() : FullInstallDir(options.folder);
    if (folder.empty()) folder = options.folder;
    if (options.uninstall && options.folder.empty()) {
        const std::wstring recorded = ReadInstallLocation();
        if (!recorded.empty()) folder = recorded;
    }
    FrameFailure failure = FrameFailure::kNone;
    if (OpenWizard(options.uninstall, folder, &failure) == nullptr) {
        return failure == FrameFailure::kClass ? kExitClassFailed : kExitWindowFailed;
    }
    RunWizardLoop();
    return kExitOk;
}

}  // namespace
}  // namespace lmj

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    using namespace lmj;
    // Before anything that loads a DLL: the common controls and the theme calls below are
    // delay-loaded and come from the system folder only, never from beside this program; one
    // that cannot be had is logged and its call fails, the program goes on.
    LoadDllsFromSystemFolderOnly();
    HandleDelayLoadFailures([](const std::wstring& line) { SetupLog(L"[ERR] " + line); });
    // Looked up at run time: older systems lack the call, and the manifest asks for it as well.
    using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        if (auto set_context = reinterpret_cast<SetContextFn>(
                reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
            set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        }
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    const SetupOptions options = ParseSetupArgs();
    int code = kExitOk;
    if (options.silent) {
        // A folder from the command line must be a full path: the rules refuse anything else
        // rather than guess which folder a relative one meant.
        const std::wstring folder = options.folder.empty() ? DefaultInstallDir() : options.folder;
        code =
            options.uninstall ? RunSilentUninstall(folder, !options.folder.empty()) : RunSilentInstall(options, folder);
    } else {
        code = RunWizard(options);
    }
    CoUninitialize();
    return code;
}
