// What the setup keeps in the current user's registry besides the autorun value (win/autorun.h):
// the uninstall record shown in the system's list of apps.
#pragma once

#include <windows.h>

#include <string>

namespace lmj {

// The uninstall record for an install in that folder.
void WriteUninstallRecord(const std::wstring& folder);
// Deletes the uninstall key with all it holds.
void DeleteUninstallRecord();
// The record's "InstallLocation" when it is a non-empty string value; empty otherwise.
std::wstring ReadInstallLocation();

}  // namespace lmj
