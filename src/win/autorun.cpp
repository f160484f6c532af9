/*
 * Writes, deletes and looks up the current user's logon value, opening the Run key anew in each
 * call with only the right that call needs.
 */
#include "win/autorun.h"

#include "win/reg_key.h"

namespace lmj {

std::wstring AutorunCommand(const std::wstring& exe_path) { return L"\"" + exe_path + L"\""; }

bool SetAutorun(bool on, const std::wstring& exe_path) {
    if (!on) {
        const RegKey key = RegKey::Open(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE);
        // Without a Run key there is no value to delete, so that counts as success.
        return key.valid() ? key.DeleteValue(kAutorunValueName) : GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    if (exe_path.empty()) return false;
    return RegKey::Create(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE)
        .SetString(kAutorunValueName, AutorunCommand(exe_path));
}

bool AutorunPresent() {
    std::wstring value;
    return RegKey::Open(HKEY_CURRENT_USER, kRunKey, KEY_QUERY_VALUE).ReadString(kAutorunValueName, &value) &&
           !value.empty();
}

}  // namespace lmj
