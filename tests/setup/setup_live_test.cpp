// LmjCsSetup.exe run as a merchant runs it, in a Wine prefix of its own (made by the test
// fixture, so the shared prefix's registry, desktop and start menu stay untouched): silent
// installs and upgrades, a running and a stubborn assistant, a locked executable, silent
// uninstalls with the self-removal, refused folders, and the wizard driven by mouse clicks
// with screenshots in the build tree (screenshots\setup_*.bmp). Every test starts from a
// clean user and a folder of its own, so any one runs alone or in any order.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"
#include "host_link.h"
#include "lnk_reader.h"
#include "setup/setup_log.h"
#include "setup/setup_paths.h"
#include "setup/stop_assistants.h"
#include "setup/uninstall.h"
#include "win/entry_handle.h"
#include "workbench/bitmap.h"

namespace lmj {
namespace {

using testing_util::HostLink;
using testing_util::LinkFields;
using testing_util::ParseShellLink;

const std::wstring kRoot = L"C:\\lmjtest";
const std::string kInitialConfig("\xEF\xBB\xBF{}\r\n", 7);
const wchar_t kLinkName[] = L"鹿鸣集客服助手.lnk";
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LmjCsDesk";
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring SetupExe() { return PathJoin(LMJ_BUILD_DIR_W, L"setup\\LmjCsSetup.exe"); }
std::wstring AssistantExe() { return PathJoin(LMJ_BUILD_DIR_W, L"src\\shell\\LmjCsAssistant.exe"); }

std::string ReadRaw(const std::wstring& path) {
    std::string out;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof(buffer), &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(f);
    return out;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return SamePathText(a, b); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring SpecialFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}
std::wstring DesktopLink() { return PathJoin(SpecialFolder(CSIDL_DESKTOPDIRECTORY), kLinkName); }
std::wstring MenuGroup() { return PathJoin(SpecialFolder(CSIDL_PROGRAMS), L"鹿鸣集客服助手"); }
std::wstring MenuLink() { return PathJoin(MenuGroup(), kLinkName); }

bool RegString(const wchar_t* key, const wchar_t* name, std::wstring* out) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return false;
    *out = buffer;
    return true;
}
bool RegDword(const wchar_t* key, const wchar_t* name, DWORD* out) {
    DWORD size = sizeof(*out);
    return RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, out, &size) == ERROR_SUCCESS;
}
bool KeyExists(const wchar_t* key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

HANDLE Start(const std::wstring& exe, const std::wstring& args, const std::wstring& cwd = L"") {
    std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.empty() ? nullptr : cwd.c_str(),
                        &si, &pi)) {
        return nullptr;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

DWORD WaitExit(HANDLE process, DWORD ms = 60000) {
    DWORD code = 0xDEAD;
    if (process != nullptr && WaitForSingleObject(process, ms) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    if (process != nullptr) CloseHandle(process);
    return code;
}

// The setup log grows with every run: each check reads only what the run just added.
class LogMark {
public:
    LogMark() : start_(ReadRaw(SetupLogPath()).size()) {}
    std::wstring Added() const { return Utf8ToWide(ReadRaw(SetupLogPath()).substr(start_)); }
    bool Has(const std::wstring& text) const { return Added().find(text) != std::wstring::npos; }

private:
    size_t start_;
};

DWORD RunSetup(const std::wstring& args, const std::wstring& cwd = L"") {
    return WaitExit(Start(SetupExe(), args, cwd));
}

template <typename Pred>
bool WaitFor(Pred pred, DWORD ms) {
    const DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(100);
    }
    return true;
}

void ExpectLink(const std::wstring& link, const std::wstring& folder) {
    SCOPED_TRACE(WideToUtf8(link));
    const LinkFields f = ParseShellLink(ReadRaw(link));
    ASSERT_TRUE(f.ok);
    EXPECT_TRUE(SamePath(f.target, PathJoin(folder, L"LmjCsAssistant.exe"))) << WideToUtf8(f.target);
    EXPECT_TRUE(SamePath(f.working_dir, folder)) << WideToUtf8(f.working_dir);
    EXPECT_EQ(f.arguments, L"");
    EXPECT_EQ(f.description, L"鹿鸣集客服助手 4 店全自动");
    EXPECT_TRUE(SamePath(f.icon_location, PathJoin(folder, L"LmjCsAssistant.exe"))) << WideToUtf8(f.icon_location);
    EXPECT_EQ(f.icon_index, 0);
}

// The files an install leaves: the assistant and the uninstaller byte for byte, and the config.
void ExpectInstalledFiles(const std::wstring& folder, const std::string& config) {
    EXPECT_EQ(ReadRaw(PathJoin(folder, L"LmjCsAssistant.exe")), ReadRaw(AssistantExe()));
    EXPECT_EQ(ReadRaw(PathJoin(folder, L"Uninstall.exe")), ReadRaw(SetupExe()));
    EXPECT_EQ(ReadRaw(PathJoin(folder, L"config.json")), config);
    EXPECT_FALSE(Exists(PathJoin(folder, L"LmjCsAssistant.exe.tmp")));
}

std::wstring DefaultFolder() { return PathJoin(SpecialFolder(CSIDL_LOCAL_APPDATA), L"LmjCsDesk"); }

class SetupRun : public ::testing::Test {
protected:
    // Whatever ran before (another test, an earlier run, a test that failed half-way), each
    // test finds a user with nothing installed and an empty folder of its own, dir_.
    void SetUp() override {
        ASSERT_TRUE(Exists(SetupExe())) << "build LmjCsSetup first";
        for (DWORD pid : FindAssistantProcesses()) {
            if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
                TerminateProcess(p, 1);
                WaitForSingleObject(p, 5000);
                CloseHandle(p);
            }
        }
        DeleteTree(DefaultFolder());
        DeleteTree(MenuGroup());
        DeleteFileW(DesktopLink().c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"LmjCsAssistant");
        dir_ = PathJoin(kRoot, Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        DeleteTree(dir_);
        ASSERT_TRUE(CreateDirectories(dir_));
    }

    // A silent install that must succeed (the state a test starts from).
    void Install(const std::wstring& folder, const std::wstring& options = L"/noshortcut") {
        LogMark log;
        ASSERT_EQ(RunSetup(L"/S " + options + L" \"/D=" + folder + L"\""), 0u) << WideToUtf8(log.Added());
    }

    std::wstring dir_;
};

// ---- silent install ------------------------------------------------------------------------

TEST_F(SetupRun, SilentInstallIntoTheDefaultFolder) {
    const std::wstring folder = DefaultFolder();
    LogMark log;
    ASSERT_EQ(RunSetup(L"/S"), 0u) << WideToUtf8(log.Added());
    ExpectInstalledFiles(folder, kInitialConfig);
    ExpectLink(DesktopLink(), folder);
    ExpectLink(MenuLink(), folder);
    std::wstring value;
    EXPECT_FALSE(RegString(kRunKey, L"LmjCsAssistant", &value));

    const struct {
        const wchar_t* name;
        std::wstring want;
    } strings[] = {
        {L"DisplayName", L"鹿鸣集客服助手（Vetra 版）"},
        {L"DisplayVersion", L"1.2.40"},
        {L"Publisher", L"青屿兰官方旗舰店"},
        {L"InstallLocation", folder},
        {L"DisplayIcon", PathJoin(folder, L"LmjCsAssistant.exe")},
        {L"UninstallString", L"\"" + PathJoin(folder, L"Uninstall.exe") + L"\" /uninstall"},
        {L"QuietUninstallString", L"\"" + PathJoin(folder, L"Uninstall.exe") + L"\" /uninstall /S"},
    };
    for (const auto& s : strings) {
        EXPECT_TRUE(RegString(kUninstallKey, s.name, &value)) << WideToUtf8(s.name);
        EXPECT_EQ(value, s.want) << WideToUtf8(s.name);
    }
    DWORD number = 0;
    EXPECT_TRUE(RegDword(kUninstallKey, L"NoModify", &number) && number == 1);
    EXPECT_TRUE(RegDword(kUninstallKey, L"NoRepair", &number) && number == 1);
    EXPECT_TRUE(RegDword(kUninstallKey, L"EstimatedSize", &number));
    EXPECT_EQ(number, ReadRaw(AssistantExe()).size() / 1024);
    EXPECT_EQ(log.Added(), L"[OK] 静默安装完成 " + folder + L"\r\n");
}

TEST_F(SetupRun, AutorunIntoAFolderWithASpace) {
    const std::wstring folder = PathJoin(dir_, L"LmjCs Custom");
    LogMark log;
    ASSERT_EQ(RunSetup(L"/S /autorun \"/D=" + folder + L"/\""), 0u) << WideToUtf8(log.Added());
    ExpectInstalledFiles(folder, kInitialConfig);
    std::wstring value;
    EXPECT_TRUE(RegString(kRunKey, L"LmjCsAssistant", &value));
    EXPECT_EQ(value, L"\"" + PathJoin(folder, L"LmjCsAssistant.exe") + L"\"");
    EXPECT_TRUE(RegString(kUninstallKey, L"InstallLocation", &value));
    EXPECT_EQ(value, folder);  // one record, pointing at the latest install
    ExpectLink(DesktopLink(), folder);
}

TEST_F(SetupRun, NoShortcutMakesNoLinksAndRemovesAutorun) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsPlain");
    // An autorun value left by an earlier install or by the assistant's own setting.
    const std::wstring earlier = L"\"" + PathJoin(folder, L"LmjCsAssistant.exe") + L"\"";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"LmjCsAssistant", REG_SZ, earlier.c_str(),
                              static_cast<DWORD>((earlier.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_EQ(RunSetup(L"/S /noshortcut /D=" + folder), 0u);
    ExpectInstalledFiles(folder, kInitialConfig);
    EXPECT_FALSE(Exists(DesktopLink()));
    EXPECT_FALSE(Exists(MenuLink()));
    std::wstring value;
    EXPECT_FALSE(RegString(kRunKey, L"LmjCsAssistant", &value));
}

// ---- upgrades ------------------------------------------------------------------------------

TEST_F(SetupRun, UpgradeReplacesTheProgramAndKeepsAModifiedConfig) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsPlain");
    Install(folder);
    const std::string config = "{\"reply_delay_sec\": 5, \"window_title\": \"鹿鸣集工作台\"}";
    ASSERT_TRUE(WriteFileBytes(PathJoin(folder, L"config.json"), config));
    ASSERT_TRUE(WriteFileBytes(PathJoin(folder, L"LmjCsAssistant.exe"), "an older build"));
    LogMark log;
    ASSERT_EQ(RunSetup(L"/S /noshortcut /D=" + folder), 0u);
    ExpectInstalledFiles(folder, config);
    EXPECT_FALSE(log.Has(L"检测到旧版助手正在运行"));  // nothing was running
}

TEST_F(SetupRun, UpgradeAsksARunningAssistantToExit) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsPlain");
    Install(folder);
    HANDLE assistant = Start(PathJoin(folder, L"LmjCsAssistant.exe"), L"--noelevate", folder);
    ASSERT_NE(assistant, nullptr);
    const DWORD pid = GetProcessId(assistant);
    ASSERT_TRUE(WaitFor([] { return FindWindowW(L"LmjCsAssistantWindow", nullptr) != nullptr; }, 30000));
    LogMark log;
    ASSERT_EQ(RunSetup(L"/S /noshortcut /D=" + folder), 0u) << WideToUtf8(log.Added());
    EXPECT_TRUE(log.Has(FormatW(L"[INFO] 检测到旧版助手正在运行，共 1 个进程，开始自动结束")))
        << WideToUtf8(log.Added());
    EXPECT_TRUE(log.Has(FormatW(L"[INFO] 已请求助手退出 pid=%lu", pid)));
    EXPECT_TRUE(log.Has(FormatW(L"[OK] 助手已按请求退出 pid=%lu", pid)));
    EXPECT_FALSE(log.Has(L"[OK] 已结束助手"));  // no force was needed
    EXPECT_TRUE(log.Has(L"[OK] 旧版助手已全部退出，开始覆盖安装"));
    EXPECT_EQ(WaitExit(assistant, 5000), 0u);  // a normal end, not TerminateProcess's 1
    EXPECT_NE(Utf8ToWide(ReadRaw(PathJoin(folder, L"logs\\native.log"))).find(L"安装程序请求退出"), std::wstring::npos);
    EXPECT_EQ(ReadRaw(PathJoin(folder, L"LmjCsAssistant.exe")), ReadRaw(AssistantExe()));
}

