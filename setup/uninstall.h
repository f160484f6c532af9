// Removing an installed assistant, and the uninstaller removing itself afterwards.
#pragma once

#include <string>

namespace lmj {

// Removes the shortcuts that point into the folder, the autorun value, the uninstall record
// and the program's own files (the installed files, what the assistant writes beside itself
// and its logs folder). Files of anyone else stay, and so does the folder then. False only
// when the folder is refused (nothing touched, refusal in the error text): not a full path
// to one of our installs (FullInstallDir, LooksLikeInstallDir), or the folder or its logs
// folder is a junction or symbolic link. On true the error text may hold a note for the
// user. The uninstaller itself stays for FinishSelfRemoval.
bool UninstallFrom(const std::wstring& folder, std::wstring* error);

// The uninstaller and the then empty folder removed after this process has ended: a hidden
// command processor, started from outside the folder, waits, deletes the uninstaller and
// removes the folder only when it is empty. Paths a command line could misread, or a command
// processor that cannot start, fall back to deletion at the next restart. Call it after the
// last message box. A note for the user is appended to the error text; false when nothing
// could be arranged.
bool FinishSelfRemoval(const std::wstring& folder, std::wstring* error);

// The command line of the self-removal for these two paths (none of the three folders may hold
// a character that HasCommandUnsafeChar reports). The command processor and the program it
// waits with are named by their full paths in `system_folder`: a program named without its
// folder would be looked for in the uninstaller's folder and the current folder first.
std::wstring SelfRemovalCommand(const std::wstring& system_folder, const std::wstring& uninstaller,
                                const std::wstring& folder);

// Deletes the shortcuts in the folder whose stored target begins with the prefix.
void RemoveShortcutsInto(const std::wstring& folder, const std::wstring& prefix);
// Deletes the folder with everything inside; failures are ignored. A junction or symbolic
// link, the folder itself or anything in it, is removed as a link and never entered.
void DeleteTree(const std::wstring& folder);

}  // namespace lmj
