/*
 * Writes, deletes and reads the per-user key from which the system's app list shows the program
 * and starts its uninstaller; the functions share only that key's path, and the writer and the
 * deleter report no failure to their caller.
 */
#include "setup/setup_registry.h"

#include "core/text_util.h"
#include "core/version.h"
#include "setup/setup_names.h"
#include "win/reg_key.h"
#include "win/unique_handle.h"

namespace lmj {

void WriteUninstallRecord(const std::wstring& folder) {
    const std::wstring exe = PathJoin(folder, kAssistantExeName);
    // The quotes keep a path with spaces in one piece, as in "D:\My Apps\LmjCsDesk\Uninstall.exe"
    // /uninstall. The quiet command below adds /S to the same text.
    const std::wstring uninstall = L"\"" + PathJoin(folder, kUninstallerName) + L"\" /uninstall";
    const RegKey key = RegKey::Create(HKEY_CURRENT_USER, kUninstallKey, KEY_SET_VALUE);
    key.SetString(L"DisplayName", L"鹿鸣集客服助手（Vetra 版）");
    key.SetString(L"DisplayVersion", CurrentVersion());
    key.SetString(L"Publisher", L"青屿兰官方旗舰店");
    key.SetString(L"InstallLocation", folder);
    key.SetString(L"DisplayIcon", exe);
    key.SetString(L"UninstallString", uninstall);
    key.SetString(L"QuietUninstallString", uninstall + L" /S");
    key.SetDword(L"NoModify", 1);
    key.SetDword(L"NoRepair", 1);
    // The size comes from the executable on disk, so it must be in place before this call;
    // otherwise the value is left out. The unit is KB: 5242880 bytes are recorded as 5120.
    const UniqueHandle file(CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (file && GetFileSizeEx(file.get(), &size))
        key.SetDword(L"EstimatedSize", static_cast<DWORD>(size.QuadPart / 1024));
}

void DeleteUninstallRecord() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
}

std::wstring ReadInstallLocation() {
    std::wstring folder;
    RegKey::Open(HKEY_CURRENT_USER, kUninstallKey, KEY_QUERY_VALUE)
        .ReadString(L"InstallLocation", &folder, kSetupPathBuffer);
    return folder;
}

}  // namespace lmj
