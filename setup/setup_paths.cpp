/*
 * Works out the setup's folders and decides which ones may be installed into or removed.
 * FullInstallDir brings a text to one spelling, IsAcceptableInstallDir judges that spelling
 * against the folders gathered by SystemFolderRuleEnv, and LooksLikeInstallDir also looks at the
 * disk. A folder that cannot be determined travels as an empty string, which the later checks
 * reject or skip.
 */
#include "setup/setup_paths.h"

#include <windows.h>
#include <shlobj.h>

#include "core/text_util.h"
#include "setup/setup_names.h"
#include "win/full_path.h"

namespace lmj {

bool SamePathText(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring BoundedEnv(const wchar_t* name) {
    wchar_t buffer[kSetupPathBuffer] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, kSetupPathBuffer);
    // For a value that does not fit, the call returns the size it needs, terminator included: 520
    // characters give 521. The second test therefore drops the value instead of passing on an
    // unusable buffer.
    if (n == 0 || n >= kSetupPathBuffer) return std::wstring();
    return std::wstring(buffer, n);
}

std::wstring DefaultInstallDirFrom(const std::wstring& local_app_data, const std::wstring& user_profile) {
    std::wstring base = !local_app_data.empty() ? local_app_data
                        : !user_profile.empty() ? user_profile
                                                : std::wstring(L"C:\\");
    // back() needs a non-empty text, which the "C:\" fallback guarantees. "D:\Data" gets a
    // separator and "D:\" keeps its own, so neither ends up with two.
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    return base + kDefaultFolderName;
}

std::wstring DefaultInstallDir() {
    return DefaultInstallDirFrom(BoundedEnv(L"LOCALAPPDATA"), BoundedEnv(L"USERPROFILE"));
}

namespace {

std::wstring SpecialFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return std::wstring();
    return buffer;
}

}  // namespace

std::wstring DesktopDir() {
    std::wstring dir = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
    if (!dir.empty()) return dir;
    std::wstring profile = BoundedEnv(L"USERPROFILE");
    if (profile.empty()) profile = L"C:\\";
    return PathJoin(profile, L"Desktop");
}

std::wstring ProgramsMenuDir() { return SpecialFolder(CSIDL_PROGRAMS); }

std::wstring ParentDir(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return L".";
    // A trailing separator counts as the last one: "C:\A\" gives "C:\A", not "C:\".
    return path.substr(0, cut);
}

std::wstring StripTrailingSeparators(const std::wstring& path, size_t keep) {
    std::wstring out = path;
    while (out.size() > keep && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
    return out;
}

std::wstring FullInstallDir(const std::wstring& folder) {
    // ".." is refused before and after resolving: the system may read a name of dots as a step up.
    std::wstring full;
    // The order matters: `full` has a value to check only after NormalizeFullPath has succeeded,
    // and the length limit comes before the other work.
    if (folder.size() > kSetupPathBuffer || HasParentSegment(folder) || !NormalizeFullPath(folder, &full) ||
        HasParentSegment(full)) {
        return std::wstring();
    }
    // Three characters keep "C:\" whole. Cut down to "C:", it would mean the current folder on
    // that drive instead of its root.
    return StripTrailingSeparators(full, 3);
}

unsigned long PathAttributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool IsDirectory(const std::wstring& path) {
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a directory.
    const DWORD a = PathAttributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::wstring& path) {
    const DWORD a = PathAttributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CreateDirectories(const std::wstring& path) {
    if (IsDirectory(path)) return true;
    const size_t cut = path.find_last_of(L"\\/");
    // The separator right after a drive letter ("C:\") has no parent to create.
    if (cut != std::wstring::npos && cut > 2) CreateDirectories(path.substr(0, cut));
    // The result for the parents is not checked above, because a missing parent makes this call
    // fail as well. For "C:\A\B" the recursion makes "C:\A" first and stops there, its separator
    // being at index 2.
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

FolderRuleEnv SystemFolderRuleEnv() {
    FolderRuleEnv env;
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length written. The member then stays
    // empty.
    if (n > 0 && n < MAX_PATH) env.windows_dir = std::wstring(windows, n);
    const std::wstring profile = BoundedEnv(L"USERPROFILE");
    if (profile.size() < MAX_PATH) env.user_profile = profile;
    return env;
}

bool IsAcceptableInstallDir(const std::wstring& folder, const FolderRuleEnv& env) {
    const std::wstring bare = FullInstallDir(folder);
    // The lower bound catches two cases at once: the empty text of a refused folder and a drive
    // root such as "C:\", which has three characters.
    if (bare.size() < 4 || bare.size() > kSetupPathBuffer) return false;
    if (!env.windows_dir.empty() &&
        (SamePathText(bare, env.windows_dir) || SamePathText(bare, PathJoin(env.windows_dir, L"System32")))) {
        return false;
    }
    if (!env.user_profile.empty() &&
        (SamePathText(bare, env.user_profile) || SamePathText(bare, PathJoin(env.user_profile, L"Desktop")) ||
         SamePathText(bare, PathJoin(env.user_profile, L"Documents")))) {
        return false;
    }
    // Unlike the comparisons above, this search heeds letter case: "D:\LmjCsDesk" passes and
    // "D:\lmjcsdesk" does not.
    return bare.size() >= 5 && bare.find(L"LmjCs") != std::wstring::npos;
}

bool LooksLikeInstallDir(const std::wstring& folder) {
    const std::wstring full = FullInstallDir(folder);
    if (full.empty()) return false;
    // Either file is enough, because UninstallFrom deletes the assistant but leaves the
    // uninstaller: a folder in that state must still be recognized.
    if (!IsRegularFile(PathJoin(full, kAssistantExeName)) && !IsRegularFile(PathJoin(full, kUninstallerName))) {
        return false;
    }
    return IsAcceptableInstallDir(full, SystemFolderRuleEnv());
}

// FinishSelfRemoval checks its paths with this before placing them in quotes for cmd.exe. A quote
// would end the quoted part early, and % can start a variable, which is expanded even inside
// quotes.
bool HasCommandUnsafeChar(const std::wstring& text) { return text.find_first_of(L"\"&|%^<>") != std::wstring::npos; }

}  // namespace lmj
