#include "setup/setup_registry.h"

#include "core/text_util.h"
#include "core/version.h"
#include "setup/setup_names.h"

namespace lmj {

namespace {

void WriteValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS) {
        return;
    }
    RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(h);
}

}  // namespace

void WriteRegString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    // The terminating null is part of the stored data.
    WriteValue(root, key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void WriteRegDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
    WriteValue(root, key, name, REG_DWORD, &value, sizeof(value));
}

void SetAutorun(const std::wstring& exe_path, bool on) {
    if (on) {
        WriteRegString(HKEY_CURRENT_USER, kRunKey, kAutorunValueName, L"\"" + exe_path + L"\"");
        return;
    }
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    RegDeleteValueW(h, kAutorunValueName);
    RegCloseKey(h);
}

void WriteUninstallRecord(const std::wstring& folder) {
    const std::wstring exe = PathJoin(folder, kAssistantExeName);
    const std::wstring uninstall = L"\"" + PathJoin(folder, kUninstallerName) + L"\" /uninstall";
    WriteRegString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayName", L"鹿鸣集客服助手（Vetra 版）");
    WriteRegString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", CurrentVersion());
    WriteRegString(HKEY_CURRENT_USER, kUninstallKey, L"Publisher", L"青屿兰官方旗舰店");
    WriteRegString(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", folder);
    WriteRegString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayIcon", exe);
    WriteRegString(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString", uninstall);
    WriteRegString(HKEY_CURRENT_USER, kUninstallKey, L"QuietUninstallString", uninstall + L" /S");
    WriteRegDword(HKEY_CURRENT_USER, kUninstallKey, L"NoModify", 1);
    WriteRegDword(HKEY_CURRENT_USER, kUninstallKey, L"NoRepair", 1);
    HANDLE file = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size = {};
    const BOOL sized = GetFileSizeEx(file, &size);
    CloseHandle(file);
    if (sized) WriteRegDword(HKEY_CURRENT_USER, kUninstallKey, L"EstimatedSize", static_cast<DWORD>(size.QuadPart / 1024));
}

void DeleteUninstallRecord() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
}

std::wstring ReadInstallLocation() {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return std::wstring();
    wchar_t buffer[kSetupPathBuffer] = {};
    DWORD type = 0;
    DWORD size = sizeof(buffer) - sizeof(wchar_t);  // room for a terminator the data may lack
    const LONG rc = RegQueryValueExW(h, L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::wstring();
    buffer[size / sizeof(wchar_t)] = L'\0';
    return buffer;
}

}  // namespace lmj
