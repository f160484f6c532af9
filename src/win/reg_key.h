// An owning registry key (closed on destruction, movable, not copyable) with the few value
// reads and writes the programs use. Every call returns whether it worked.
#pragma once

#include <windows.h>

#include <string>

namespace lmj {

class RegKey {
public:
    RegKey() = default;
    ~RegKey() { Close(); }
    RegKey(RegKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens `path` under `root`, creating it when missing (Create) or not (Open). An empty key
    // (valid() false) when that fails; GetLastError then holds the system's reason.
    static RegKey Create(HKEY root, const wchar_t* path, REGSAM access);
    static RegKey Open(HKEY root, const wchar_t* path, REGSAM access);

    bool valid() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    // REG_SZ; the terminating null is stored as part of the data.
    bool SetString(const wchar_t* name, const std::wstring& text) const;
    bool SetDword(const wchar_t* name, DWORD value) const;
    // A REG_SZ or REG_EXPAND_SZ value (not expanded) up to its first null, when the stored data
    // fits `max_chars` characters; false for another type, a longer value or a missing one.
    bool ReadString(const wchar_t* name, std::wstring* text, size_t max_chars = 32767) const;
    // True when the value is gone afterwards (also when it was never there).
    bool DeleteValue(const wchar_t* name) const;

private:
    void Close();
    HKEY key_ = nullptr;
};

}  // namespace lmj
