// The system folder (System32) and what this program takes from it. A system program or DLL
// named without its folder is looked for in the caller's own folder and the current folder
// first, and both may be writable by anyone who runs as the user; so every system program is
// started by its full path, and DLLs are loaded from the system folder only.
#pragma once

#include <string>

namespace lmj {

// The system folder as the system names it ("C:\Windows\system32"); "" when it gives none.
std::wstring SystemFolder();
// The program's full path in the system folder ("cmd.exe" -> "C:\Windows\system32\cmd.exe");
// "" when the system folder is unknown.
std::wstring SystemProgramPath(const std::wstring& file_name);

// From here on this process loads DLLs from the system folder only: a DLL named like a system
// one that someone left beside the program (a folder the user can write) or in the current
// folder is never loaded, neither by the imports the programs load on first use (they are
// delay-loaded, see lmj_delay_load in cmake/lmj.cmake) nor by anything loaded later. Called
// first thing in both programs, before anything can need such a DLL. False when the system
// refuses.
bool LoadDllsFromSystemFolderOnly();

}  // namespace lmj