TEST_F(SetupRun, AnAssistantWithoutWindowIsEndedByForce) {
    // Any process of that image name counts, from any folder and in any case.
    const std::wstring other = PathJoin(dir_, L"elsewhere");
    CreateDirectoryW(other.c_str(), nullptr);
    const std::wstring stub = PathJoin(other, L"LMJCSASSISTANT.EXE");
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(CopyFileW(self, stub.c_str(), FALSE));
    HANDLE stubborn = Start(stub, L"--linger");
    ASSERT_NE(stubborn, nullptr);
    const DWORD pid = GetProcessId(stubborn);
    LogMark log;
    ASSERT_EQ(RunSetup(L"/S /noshortcut /D=" + PathJoin(dir_, L"LmjCsPlain")), 0u) << WideToUtf8(log.Added());
    EXPECT_FALSE(log.Has(L"[INFO] 已请求助手退出"));
    EXPECT_TRUE(log.Has(FormatW(L"[OK] 已结束助手 pid=%lu", pid))) << WideToUtf8(log.Added());
    EXPECT_EQ(WaitExit(stubborn, 5000), 1u);
}

TEST_F(SetupRun, ALockedExecutableFailsCleanlyAfterRetriesAndALaterReleaseSucceeds) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsPlain");
    const std::wstring exe = PathJoin(folder, L"LmjCsAssistant.exe");
    ASSERT_TRUE(CreateDirectories(folder));
    ASSERT_TRUE(WriteFileBytes(exe, "the program that works"));
    HANDLE lock = CreateFileW(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    LogMark log;
    const DWORD start = GetTickCount();
    EXPECT_EQ(RunSetup(L"/S /noshortcut /D=" + folder), 1u);
    EXPECT_GE(GetTickCount() - start, 2500u);  // twelve attempts, 250 ms apart
    CloseHandle(lock);
    EXPECT_TRUE(log.Has(L"[ERR] 写入失败 " + exe + L" err=")) << WideToUtf8(log.Added());
    EXPECT_TRUE(log.Has(L"[ERR] 释放主程序失败，请检查磁盘空间或杀毒软件拦截。"));
    EXPECT_EQ(ReadRaw(exe), "the program that works");
    EXPECT_FALSE(Exists(exe + L".tmp"));

    lock = CreateFileW(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    HANDLE setup = Start(SetupExe(), L"/S /noshortcut /D=" + folder);
    Sleep(1000);
    CloseHandle(lock);
    EXPECT_EQ(WaitExit(setup), 0u);
    EXPECT_EQ(ReadRaw(exe), ReadRaw(AssistantExe()));
}

TEST_F(SetupRun, AConfigFolderInTheWayFailsTheInstall) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsConfigDir");
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(PathJoin(folder, L"config.json").c_str(), nullptr);
    LogMark log;
    EXPECT_EQ(RunSetup(L"/S /noshortcut /D=" + folder), 1u);
    EXPECT_TRUE(log.Has(L"[ERR] 写入 config.json 失败。")) << WideToUtf8(log.Added());
    EXPECT_EQ(ReadRaw(PathJoin(folder, L"LmjCsAssistant.exe")), ReadRaw(AssistantExe()));
}

