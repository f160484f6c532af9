/*
 * Wraps the Win32 registry calls around one owned HKEY. Create and Open give a key that is either
 * open or empty and pass the outcome on through SetLastError, because the registry functions
 * return their error code instead of setting it. The value methods test valid() first, so on an
 * empty key they fail without calling the system.
 */
#include "win/reg_key.h"

#include <cwchar>
#include <vector>

namespace lmj {

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        Close();
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

void RegKey::Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
}

RegKey RegKey::Create(HKEY root, const wchar_t* path, REGSAM access) {
    RegKey key;
    const LONG rc =
        RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key.key_, nullptr);
    // Cleared so that the destructor cannot close a handle that was never opened.
    if (rc != ERROR_SUCCESS) key.key_ = nullptr;
    SetLastError(static_cast<DWORD>(rc));
    return key;
}

RegKey RegKey::Open(HKEY root, const wchar_t* path, REGSAM access) {
    RegKey key;
    const LONG rc = RegOpenKeyExW(root, path, 0, access, &key.key_);
    if (rc != ERROR_SUCCESS) key.key_ = nullptr;
    SetLastError(static_cast<DWORD>(rc));
    return key;
}

bool RegKey::SetString(const wchar_t* name, const std::wstring& text) const {
    // In bytes, terminator included: "ab" gives (2 + 1) * 2 = 6.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return valid() &&
           RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
}

bool RegKey::SetDword(const wchar_t* name, DWORD value) const {
    return valid() && RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
                          ERROR_SUCCESS;
}

bool RegKey::ReadString(const wchar_t* name, std::wstring* text, size_t max_chars) const {
    text->clear();
    if (!valid()) return false;
    // Room for a terminator the stored data may lack.
    std::vector<wchar_t> buffer(max_chars + 1, L'\0');
    DWORD type = 0;
    // The extra element is not offered to the system, so it stays null. A stored terminator counts
    // towards the limit: "ab" written by SetString needs max_chars of at least 3.
    DWORD bytes = static_cast<DWORD>(max_chars * sizeof(wchar_t));
    const LONG rc = RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // Read as a string: it ends at its first null, as the system's readers take it.
    text->assign(buffer.data(), wcsnlen(buffer.data(), bytes / sizeof(wchar_t)));
    return true;
}

bool RegKey::DeleteValue(const wchar_t* name) const {
    if (!valid()) return false;
    const LONG rc = RegDeleteValueW(key_, name);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace lmj
