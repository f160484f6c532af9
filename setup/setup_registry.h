// The two things the setup keeps in the current user's registry: the autorun value that starts
// the assistant at logon, and the uninstall record shown in the system's list of apps.
#pragma once

#include <windows.h>

#include <string>

namespace lmj {

// On: the Run key's value holds the quoted executable path. Off: the value is deleted.
void SetAutorun(const std::wstring& exe_path, bool on);
void WriteRegString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& text);
void WriteRegDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value);
// The uninstall record for an install in that folder.
void WriteUninstallRecord(const std::wstring& folder);
// Deletes the uninstall key with all it holds.
void DeleteUninstallRecord();
// The record's "InstallLocation" when it is a non-empty string value; empty otherwise.
std::wstring ReadInstallLocation();

}  // namespace lmj