// ---- refusals --------------------------------------------------------------------------------

TEST_F(SetupRun, FoldersThatAreNotOursAreRefused) {
    wchar_t profile[MAX_PATH] = {};
    GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    const std::wstring foreign = PathJoin(dir_, L"Tools");
    CreateDirectoryW(foreign.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(PathJoin(foreign, L"Uninstall.exe"), "not ours"));
    const std::wstring installs[] = {L"C:\\", foreign, profile, PathJoin(profile, L"Desktop")};
    for (const std::wstring& folder : installs) {
        LogMark log;
        EXPECT_EQ(RunSetup(L"/S \"/D=" + folder + L"\""), 2u) << WideToUtf8(folder);
        EXPECT_TRUE(log.Has(L"[ERR] 静默安装被拒绝 ")) << WideToUtf8(log.Added());
        EXPECT_FALSE(Exists(PathJoin(folder, L"LmjCsAssistant.exe"))) << WideToUtf8(folder);
    }
    LogMark log;
    EXPECT_EQ(RunSetup(L"/S /uninstall /D=" + foreign), 2u);
    EXPECT_TRUE(log.Has(L"[ERR] 静默卸载被拒绝 " + foreign + L"：拒绝卸载：")) << WideToUtf8(log.Added());
    EXPECT_EQ(ReadRaw(PathJoin(foreign, L"Uninstall.exe")), "not ours");
    // A folder that does not exist: nothing to do, nothing logged.
    LogMark quiet;
    EXPECT_EQ(RunSetup(L"/S /uninstall /D=" + PathJoin(dir_, L"LmjCsMissing")), 0u);
    EXPECT_EQ(quiet.Added(), L"");
}

void SetInstallLocation(const std::wstring& folder) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", REG_SZ, folder.c_str(),
                              static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

