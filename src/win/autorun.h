// The value that starts the assistant at logon: "LmjCsAssistant" under the current user's Run
// key, holding the executable's path in quotes. The setup and the main window's check box both
// write it here, so an install and a later click agree on what is stored.
#pragma once

#include <string>

namespace lmj {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kAutorunValueName[] = L"LmjCsAssistant";

// The stored text for an executable: its path in double quotes.
std::wstring AutorunCommand(const std::wstring& exe_path);
// On: writes AutorunCommand(exe_path); an empty path writes nothing (the value would start
// nothing) and fails. Off: deletes the value (`exe_path` unused). True when the Run key now
// says what was asked.
bool SetAutorun(bool on, const std::wstring& exe_path);
// Whether the value exists as a non-empty string.
bool AutorunPresent();

}  // namespace lmj
