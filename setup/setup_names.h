// Names and fixed values that every part of the setup program shares.
#pragma once

namespace lmj {

constexpr wchar_t kSetupDisplayName[] = L"鹿鸣集客服助手";
// The shortcut the setup makes on the desktop and in the start-menu group of that name.
constexpr wchar_t kShortcutFileName[] = L"鹿鸣集客服助手.lnk";
constexpr wchar_t kAssistantExeName[] = L"LmjCsAssistant.exe";
constexpr wchar_t kUninstallerName[] = L"Uninstall.exe";
constexpr wchar_t kConfigFileName[] = L"config.json";
constexpr wchar_t kDefaultFolderName[] = L"LmjCsDesk";
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LmjCsDesk";
constexpr wchar_t kSetupWindowClass[] = L"LmjCsSetupWindow";
constexpr wchar_t kSetupLogName[] = L"LmjCsSetup.log";

// Resources of the setup executable.
constexpr int kSetupIconResource = 101;
constexpr int kAssistantExeResource = 1000;
constexpr int kInitialConfigResource = 1001;

// Buffers for values read from the system (environment, module name, registry, folders).
constexpr unsigned kSetupPathBuffer = 520;

// Exit codes of the setup process, each naming one outcome (scripts read 0, 1 and 2).
constexpr int kExitOk = 0;
constexpr int kExitInstallFailed = 1;
constexpr int kExitRefused = 2;       // silent uninstall (or install) refused the folder
constexpr int kExitWindowFailed = 3;  // the wizard's window could not be created
constexpr int kExitClassFailed = 4;   // the wizard's window class could not be registered

}  // namespace lmj