TEST_F(SetupRun, FoldersGivenAsNoFullPathAreRefused) {
    // Run from dir_, where the relative folders would name real ones.
    const std::wstring real = PathJoin(dir_, L"LmjCsReal");
    Install(real);
    const struct {
        std::wstring args;      // the command line; the folder from the uninstall record when
        std::wstring recorded;  // this is not empty
        const wchar_t* logged;
    } cases[] = {
        {L"/S /D=LmjCsNew", L"", L"[ERR] 静默安装被拒绝 LmjCsNew："},
        {L"/S \"/D=" + real + L"\\..\\LmjCsNew\"", L"", L"[ERR] 静默安装被拒绝 "},
        {L"/S /uninstall /D=LmjCsReal", L"", L"[ERR] 静默卸载被拒绝 LmjCsReal：拒绝卸载："},
        {L"/S /uninstall /D=.\\LmjCsReal", L"", L"[ERR] 静默卸载被拒绝 "},
        {L"/S /uninstall \"/D=" + real + L"\\logs\\..\"", L"", L"[ERR] 静默卸载被拒绝 "},
        {L"/S /uninstall", L"LmjCsReal", L"[ERR] 静默卸载被拒绝 LmjCsReal：拒绝卸载："},
        {L"/S /uninstall", real + L"\\..\\LmjCsReal", L"[ERR] 静默卸载被拒绝 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.args + L" " + c.recorded));
        if (!c.recorded.empty()) SetInstallLocation(c.recorded);
        LogMark log;
        EXPECT_EQ(RunSetup(c.args, dir_), 2u);
        EXPECT_TRUE(log.Has(c.logged)) << WideToUtf8(log.Added());
        EXPECT_FALSE(Exists(PathJoin(dir_, L"LmjCsNew")));
        EXPECT_EQ(ReadRaw(PathJoin(real, L"LmjCsAssistant.exe")), ReadRaw(AssistantExe()));
        EXPECT_TRUE(KeyExists(kUninstallKey));
    }
    // The same install, named by its full path, goes.
    SetInstallLocation(real);
    LogMark log;
    EXPECT_EQ(RunSetup(L"/S /uninstall", dir_), 0u);
    EXPECT_TRUE(log.Has(L"[OK] 静默卸载完成 " + real)) << WideToUtf8(log.Added());
    EXPECT_FALSE(Exists(PathJoin(real, L"LmjCsAssistant.exe")));
}

// Real links, made from the host side (host_link.h): under Wine a Linux symbolic link shows as a
// reparse point and is followed when opened, as a link is on Windows.
TEST_F(SetupRun, UninstallNeverEntersALinkedFolder) {
    const std::wstring real = PathJoin(dir_, L"LmjCsReal");
    const std::wstring logs = PathJoin(real, L"logs");
    const std::wstring elsewhere = PathJoin(dir_, L"elsewhere");  // what the links point at
    const std::wstring theirs = PathJoin(elsewhere, L"theirs.dmp");
    Install(real);
    ASSERT_TRUE(CreateDirectories(logs));
    ASSERT_TRUE(WriteFileBytes(PathJoin(logs, L"native.log"), "log"));
    ASSERT_TRUE(CreateDirectories(elsewhere));
    ASSERT_TRUE(WriteFileBytes(theirs, "theirs"));
    ASSERT_TRUE(WriteFileBytes(PathJoin(elsewhere, L"secret.json"), "theirs"));

    // The folder itself a link: refused, nothing touched.
    {
        const std::wstring folder = PathJoin(dir_, L"LmjCsLinked");
        HostLink link(folder, real);
        ASSERT_TRUE(link.made());
        std::wstring error;
        EXPECT_FALSE(UninstallFrom(folder, &error));
        EXPECT_EQ(error.rfind(L"拒绝卸载：" + folder + L" 是一个链接", 0), 0u) << WideToUtf8(error);
        EXPECT_EQ(ReadRaw(PathJoin(real, L"LmjCsAssistant.exe")), ReadRaw(AssistantExe()));
        EXPECT_TRUE(KeyExists(kUninstallKey));
    }
    // Its logs folder a link: refused, nothing touched.
    {
        ASSERT_TRUE(MoveFileW(logs.c_str(), (logs + L".real").c_str()));
        HostLink link(logs, elsewhere);
        ASSERT_TRUE(link.made());
        std::wstring error;
        EXPECT_FALSE(UninstallFrom(real, &error));
        EXPECT_EQ(error.rfind(L"拒绝卸载：" + logs + L" 是一个链接", 0), 0u) << WideToUtf8(error);
        EXPECT_EQ(ReadRaw(PathJoin(real, L"LmjCsAssistant.exe")), ReadRaw(AssistantExe()));
        EXPECT_EQ(ReadRaw(theirs), "theirs");
        link.Remove();
        ASSERT_TRUE(MoveFileW((logs + L".real").c_str(), logs.c_str()));
    }

    // A link inside logs, a link in the place of config.json and a start-menu group that is a
    // link: never what they point at goes.
    ASSERT_TRUE(DeleteFileW(PathJoin(real, L"config.json").c_str()));
    HostLink dumps(PathJoin(logs, L"dumps"), elsewhere);
    HostLink config(PathJoin(real, L"config.json"), PathJoin(elsewhere, L"secret.json"));
    HostLink group(MenuGroup(), elsewhere);
    ASSERT_TRUE(dumps.made() && config.made() && group.made());
    std::wstring error;
    EXPECT_TRUE(UninstallFrom(real, &error)) << WideToUtf8(error);
    EXPECT_FALSE(Exists(PathJoin(real, L"LmjCsAssistant.exe")));
    EXPECT_FALSE(Exists(PathJoin(logs, L"native.log")));
    EXPECT_EQ(ReadRaw(theirs), "theirs");
    EXPECT_EQ(ReadRaw(PathJoin(elsewhere, L"secret.json")), "theirs");
    EXPECT_FALSE(KeyExists(kUninstallKey));
}

// The check and the deletion are apart (the uninstall waits for running assistants in between):
// a logs folder swapped for a link after it was checked leads the deletion nowhere, because the
// folder is deleted through the handle it was checked on.
std::wstring g_swap_logs;
std::wstring g_swap_target;
HostLink* g_swap_link = nullptr;
void SwapLogsForALink(const std::wstring& path, TreeStep step) {
    if (step != TreeStep::kOpened || !SamePath(path, g_swap_logs) || g_swap_link != nullptr) return;
    ASSERT_TRUE(MoveFileW(path.c_str(), (path + L".moved").c_str()));
    g_swap_link = new HostLink(path, g_swap_target);
}

TEST_F(SetupRun, ALogsFolderSwappedAfterItsCheckIsNeverFollowed) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsSwapped");
    const std::wstring elsewhere = PathJoin(dir_, L"elsewhere");
    Install(folder);
    for (const wchar_t* name : {L"logs\\native.log", L"logs\\update.log"}) {
        ASSERT_TRUE(CreateDirectories(ParentDir(PathJoin(folder, name))));
        ASSERT_TRUE(WriteFileBytes(PathJoin(folder, name), "log"));
    }
    ASSERT_TRUE(CreateDirectories(elsewhere));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteFileBytes(PathJoin(elsewhere, FormatW(L"theirs%d.dmp", i)), "theirs"));

    g_swap_logs = PathJoin(folder, L"logs");
    g_swap_target = elsewhere;
    SetTreeStepHookForTesting(&SwapLogsForALink);
    std::wstring error;
    EXPECT_TRUE(UninstallFrom(folder, &error)) << WideToUtf8(error);
    SetTreeStepHookForTesting(nullptr);
    ASSERT_NE(g_swap_link, nullptr) << "the swap did not happen";
    EXPECT_TRUE(g_swap_link->made());
    delete g_swap_link;
    g_swap_link = nullptr;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadRaw(PathJoin(elsewhere, FormatW(L"theirs%d.dmp", i))), "theirs") << i;
    EXPECT_FALSE(Exists(PathJoin(folder, L"LmjCsAssistant.exe")));
}

