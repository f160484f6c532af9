// The system folder (System32) and the programs in it. A system program named without its
// folder is looked for in the caller's own folder and the current folder first, and both may
// be writable by anyone who runs as the user; so every system program is started by its full
// path here.
#pragma once

#include <string>

namespace lmj {

// The system folder as the system names it ("C:\Windows\system32"); "" when it gives none.
std::wstring SystemFolder();
// The program's full path in the system folder ("cmd.exe" -> "C:\Windows\system32\cmd.exe");
// "" when the system folder is unknown.
std::wstring SystemProgramPath(const std::wstring& file_name);

}  // namespace lmj
