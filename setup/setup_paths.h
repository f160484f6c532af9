// Folders and paths of the setup program: where it installs by default, the user's desktop
// and start menu, small path edits, and the rules that tell an acceptable install folder.
#pragma once

#include <string>

namespace lmj {

// Whole-text comparison ignoring case (ordinal, as the file system compares names).
bool SamePathText(const std::wstring& a, const std::wstring& b);
// An environment variable of 1 to 519 characters; empty otherwise (missing or too long).
std::wstring BoundedEnv(const wchar_t* name);

// LOCALAPPDATA (else USERPROFILE, else "C:\") followed by "LmjCsDesk".
std::wstring DefaultInstallDir();
std::wstring DefaultInstallDirFrom(const std::wstring& local_app_data, const std::wstring& user_profile);
// The user's desktop folder; USERPROFILE\Desktop when the system gives none.
std::wstring DesktopDir();
// The user's start-menu Programs folder; empty when the system gives none.
std::wstring ProgramsMenuDir();
// The text before the last '\' or '/'; "." without one.
std::wstring ParentDir(const std::wstring& path);
// Trailing '\' and '/' removed while the text is longer than `keep` characters.
std::wstring StripTrailingSeparators(const std::wstring& path, size_t keep = 0);
// An install folder as the file system will read it: "/" as "\", "." segments and the
// trailing dots and spaces of the last name dropped, trailing separators removed down to a
// drive root. Empty when the text is longer than 520 characters, is no full path
// (NormalizeFullPath: relative "LmjCs", drive-relative "C:LmjCs", rooted "\LmjCs", a device
// path, a control character) or holds a ".." segment.
std::wstring FullInstallDir(const std::wstring& folder);

// The file attributes of a path; INVALID_FILE_ATTRIBUTES when it cannot be read.
unsigned long PathAttributes(const std::wstring& path);

bool IsDirectory(const std::wstring& path);
bool IsRegularFile(const std::wstring& path);
// True when the folder exists afterwards or was created (parents first).
bool CreateDirectories(const std::wstring& path);

// What the folder rules compare against; empty members skip their rule.
struct FolderRuleEnv {
    std::wstring windows_dir;
    std::wstring user_profile;
};
FolderRuleEnv SystemFolderRuleEnv();

// The name rules an install folder must pass, for install and uninstall alike, judged on
// FullInstallDir of the text (so a relative folder or a ".." segment fails): 4 to 520
// characters, not a drive root, not the Windows or System32 folder, not the user's profile
// folder, its Desktop or its Documents, and "LmjCs" in the name.
bool IsAcceptableInstallDir(const std::wstring& folder, const FolderRuleEnv& env);
// The uninstall's safety rules: the name rules plus the assistant or the uninstaller present.
bool LooksLikeInstallDir(const std::wstring& folder);

// True when the text holds a character that a command line could misread: " & | % ^ < >.
bool HasCommandUnsafeChar(const std::wstring& text);

}  // namespace lmj