// The start-menu group is the user's too: it loses the shortcut the setup made there and stays
// with whatever else the user keeps in it, shortcuts to the program included.
TEST_F(SetupRun, TheStartMenuGroupLosesOnlyTheSetupsShortcut) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsMenu");
    Install(folder, L"");
    ASSERT_TRUE(Exists(MenuLink()));
    const std::wstring notes = PathJoin(MenuGroup(), L"my notes.txt");
    const std::wstring mine = PathJoin(MenuGroup(), L"我的助手.lnk");
    ASSERT_TRUE(WriteFileBytes(notes, "mine"));
    ASSERT_TRUE(CopyFileW(MenuLink().c_str(), mine.c_str(), FALSE));
    EXPECT_EQ(RunSetup(L"/S /uninstall \"/D=" + folder + L"\""), 0u);
    EXPECT_FALSE(Exists(MenuLink()));
    EXPECT_EQ(ReadRaw(notes), "mine");
    EXPECT_TRUE(Exists(mine));
    DeleteFileW(notes.c_str());
    DeleteFileW(mine.c_str());
}

// ---- silent uninstall ------------------------------------------------------------------------

TEST_F(SetupRun, SilentUninstallRemovesOnlyOwnFilesThenItself) {
    // One install keeps a file of the user's; the other (the default folder) holds only ours.
    const std::wstring kept = PathJoin(dir_, L"LmjCs Custom");
    const std::wstring gone = DefaultFolder();
    ASSERT_EQ(RunSetup(L"/S /autorun \"/D=" + kept + L"\""), 0u);
    ASSERT_TRUE(WriteFileBytes(PathJoin(kept, L"my notes.txt"), "mine"));
    ASSERT_TRUE(WriteFileBytes(PathJoin(kept, L"local_kb.json"), "{}"));
    ASSERT_TRUE(EnsureDirectory(PathJoin(kept, L"logs")));
    ASSERT_TRUE(WriteFileBytes(PathJoin(kept, L"logs\\native.log"), "log"));
    ASSERT_TRUE(Exists(DesktopLink()) && Exists(MenuLink()));

    LogMark log;
    EXPECT_EQ(RunSetup(L"/S /uninstall \"/D=" + kept + L"\""), 0u);
    EXPECT_TRUE(log.Has(L"[OK] 静默卸载完成 " + kept));
    EXPECT_FALSE(Exists(DesktopLink()));
    EXPECT_FALSE(Exists(MenuGroup()));
    std::wstring value;
    EXPECT_FALSE(RegString(kRunKey, L"LmjCsAssistant", &value));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    for (const wchar_t* name : {L"LmjCsAssistant.exe", L"config.json", L"local_kb.json", L"logs"}) {
        EXPECT_FALSE(Exists(PathJoin(kept, name))) << WideToUtf8(name);
    }
    EXPECT_EQ(ReadRaw(PathJoin(kept, L"my notes.txt")), "mine");

    // By file name: the uninstaller in the default folder, started from inside it, finds its
    // folder in the uninstall record.
    ASSERT_EQ(RunSetup(L"/S"), 0u);
    ASSERT_TRUE(KeyExists(kUninstallKey));
    LogMark by_name;
    EXPECT_EQ(WaitExit(Start(PathJoin(gone, L"Uninstall.exe"), L"/S", gone)), 0u);
    EXPECT_TRUE(by_name.Has(L"[OK] 静默卸载完成 " + gone)) << WideToUtf8(by_name.Added());
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(Exists(DesktopLink()));

    // The hidden command removes both uninstallers a few seconds after the setup ended, and
    // the folder only where nothing else was left.
    EXPECT_TRUE(WaitFor([&] { return !Exists(gone); }, 20000)) << "default folder still there";
    EXPECT_TRUE(WaitFor([&] { return !Exists(PathJoin(kept, L"Uninstall.exe")); }, 5000));
    EXPECT_EQ(ReadRaw(PathJoin(kept, L"my notes.txt")), "mine");
}

TEST_F(SetupRun, AFolderACommandCouldMisreadIsLeftForTheRestart) {
    const std::wstring folder = PathJoin(dir_, L"LmjCs&Co");
    ASSERT_EQ(RunSetup(L"/S /noshortcut \"/D=" + folder + L"\""), 0u);
    EXPECT_EQ(RunSetup(L"/S /uninstall \"/D=" + folder + L"\""), 0u);
    EXPECT_FALSE(Exists(PathJoin(folder, L"LmjCsAssistant.exe")));
    EXPECT_TRUE(Exists(PathJoin(folder, L"Uninstall.exe")));  // goes at the next restart
    wchar_t pending[8192] = {};
    DWORD size = sizeof(pending);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                           L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, pending, &size),
              ERROR_SUCCESS);
    std::wstring all(pending, size / sizeof(wchar_t));
    EXPECT_NE(all.find(PathJoin(folder, L"Uninstall.exe")), std::wstring::npos);
}

std::wstring PlantedProgram() { return PathJoin(LMJ_BUILD_DIR_W, L"tests\\setup\\planted_program.exe"); }

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp, n > 0 && temp[n - 1] == L'\\' ? n - 1 : n);
}

// Programs named like system ones, left in the install folder (where the uninstaller runs
// from) and in the temporary folder, are never what the self-removal starts: it names the
// command processor and the program it waits with by their full paths in the system folder.
TEST_F(SetupRun, SelfRemovalStartsOnlyTheSystemsOwnPrograms) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsPlanted");
    Install(folder);
    const std::vector<std::wstring> planted = {PathJoin(folder, L"cmd.exe"), PathJoin(folder, L"ping.exe"),
                                               PathJoin(TempFolder(), L"ping.exe")};
    for (const std::wstring& p : planted) ASSERT_TRUE(CopyFileW(PlantedProgram().c_str(), p.c_str(), FALSE));

    EXPECT_EQ(WaitExit(Start(PathJoin(folder, L"Uninstall.exe"), L"/S", folder)), 0u);
    // The system's command processor deletes the uninstaller a few seconds later; the planted
    // programs keep the folder itself.
    EXPECT_TRUE(WaitFor([&] { return !Exists(PathJoin(folder, L"Uninstall.exe")); }, 20000));
    Sleep(4000);  // the last wait and deletion of the command
    for (const std::wstring& p : planted) {
        EXPECT_FALSE(Exists(p + L".ran")) << WideToUtf8(p) << " was started";
        DeleteFileW(p.c_str());
        DeleteFileW((p + L".ran").c_str());
    }
    EXPECT_TRUE(Exists(folder));
}

// ---- the wizard --------------------------------------------------------------------------------

void Shot(HWND window, const wchar_t* name) {
    RECT r = {};
    GetWindowRect(window, &r);
    const std::wstring folder = PathJoin(LMJ_BUILD_DIR_W, L"screenshots");
    CreateDirectoryW(folder.c_str(), nullptr);
    Bitmap::SaveBmp(CaptureRegion(ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top}),
                    PathJoin(folder, std::wstring(L"setup_") + name + L".bmp"));
}

