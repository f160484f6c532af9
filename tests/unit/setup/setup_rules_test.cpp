// The setup program's pure rules: its command line, the install-folder rules, the default
// folder, path edits, and the few file-system helpers that need no registry or desktop.
#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/text_util.h"
#include "setup/setup_log.h"
#include "setup/setup_names.h"
#include "setup/setup_options.h"
#include "setup/setup_paths.h"
#include "setup/uninstall.h"
// Real links made from the host side, as the live setup tests make them (tests/setup).
#include "setup/host_link.h"

namespace lmj {
namespace {

struct ArgCase {
    std::vector<std::wstring> args;
    std::wstring module;
    bool silent, uninstall, no_shortcut, autorun;
    std::wstring folder;
};

TEST(SetupArgs, Table) {
    const ArgCase cases[] = {
        {{}, L"C:\\x\\LmjCsSetup.exe", false, false, false, false, L""},
        {{L"/s"}, L"", true, false, false, false, L""},
        {{L"/SILENT"}, L"", true, false, false, false, L""},
        {{L"/Silent=yes"}, L"", true, false, false, false, L""},
        {{L"/SILENT="}, L"", false, false, false, false, L""},
        {{L"/D="}, L"", false, false, false, false, L""},
        {{L"/d=C:\\Apps\\CS"}, L"", false, false, false, false, L"C:\\Apps\\CS"},
        {{L"/D=C:\\a", L"/D=D:\\b\\"}, L"", false, false, false, false, L"D:\\b\\"},
        {{L"/S", L"/U", L"/NoShortcut", L"/AUTORUN"}, L"", true, true, true, true, L""},
        {{L"/uninstall", L"/silentx", L"-S", L"/S "}, L"", false, true, false, false, L""},
        {{}, L"C:\\LmjCsDesk\\UNINSTALL.EXE", false, true, false, false, L""},
        {{L"/S"}, L"C:/LmjCsDesk/Uninstall.exe", true, true, false, false, L""},
        {{}, L"Uninstall.exe.bak", false, false, false, false, L""},
    };
    for (const ArgCase& c : cases) {
        const SetupOptions o = ParseSetupArgList(c.args, c.module);
        const std::wstring label = c.args.empty() ? c.module : c.args[0];
        EXPECT_EQ(o.silent, c.silent) << WideToUtf8(label);
        EXPECT_EQ(o.uninstall, c.uninstall) << WideToUtf8(label);
        EXPECT_EQ(o.no_shortcut, c.no_shortcut) << WideToUtf8(label);
        EXPECT_EQ(o.autorun, c.autorun) << WideToUtf8(label);
        EXPECT_EQ(o.folder, c.folder) << WideToUtf8(label);
    }
}

// A script tells a refused folder from a wizard that could not open only by the exit code.
TEST(SetupExitCodes, EachOutcomeHasItsOwnCode) {
    const int codes[] = {kExitOk, kExitInstallFailed, kExitRefused, kExitWindowFailed, kExitClassFailed};
    for (size_t i = 0; i < std::size(codes); ++i) {
        for (size_t j = i + 1; j < std::size(codes); ++j) EXPECT_NE(codes[i], codes[j]) << i << " " << j;
    }
}

TEST(SetupFolders, InstallFolderRules) {
    const FolderRuleEnv env{L"C:\\windows", L"C:\\users\\a"};
    const struct {
        const wchar_t* folder;
        bool ok;
    } cases[] = {
        {L"C:\\", false},
        {L"C:", false},
        {L"D:\\\\", false},
        {L"C:\\Tools\\CS", false},     // no LmjCs
        {L"C:\\Tools\\lmjcs", false},  // the name test is case-sensitive
        {L"C:\\Tools\\LmjCsDesk", true},
        {L"C:\\Tools\\LmjCsDesk\\\\", true},
        {L"C:\\users\\a\\AppData\\Local\\LmjCsDesk", true},
        {L"C:\\WINDOWS", false},
        {L"C:\\Windows\\system32", false},
        {L"C:\\Users\\A", false},
        {L"C:\\users\\a\\desktop\\", false},
        {L"C:\\users\\a\\Documents", false},
        {L"D:\\x", false},
        // Only a full path names one folder whatever the current folder is.
        {L"LmjCs", false},
        {L"Tools\\LmjCsDesk", false},
        {L"C:LmjCsDesk", false},
        {L"\\LmjCsDesk", false},
        {L"\\\\?\\C:\\Tools\\LmjCsDesk", false},
        {L"\\\\server\\share\\LmjCsDesk", true},
        {L"C:/Tools//LmjCsDesk/", true},
        // A ".." segment is refused even where the folder it leads to would pass.
        {L"C:\\Tools\\LmjCsDesk\\..", false},
        {L"C:\\LmjCs\\..\\Windows", false},
        {L"C:\\LmjCs\\..\\Tools\\LmjCsDesk", false},
        {L"C:/Tools/LmjCsDesk/../LmjCsOther", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAcceptableInstallDir(c.folder, env), c.ok) << WideToUtf8(c.folder);
    // The rules judge the folder the file system reads: a profile that itself holds the name
    // is refused as the profile, also when spelt with a "." segment or a trailing dot.
    const FolderRuleEnv named{L"", L"C:\\users\\LmjCsUser"};
    for (const wchar_t* folder : {L"C:\\users\\LmjCsUser", L"C:\\users\\LmjCsUser\\.", L"C:\\users\\.\\LmjCsUser",
                                  L"C:/users/LmjCsUser/Desktop."}) {
        EXPECT_FALSE(IsAcceptableInstallDir(folder, named)) << WideToUtf8(folder);
    }
    EXPECT_TRUE(IsAcceptableInstallDir(L"C:\\users\\LmjCsUser\\LmjCsDesk", named));
    EXPECT_FALSE(IsAcceptableInstallDir(std::wstring(521, L'a') + L"LmjCs", env));
}

TEST(SetupFolders, FullInstallDir) {
    const struct {
        const wchar_t* folder;
        const wchar_t* full;  // empty: refused
    } cases[] = {
        {L"C:\\Tools\\LmjCsDesk", L"C:\\Tools\\LmjCsDesk"},
        {L"C:/Tools//LmjCsDesk/", L"C:\\Tools\\LmjCsDesk"},
        {L"c:\\Tools\\.\\LmjCsDesk\\\\", L"c:\\Tools\\LmjCsDesk"},
        {L"C:\\Tools\\LmjCsDesk. ", L"C:\\Tools\\LmjCsDesk"},
        {L"D:\\\\", L"D:\\"},
        {L"\\\\server\\share\\LmjCs", L"\\\\server\\share\\LmjCs"},
        {L"", L""},
        {L"LmjCs", L""},
        {L"..\\LmjCs", L""},
        {L"C:LmjCs", L""},
        {L"\\LmjCs", L""},
        {L"/LmjCs", L""},
        {L"C:\\Tools\\LmjCs\\..", L""},
        {L"C:\\Tools\\..\\LmjCs", L""},
        {L"\\\\?\\C:\\LmjCs", L""},
        {L"\\\\.\\C:\\LmjCs", L""},
        {L"//?/C:/LmjCs", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(FullInstallDir(c.folder), c.full) << WideToUtf8(c.folder);
    EXPECT_EQ(FullInstallDir(L"C:\\" + std::wstring(518, L'a')), L"");  // longer than 520
}

TEST(SetupFolders, DefaultInstallDir) {
    EXPECT_EQ(DefaultInstallDirFrom(L"C:\\Users\\a\\AppData\\Local", L"C:\\Users\\a"),
              L"C:\\Users\\a\\AppData\\Local\\LmjCsDesk");
    EXPECT_EQ(DefaultInstallDirFrom(L"", L"C:\\Users\\a"), L"C:\\Users\\a\\LmjCsDesk");
    EXPECT_EQ(DefaultInstallDirFrom(L"D:/data/", L""), L"D:/data/LmjCsDesk");
    EXPECT_EQ(DefaultInstallDirFrom(L"", L""), L"C:\\LmjCsDesk");
}

TEST(SetupPaths, ParentAndSeparators) {
    EXPECT_EQ(ParentDir(L"a/b\\c.txt"), L"a/b");
    EXPECT_EQ(ParentDir(L"file.txt"), L".");
    EXPECT_EQ(StripTrailingSeparators(L"D:\\Apps\\CS\\\\"), L"D:\\Apps\\CS");
    EXPECT_EQ(StripTrailingSeparators(L"D:\\\\", 3), L"D:\\");
    EXPECT_TRUE(HasCommandUnsafeChar(L"C:\\LmjCs&Co"));
    EXPECT_TRUE(HasCommandUnsafeChar(L"C:\\100%LmjCs"));
    EXPECT_FALSE(HasCommandUnsafeChar(L"C:\\Program Files (x86)\\LmjCsDesk"));
}

TEST(SetupPaths, SelfRemovalLeavesForeignFilesAndTheirFolder) {
    const std::wstring cmd =
        SelfRemovalCommand(L"C:\\Windows\\system32", L"C:\\LmjCsDesk\\Uninstall.exe", L"C:\\LmjCsDesk");
    // The folder is removed without /s: a folder the user still keeps files in stays.
    EXPECT_EQ(cmd.find(L"/s"), std::wstring::npos);
    EXPECT_NE(cmd.find(L"del /f /q \"C:\\LmjCsDesk\\Uninstall.exe\""), std::wstring::npos);
    EXPECT_NE(cmd.find(L"rmdir \"C:\\LmjCsDesk\""), std::wstring::npos);
}

// Every program the self-removal starts is named by its full path in the system folder; one
// named bare would be looked for first in the uninstaller's folder (the install folder).
TEST(SetupPaths, SelfRemovalNamesEverySystemProgramByItsFullPath) {
    const std::wstring cmd =
        SelfRemovalCommand(L"C:\\Windows\\system32", L"C:\\LmjCsDesk\\Uninstall.exe", L"C:\\LmjCsDesk");
    EXPECT_EQ(cmd.rfind(L"\"C:\\Windows\\system32\\cmd.exe\" /d /c \"\"C:\\Windows\\system32\\PING.EXE\" -n 6 ", 0), 0u)
        << WideToUtf8(cmd);
    size_t programs = 0;
    for (size_t at = cmd.find(L".exe", 0); at != std::wstring::npos; at = cmd.find(L".exe", at + 1)) ++programs;
    for (size_t at = cmd.find(L".EXE", 0); at != std::wstring::npos; at = cmd.find(L".EXE", at + 1)) ++programs;
    size_t full = 0;
    for (size_t at = cmd.find(L"C:\\Windows\\system32\\"); at != std::wstring::npos;
         at = cmd.find(L"C:\\Windows\\system32\\", at + 1)) {
        ++full;
    }
    EXPECT_EQ(full, 4u) << WideToUtf8(cmd);            // cmd.exe and three waits
    EXPECT_EQ(programs, full + 2) << WideToUtf8(cmd);  // plus the two deletions of the uninstaller
    EXPECT_EQ(cmd.find(L" ping"), std::wstring::npos) << WideToUtf8(cmd);
    EXPECT_EQ(cmd.back(), L'"');
}

class SetupFiles : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        root_ = PathJoin(temp, FormatW(L"LmjCsSetupRules_%lu", GetCurrentProcessId()));
        DeleteTree(root_);
        ASSERT_TRUE(CreateDirectories(PathJoin(root_, L"a\\b/c")));
    }
    void TearDown() override { DeleteTree(root_); }
    std::wstring root_;
};

TEST_F(SetupFiles, CreateDirectoriesAndInstallFolderCheck) {
    EXPECT_TRUE(IsDirectory(PathJoin(root_, L"a\\b\\c")));
    // A file in the way counts as existing (the next write into it fails).
    ASSERT_TRUE(WriteFileBytes(PathJoin(root_, L"file"), "x"));
    EXPECT_TRUE(CreateDirectories(PathJoin(root_, L"file")));
    EXPECT_FALSE(IsDirectory(PathJoin(root_, L"file")));

    EXPECT_FALSE(LooksLikeInstallDir(root_));  // nothing of ours in it
    ASSERT_TRUE(CreateDirectories(PathJoin(root_, L"LmjCsAssistant.exe")));
    EXPECT_FALSE(LooksLikeInstallDir(root_));  // a folder of that name does not count
    ASSERT_TRUE(WriteFileBytes(PathJoin(root_, L"Uninstall.exe"), "MZ"));
    EXPECT_TRUE(LooksLikeInstallDir(root_));
    EXPECT_TRUE(LooksLikeInstallDir(root_ + L"\\"));
}

TEST_F(SetupFiles, OnlyAFullPathLooksLikeAnInstallFolder) {
    const std::wstring install = PathJoin(root_, L"LmjCsHere");
    ASSERT_TRUE(CreateDirectories(PathJoin(install, L"sub")));
    ASSERT_TRUE(WriteFileBytes(PathJoin(install, L"Uninstall.exe"), "MZ"));
    wchar_t old_dir[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, old_dir);
    ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
    const struct {
        std::wstring folder;
        bool ok;
    } cases[] = {
        {install, true},
        {install + L"\\.", true},
        {L"LmjCsHere", false},
        {L".\\LmjCsHere", false},
        {PathJoin(install, L"sub\\.."), false},
        {PathJoin(install, L"..\\LmjCsHere"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(LooksLikeInstallDir(c.folder), c.ok) << WideToUtf8(c.folder);
    SetCurrentDirectoryW(old_dir);
}

TEST_F(SetupFiles, DeleteTreeRemovesLinksWithoutEnteringThem) {
    // logs\dumps is a link to a folder elsewhere, logs\kept.txt one to a file elsewhere.
    const std::wstring logs = PathJoin(root_, L"logs");
    const std::wstring elsewhere = PathJoin(root_, L"elsewhere");
    for (const std::wstring& f : {PathJoin(logs, L"native.log"), PathJoin(elsewhere, L"elsewhere.txt"),
                                  PathJoin(elsewhere, L"deeper\\more.txt")}) {
        ASSERT_TRUE(CreateDirectories(ParentDir(f)));
        ASSERT_TRUE(WriteFileBytes(f, "x"));
    }
    SetFileAttributesW(PathJoin(elsewhere, L"elsewhere.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    {
        testing_util::HostLink dumps(PathJoin(logs, L"dumps"), elsewhere);
        testing_util::HostLink kept(PathJoin(logs, L"kept.txt"), PathJoin(elsewhere, L"elsewhere.txt"));
        ASSERT_TRUE(dumps.made() && kept.made());
        DeleteTree(logs);
    }
    EXPECT_FALSE(IsRegularFile(PathJoin(logs, L"native.log")));
    // What the links point at is untouched, attributes included.
    EXPECT_EQ(ReadFileBytes(PathJoin(elsewhere, L"elsewhere.txt")), "x");
    EXPECT_EQ(GetFileAttributesW(PathJoin(elsewhere, L"elsewhere.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReadFileBytes(PathJoin(elsewhere, L"deeper\\more.txt")), "x");
    SetFileAttributesW(PathJoin(elsewhere, L"elsewhere.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(SetupFiles, DeleteTreeRemovesReadOnlyFilesAtEveryLevel) {
    const std::wstring deep = PathJoin(root_, L"a\\b\\c\\f.txt");
    ASSERT_TRUE(WriteFileBytes(deep, "x"));
    SetFileAttributesW(deep.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    DeleteTree(PathJoin(root_, L"a"));
    EXPECT_FALSE(IsDirectory(PathJoin(root_, L"a")));
}

TEST_F(SetupFiles, LogGoesToTempOrTheCurrentFolder) {
    wchar_t old_temp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TEMP", old_temp, MAX_PATH);
    SetEnvironmentVariableW(L"TEMP", root_.c_str());
    SetupLog(L"[OK] 一行");
    SetupLog(L"[OK] 两行");
    EXPECT_EQ(ReadFileBytes(PathJoin(root_, L"LmjCsSetup.log")), "[OK] 一行\r\n[OK] 两行\r\n");
    SetEnvironmentVariableW(L"TEMP", nullptr);
    EXPECT_EQ(SetupLogPath(), L".\\LmjCsSetup.log");
    SetEnvironmentVariableW(L"TEMP", (std::wstring(520, L'x')).c_str());
    EXPECT_EQ(SetupLogPath(), L".\\LmjCsSetup.log");
    SetEnvironmentVariableW(L"TEMP", old_temp);
}

}  // namespace
}  // namespace lmj