void ClickAt(HWND control) {
    RECT r = {};
    GetWindowRect(control, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Sleep(50);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    Sleep(50);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    Sleep(300);
}

void Click(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    ASSERT_NE(control, nullptr) << id;
    ClickAt(control);
}

// The welcome page's "下一步" and the options page it leads to. A wizard that has only just
// appeared on a busy machine may not take the first click yet: it is clicked again once when
// the page did not come.
bool ClickToOptionsPage(HWND window) {
    auto options_shown = [window] { return IsWindowVisible(GetDlgItem(window, 2006)) != FALSE; };
    Click(window, 2007);
    if (WaitFor(options_shown, 5000)) return true;
    Click(window, 2007);
    return WaitFor(options_shown, 10000);
}

// Two clicks within the double-click time: an owner-drawn button reports the second one as a
// double-click.
void DoubleClick(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    ASSERT_NE(control, nullptr) << id;
    RECT r = {};
    GetWindowRect(control, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Sleep(50);
    for (int i = 0; i < 2; ++i) {
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    }
    Sleep(300);
}

// The caption of a window of another process (read without a message, so a busy wizard does
// not hold the test up).
std::wstring TextOf(HWND window) {
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

// An edit box's contents are no caption: they are asked for.
std::wstring EditText(HWND edit) {
    wchar_t buffer[512] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(edit, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &copied);
    return buffer;
}

struct BoxSearch {
    DWORD pid;
    HWND found;
};

// The message box a process shows (dialog class, owned by that process).
HWND FindBox(DWORD pid) {
    BoxSearch search{pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<BoxSearch*>(p);
            wchar_t cls[32] = {};
            GetClassNameW(w, cls, 32);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == s->pid && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w)) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitBox(DWORD pid) {
    HWND box = nullptr;
    WaitFor([&] { return (box = FindBox(pid)) != nullptr; }, 20000);
    Sleep(300);
    return box;
}

HWND WaitWizard() {
    HWND w = nullptr;
    WaitFor([&] { return (w = FindWindowW(L"LmjCsSetupWindow", nullptr)) != nullptr && IsWindowVisible(w); }, 20000);
    Sleep(500);
    return w;
}

TEST_F(SetupRun, WizardInstallsAndUninstallsByClicks) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsWizard");
    // A locked executable makes the first attempt fail: the progress page stays up through the
    // retries, then the error box, and the wizard goes back to its options.
    const std::wstring exe = PathJoin(folder, L"LmjCsAssistant.exe");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(WriteFileBytes(exe, "locked"));
    HANDLE lock = CreateFileW(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    HANDLE setup = Start(SetupExe(), L"/D=" + folder + L"\\\\");
    const DWORD setup_pid = GetProcessId(setup);
    HWND w = WaitWizard();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(TextOf(w), L"鹿鸣集客服助手 · 安装程序");
    Shot(w, L"page0_welcome");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, 2006)));
    EXPECT_TRUE(ClickToOptionsPage(w));
    EXPECT_EQ(TextOf(GetDlgItem(w, 2007)), L"安装");
    EXPECT_EQ(EditText(GetDlgItem(w, 2001)).rfind(folder, 0), 0u);
    DoubleClick(w, 2004);  // no start-menu shortcut: a double-click flips the box once
    Click(w, 2005);        // start with Windows
    Shot(w, L"page1_options");
    // A folder typed without a drive is refused, not resolved against some current folder.
    const std::wstring typed = EditText(GetDlgItem(w, 2001));
    DWORD_PTR done = 0;
    SendMessageTimeoutW(GetDlgItem(w, 2001), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"LmjCsRelative"),
                        SMTO_ABORTIFHUNG, 5000, &done);
    Click(w, 2007);
    HWND refused = WaitBox(setup_pid);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(TextOf(refused), L"提示");
    ClickAt(GetDlgItem(refused, IDOK));
    EXPECT_EQ(TextOf(GetDlgItem(w, 2007)), L"安装");
    SendMessageTimeoutW(GetDlgItem(w, 2001), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()), SMTO_ABORTIFHUNG,
                        5000, &done);
    Click(w, 2006);  // back to the welcome page and forward again
    EXPECT_EQ(TextOf(GetDlgItem(w, 2007)), L"下一步");
    Click(w, 2007);
    Sleep(GetDoubleClickTime());  // a second click at once would be a double-click, one command
    Click(w, 2007);               // install
    Sleep(1000);
    EXPECT_EQ(TextOf(GetDlgItem(w, 2007)), L"安装中…");
    Shot(w, L"page2_installing");
    HWND failed = WaitBox(setup_pid);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(TextOf(failed), L"安装失败");
    Shot(failed, L"install_failed");
    ClickAt(GetDlgItem(failed, IDOK));
    EXPECT_TRUE(WaitFor([&] { return TextOf(GetDlgItem(w, 2007)) == L"安装"; }, 5000));
    CloseHandle(lock);
    EXPECT_EQ(ReadRaw(exe), "locked");
    Click(w, 2007);  // install again
    ASSERT_TRUE(WaitFor([&] { return TextOf(GetDlgItem(w, 2007)) == L"完成"; }, 30000));
    Sleep(300);
    Shot(w, L"page3_done");
    ExpectInstalledFiles(folder, kInitialConfig);
    ExpectLink(DesktopLink(), folder);
    EXPECT_FALSE(Exists(MenuLink()));
    std::wstring value;
    EXPECT_TRUE(RegString(kRunKey, L"LmjCsAssistant", &value));
    EXPECT_EQ(value, L"\"" + PathJoin(folder, L"LmjCsAssistant.exe") + L"\"");
    LogMark done_log;
    Click(w, 2007);  // "完成" starts the assistant and closes the wizard
    EXPECT_EQ(WaitExit(setup, 10000), 0u);
    EXPECT_TRUE(WaitFor([] { return FindWindowW(L"LmjCsAssistantWindow", nullptr) != nullptr; }, 30000));

    // Uninstall mode: the copy named Uninstall.exe, its folder from the uninstall record.
    HANDLE uninstaller = Start(PathJoin(folder, L"Uninstall.exe"), L"");
    const DWORD pid = GetProcessId(uninstaller);
    w = WaitWizard();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(TextOf(w), L"鹿鸣集客服助手 · 卸载");
    EXPECT_EQ(EditText(GetDlgItem(w, 2001)), folder);
    EXPECT_EQ(TextOf(GetDlgItem(w, 2007)), L"开始卸载");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, 2003)));
    Shot(w, L"uninstall");
    Click(w, 2007);
    HWND box = WaitBox(pid);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(box), L"确认卸载");
    Shot(box, L"uninstall_confirm");
    ClickAt(GetDlgItem(box, IDYES));
    ASSERT_TRUE(WaitFor(
        [&] {
            HWND b = FindBox(pid);
            return b != nullptr && b != box && TextOf(b) == L"卸载";
        },
        30000));
    box = WaitBox(pid);
    Shot(box, L"uninstall_done");
    // The running assistant was asked to exit; everything of ours is gone while the last box
    // still shows, and the uninstaller waits for it.
    EXPECT_EQ(FindWindowW(L"LmjCsAssistantWindow", nullptr), nullptr);
    EXPECT_FALSE(Exists(PathJoin(folder, L"LmjCsAssistant.exe")));
    EXPECT_FALSE(Exists(DesktopLink()));
    EXPECT_FALSE(RegString(kRunKey, L"LmjCsAssistant", &value));
    EXPECT_TRUE(Exists(PathJoin(folder, L"Uninstall.exe")));
    Sleep(1500);
    EXPECT_TRUE(Exists(PathJoin(folder, L"Uninstall.exe")));  // nothing started before the box closed
    ClickAt(GetDlgItem(box, IDOK));
    EXPECT_EQ(WaitExit(uninstaller, 10000), 0u);
    EXPECT_TRUE(WaitFor([&] { return !Exists(folder); }, 20000));
}

// The texts of a message box (its static controls; the icon's has none).
std::wstring BoxText(HWND box) {
    std::wstring text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM p) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            if (_wcsicmp(cls, L"Static") == 0) *reinterpret_cast<std::wstring*>(p) += TextOf(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

TEST_F(SetupRun, WizardRefusesARelativeUninstallFolder) {
    // The record names the install relative to the folder the uninstaller starts in.
    const std::wstring folder = PathJoin(dir_, L"LmjCsBox");
    Install(folder);
    SetInstallLocation(L"LmjCsBox");
    HANDLE uninstaller = Start(PathJoin(folder, L"Uninstall.exe"), L"", dir_);
    const DWORD pid = GetProcessId(uninstaller);
    HWND w = WaitWizard();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(EditText(GetDlgItem(w, 2001)), L"LmjCsBox");
    Click(w, 2007);
    HWND box = WaitBox(pid);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(TextOf(box), L"确认卸载");
    ClickAt(GetDlgItem(box, IDYES));
    ASSERT_TRUE(WaitFor(
        [&] {
            HWND b = FindBox(pid);
            return b != nullptr && b != box && TextOf(b) == L"卸载";
        },
        30000));
    box = WaitBox(pid);
    EXPECT_EQ(BoxText(box).rfind(L"卸载完成，但有问题：\n拒绝卸载：LmjCsBox ", 0), 0u) << WideToUtf8(BoxText(box));
    Shot(box, L"uninstall_refused");
    ClickAt(GetDlgItem(box, IDOK));
    EXPECT_EQ(WaitExit(uninstaller, 10000), 0u);
    EXPECT_EQ(ReadRaw(PathJoin(folder, L"LmjCsAssistant.exe")), ReadRaw(AssistantExe()));
    EXPECT_TRUE(KeyExists(kUninstallKey));
}

// ---- DLLs planted beside the programs -----------------------------------------------------------

std::wstring PlantedDll() { return PathJoin(LMJ_BUILD_DIR_W, L"tests\\setup\\planted_dll.dll"); }

// Windows looks for a DLL beside the program before the system folder; Wine takes its own build
// of a system DLL before anything of that name beside the program (measured). While this lives,
// Wine loads those DLLs "native first" for programs of that file name, so it looks as Windows
// does; or, with kDisabled, not at all, as on a system that lacks or refuses them. (A
// WINEDLLOVERRIDES set by a Wine process does not reach the programs it starts: the per-program
// registry key does.)
class WindowsDllSearch {
public:
    static constexpr const wchar_t* kNativeFirst = L"native,builtin";
    static constexpr const wchar_t* kDisabled = L"";

    WindowsDllSearch(const std::wstring& program, const std::vector<std::wstring>& dlls,
                     const wchar_t* load_order = kNativeFirst)
        : key_(L"Software\\Wine\\AppDefaults\\" + program) {
        const std::wstring overrides = key_ + L"\\DllOverrides";
        const DWORD size = static_cast<DWORD>((wcslen(load_order) + 1) * sizeof(wchar_t));
        for (const std::wstring& dll : dlls) {
            const std::wstring name = dll.substr(0, dll.size() - 4);  // without ".dll"
            EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, overrides.c_str(), name.c_str(), REG_SZ, load_order, size),
                      ERROR_SUCCESS);
        }
    }
    ~WindowsDllSearch() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    WindowsDllSearch(const WindowsDllSearch&) = delete;
    WindowsDllSearch& operator=(const WindowsDllSearch&) = delete;

private:
    std::wstring key_;
};

// Copies the program into a folder of its own with the planted DLLs beside it; gives the copy.
std::wstring PlantBeside(const std::wstring& program, const std::wstring& folder,
                         const std::vector<std::wstring>& dlls) {
    EXPECT_TRUE(CreateDirectories(folder));
    const std::wstring copy = PathJoin(folder, program.substr(program.find_last_of(L'\\') + 1));
    EXPECT_TRUE(CopyFileW(program.c_str(), copy.c_str(), FALSE));
    for (const std::wstring& dll : dlls)
        EXPECT_TRUE(CopyFileW(PlantedDll().c_str(), PathJoin(folder, dll).c_str(), FALSE));
    return copy;
}

void ExpectNoneLoaded(const std::wstring& folder, const std::vector<std::wstring>& dlls) {
    for (const std::wstring& dll : dlls) {
        EXPECT_FALSE(Exists(PathJoin(folder, dll) + L".loaded")) << WideToUtf8(PathJoin(folder, dll)) << " was loaded";
    }
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// A manifest beside the program ("<program>.manifest") that makes it depend on a private
// assembly in a subfolder, which lists the DLLs as its own files: a program without a manifest
// of its own takes them from there, before any search of folders. Gives the subfolder.
std::wstring PlantPrivateAssembly(const std::wstring& program, const std::vector<std::wstring>& dlls) {
    const std::string identity =
        "<assemblyIdentity type=\"win32\" name=\"lmj.planted\" version=\"1.0.0.0\" processorArchitecture=\"amd64\"/>";
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">";
    EXPECT_TRUE(WriteFileBytes(program + L".manifest", head + "<dependency><dependentAssembly>" + identity +
                                                           "</dependentAssembly></dependency></assembly>"));
    const std::wstring folder = PathJoin(FolderOf(program), L"lmj.planted");
    EXPECT_TRUE(CreateDirectories(folder));
    std::string files;
    for (const std::wstring& dll : dlls) {
        files += "<file name=\"" + WideToUtf8(dll) + "\"/>";
        EXPECT_TRUE(CopyFileW(PlantedDll().c_str(), PathJoin(folder, dll).c_str(), FALSE));
    }
    EXPECT_TRUE(WriteFileBytes(PathJoin(folder, L"lmj.planted.manifest"), head + identity + files + "</assembly>"));
    return folder;
}

// The setup as a merchant downloads it, into a folder anyone may have put DLLs in: its wizard
// starts (the common controls loaded), runs and ends without loading any of them.
TEST_F(SetupRun, DllsPlantedBesideTheSetupAreNeverLoaded) {
    const std::wstring folder = PathJoin(dir_, L"Downloads");
    const std::vector<std::wstring> dlls = {L"uxtheme.dll", L"comctl32.dll"};
    const std::wstring setup = PlantBeside(SetupExe(), folder, dlls);
    const std::wstring assembly = PlantPrivateAssembly(setup, dlls);
    WindowsDllSearch search(L"LmjCsSetup.exe", dlls);
    HANDLE process = Start(setup, L"", folder);
    ASSERT_NE(process, nullptr);
    HWND w = WaitWizard();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(ClickToOptionsPage(w));
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(process, 20000), 0u);
    ExpectNoneLoaded(folder, dlls);
    ExpectNoneLoaded(assembly, dlls);
}

const std::vector<std::wstring> kAssistantDlls = {L"winhttp.dll", L"crypt32.dll", L"bcrypt.dll", L"uxtheme.dll"};

// Runs the assistant in its folder so that it needs its network, protection and hashing DLLs.
void UseTheAssistantsDlls(const std::wstring& assistant) {
    const std::wstring folder = FolderOf(assistant);
    // An https update source (WinHTTP) and a protected value (data protection) to read.
    ASSERT_TRUE(WriteFileBytes(PathJoin(folder, L"config.json"),
                               "{\"update\":{\"enabled\":true,\"url\":\"https://127.0.0.1:9/update.json\"},"
                               "\"api_key\":\"enc:AAAAAAAA\"}"));
    WindowsDllSearch search(L"LmjCsAssistant.exe", kAssistantDlls);
    // The check fails (nothing listens there) and says so in its report: exit code 1.
    EXPECT_EQ(WaitExit(Start(assistant, L"--update-check", folder)), 1u);
    EXPECT_NE(ReadRaw(PathJoin(folder, L"logs\\update_check.txt")).find("127.0.0.1:9"), std::string::npos);
    // The signing self-test hashes with the system's cryptography.
    EXPECT_EQ(WaitExit(Start(assistant, L"--openapi-selftest", folder)), 0u);
}

// The assistant runs elevated from a folder the user can write: its network, protection and
// hashing DLLs come from the system folder, not from beside it, when it first needs them.
TEST_F(SetupRun, DllsPlantedBesideTheAssistantAreNeverLoaded) {
    const std::wstring folder = PathJoin(dir_, L"LmjCsPlanted");
    UseTheAssistantsDlls(PlantBeside(AssistantExe(), folder, kAssistantDlls));
    ExpectNoneLoaded(folder, kAssistantDlls);
}

// Nor from a private assembly that a manifest beside it names: the assistant carries its own.
TEST_F(SetupRun, AManifestBesideTheAssistantRedirectsNoDll) {
    const std::wstring assistant = PlantBeside(AssistantExe(), PathJoin(dir_, L"LmjCsPlanted"), {});
    const std::wstring assembly = PlantPrivateAssembly(assistant, kAssistantDlls);
    UseTheAssistantsDlls(assistant);
    ExpectNoneLoaded(assembly, kAssistantDlls);
}

// A system DLL loaded on first use that the system does not give: the call that needs it fails
// as the function would, with a line in the log, and the program goes on. (Before, the loader's
// helper raised 0xC06D007E and the program ended; with crypt32 missing, at start, while the
// configuration's protected values were read.)
TEST_F(SetupRun, AMissingSystemDllFailsItsCallsNotTheAssistant) {
    const struct {
        const wchar_t* dll;
        const char* config;
        const wchar_t* switch_name;
        DWORD exit_code;
        const wchar_t* report;  // in logs: where the failure shows
        const char* reported;
    } cases[] = {
        // The protected key reads as empty, as one from another machine does; no key, no request.
        {L"crypt32.dll", "{\"api_key\":\"enc:AAAAAAAA\",\"base_url\":\"http://127.0.0.1:9\"}", L"--llm-selftest", 6,
         L"native.log", "[warn] 配置里的敏感字段无法解密（换过机器或用户？）：api_key"},
        {L"winhttp.dll", "{\"update\":{\"enabled\":true,\"url\":\"https://127.0.0.1:9/update.json\"}}",
         L"--update-check", 1, L"update_check.txt", "结果=失败\n读取更新清单失败：\nWinHttpOpen 失败："},
        // The signing self-test's hashes come out empty: its checks fail (exit 8).
        {L"bcrypt.dll", "{}", L"--openapi-selftest", 8, L"native.log", "[info] 开放接口对齐自检："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.dll));
        const std::wstring folder = PathJoin(dir_, std::wstring(L"Without_") + c.dll);
        const std::wstring assistant = PlantBeside(AssistantExe(), folder, {});
        ASSERT_TRUE(WriteFileBytes(PathJoin(folder, L"config.json"), c.config));
        WindowsDllSearch missing(L"LmjCsAssistant.exe", {c.dll}, WindowsDllSearch::kDisabled);
        EXPECT_EQ(WaitExit(Start(assistant, c.switch_name, folder)), c.exit_code);
        const std::string log = ReadRaw(PathJoin(folder, L"logs\\native.log"));
        EXPECT_NE(log.find("[error] 系统组件 " + WideToUtf8(c.dll) + " 无法载入"), std::string::npos) << log;
        const std::string report = ReadRaw(PathJoin(PathJoin(folder, L"logs"), c.report));
        EXPECT_NE(report.find(c.reported), std::string::npos) << report;
        EXPECT_EQ(log.find("未处理异常"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace lmj

int main(int argc, char** argv) {
    // A copy of this program named like the assistant stands in for one that has no window and
    // never exits by itself.
    if (argc > 1 && std::string(argv[1]) == "--linger") {
        Sleep(60000);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
