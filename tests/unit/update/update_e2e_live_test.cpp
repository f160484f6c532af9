// The whole self-update through the real programs under Wine: a copy of the assistant in a
// folder of its own checks the loopback update server over HTTPS (test CA), downloads and
// verifies the newer build (LmjCsAssistant_next.exe, version 1.2.41), starts its updater copy
// and exits; the updater replaces the program keeping a verified .bak and restarts it; the
// restarted program shows its one-time note. Failures: a wrong digest, a locked program, a
// refused package source, and the updater's refusals, which must never wait for a person.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/update_server_client.h"
#include "core/config.h"
#include "core/core_test_util.h"
#include "core/json_value.h"
#include "core/text_util.h"
#include "update/update_files.h"
#include "update/update_manifest.h"
#include "update/updater_command.h"

namespace lmj {
namespace {

using testing_util::UpdateServerClient;

const wchar_t kMainClass[] = L"LmjCsAssistantWindow";
constexpr UINT kProbeExit = WM_APP + 0x4D;  // the main window ends the program
constexpr int kHintLine = 4001;
const wchar_t kApiKey[] = L"sk-e2e-不可外泄-42";
const wchar_t kAppSecret[] = L"yorin-e2e-secret";

std::wstring BuildFile(const wchar_t* relative) { return PathJoin(LMJ_BUILD_DIR_W, relative); }
std::wstring OldProgram() { return BuildFile(L"src\\shell\\LmjCsAssistant.exe"); }
std::wstring NewProgram() { return BuildFile(L"src\\shell\\LmjCsAssistant_next.exe"); }

// The Linux path of a file in the build tree, for the update server (Z: is the Linux root).
std::string HostPath(const std::wstring& wine_path) {
    std::string path = WideToUtf8(wine_path.substr(2));
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// A file another process keeps open for writing (the running program's native.log).
std::string ReadShared(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

std::string Digest(const std::wstring& path) {
    std::string hex;
    Sha256File(path, &hex);
    return hex;
}

bool WaitUntil(int timeout_ms, const std::function<bool()>& done) {
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        if (done()) return true;
        Sleep(100);
    }
    return done();
}

std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 3000,
                             &copied)) {
        return std::wstring();
    }
    return std::wstring(text);
}

// The folder of the programs these tests run; an assistant started from elsewhere is left alone.
std::wstring SandboxRoot() { return BuildFile(L"update_e2e"); }

bool RunsFromSandbox(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    wchar_t path[1024] = {};
    DWORD size = 1024;
    const bool ok = QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
    CloseHandle(process);
    if (!ok) return false;
    std::wstring image = path;
    std::wstring root = SandboxRoot();
    for (std::wstring* text : {&image, &root}) {
        for (wchar_t& c : *text) {
            if (c == L'/') c = L'\\';
        }
    }
    return _wcsnicmp(image.c_str(), root.c_str(), root.size()) == 0;
}

// The main window of an assistant of these tests other than `not_pid`.
HWND FindAssistantWindow(DWORD not_pid = 0) {
    HWND found = nullptr;
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, kMainClass, nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != not_pid && RunsFromSandbox(pid)) found = window;
    }
    return found;
}

// A top-level window of the process with that title (a message box).
HWND FindProcessWindow(DWORD pid, const std::wstring& title) {
    struct Search {
        DWORD pid;
        std::wstring title;
        HWND found;
    } search{pid, title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->pid && IsWindowVisible(window) && WindowText(window) == s->title) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Ends an assistant by its main window as its own exit does; force after a bound.
void EndAssistant(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    PostMessageW(window, kProbeExit, 0, 0);
    if (process == nullptr) return;
    if (WaitForSingleObject(process, 15000) != WAIT_OBJECT_0) TerminateProcess(process, 99);
    CloseHandle(process);
}

// Whatever assistant a failed case left behind.
void EndEveryAssistant() {
    for (int i = 0; i < 4; ++i) {
        HWND window = FindAssistantWindow();
        if (window == nullptr) return;
        EndAssistant(window);
    }
}

struct Process {
    HANDLE handle = nullptr;
    DWORD pid = 0;
    ~Process() {
        if (handle != nullptr) CloseHandle(handle);
    }
    // The exit code, or -1 while it runs past the bound.
    int Wait(int timeout_ms) {
        if (WaitForSingleObject(handle, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(handle, &code);
        return static_cast<int>(code);
    }
};

bool Start(const std::wstring& exe, const std::wstring& arguments, Process* out) {
    std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    // The program and what it starts (updater, restarted program) get no share of the test's
    // output: a process that outlives its test would otherwise hold ctest's pipe open.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION info = {};
    const BOOL started =
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, DirName(exe).c_str(), &startup, &info);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) return false;
    CloseHandle(info.hThread);
    out->handle = info.hProcess;
    out->pid = info.dwProcessId;
    return true;
}

// A work folder that an update a day ago left in the temporary folder: its updater copy and
// command file.
std::wstring PlantOldWorkFolder() {
    const std::wstring folder = PathJoin(UpdateTempRoot(), NewSessionToken());
    EXPECT_TRUE(EnsureFolderAndParent(folder));
    const std::wstring files[] = {PathJoin(folder, L"LmjCsUpdater_1.exe"), PathJoin(folder, L"cmd_1.json")};
    for (const std::wstring& file : files) WriteFileBytes(file, "{}");
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= 24ULL * 3600 * 10000000;  // 100 ns units
    const FILETIME day_ago = {ticks.LowPart, ticks.HighPart};
    for (const std::wstring& path : {files[0], files[1], folder}) {
        HANDLE handle =
            CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &day_ago));
        CloseHandle(handle);
    }
    return folder;
}

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Ping());
        ASSERT_TRUE(testing_util::TrustTestCa(PathJoin(LMJ_UPDATE_CERTS_W, L"ca.der")));
        ASSERT_TRUE(FileExists(OldProgram()));
        ASSERT_TRUE(FileExists(NewProgram()));
        EndEveryAssistant();
        const std::wstring root = SandboxRoot();
        EnsureDirectory(root);
        dir_ = PathJoin(root, Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        testing_util::DeleteTree(dir_);
        ASSERT_TRUE(EnsureDirectory(dir_));
        exe_ = PathJoin(dir_, L"LmjCsAssistant.exe");
        ASSERT_TRUE(CopyFileW(OldProgram().c_str(), exe_.c_str(), FALSE));
        old_digest_ = Digest(exe_);
        prefix_ = UpdateServerClient::UniquePrefix("e2e");
    }
    void TearDown() override { EndEveryAssistant(); }

    // Publishes the newer build as 1.2.41 under this test's prefix.
    void PublishNewer(const std::string& switches = "{}") {
        JsonValue arg =
            JsonValue::Parse("{\"version\":\"1.2.41\",\"build\":52,\"notes\":\"e2e\",\"switches\":" + switches + "}");
        arg.Set("package_file", JsonValue(HostPath(NewProgram())));
        ASSERT_TRUE(server_.Release(prefix_, arg).Get("ok").AsBool(false));
    }

    // config.json of the copy: automatic check and install from `url`, the engine quiet, and
    // secrets and a key of the user's own that the update must keep.
    void WriteConfig(const std::wstring& url, bool auto_install = true) {
        Config config(PathJoin(dir_, L"config.json"));
        config.Load();
        config.Set("update.url", JsonValue(url));
        config.Set("update.enabled", JsonValue(true));
        config.Set("update.auto_install", JsonValue(auto_install));
        config.Set("update.auto_download", JsonValue(true));
        config.Set("auto_start_on_launch", JsonValue(false));
        config.Set("yorin.enabled", JsonValue(false));
        config.Set("api_key", JsonValue(std::wstring(kApiKey)));
        config.Set("yorin.app_secret", JsonValue(std::wstring(kAppSecret)));
        config.Set("merchant_note.e2e", JsonValue(L"保留我"));
        ASSERT_TRUE(config.Save());
        config_before_ = ReadFileBytes(PathJoin(dir_, L"config.json"));
        ASSERT_NE(config_before_.find("enc:"), std::string::npos);
    }

    void ExpectConfigKept() {
        const JsonValue before = JsonValue::Parse(config_before_);
        const JsonValue after = JsonValue::Parse(ReadFileBytes(PathJoin(dir_, L"config.json")));
        EXPECT_EQ(after.Dump(0), before.Dump(0));
        Config config(PathJoin(dir_, L"config.json"));
        config.Load();
        EXPECT_EQ(config.GetString("api_key", L""), kApiKey);
        EXPECT_EQ(config.GetString("yorin.app_secret", L""), kAppSecret);
        EXPECT_EQ(config.GetString("merchant_note.e2e", L""), L"保留我");
    }

    std::wstring Logs(const wchar_t* name) { return PathJoin(PathJoin(dir_, L"logs"), name); }
    std::string NativeLog() { return ReadShared(Logs(L"native.log")); }
    bool Logged(const std::wstring& text) { return NativeLog().find(WideToUtf8(text)) != std::string::npos; }
    bool WaitLogged(const std::wstring& text, int timeout_ms) {
        return WaitUntil(timeout_ms, [&] { return Logged(text); });
    }
    std::string UpdateLog() { return ReadFileBytes(Logs(L"update.log")); }

    // The program restarted by the updater: its main window and its hint line's text.
    HWND WaitForRestartedWindow(DWORD first_pid, const std::wstring& note) {
        HWND window = nullptr;
        WaitUntil(40000, [&] {
            window = FindAssistantWindow(first_pid);
            return window != nullptr && WindowText(GetDlgItem(window, kHintLine)) == note;
        });
        return window;
    }

    UpdateServerClient server_{LMJ_UPDATE_PORT, LMJ_UPDATE_TLS_PORT};
    std::string prefix_;
    std::wstring dir_;
    std::wstring exe_;
    std::string old_digest_;
    std::string config_before_;
};

TEST_F(UpdateEndToEnd, TheRunningProgramUpdatesItselfAndShowsTheNoteOnce) {
    PublishNewer();
    WriteConfig(server_.HttpsUrl(prefix_ + "/update.json"));
    const std::wstring leftover = PlantOldWorkFolder();
    Process first;
    ASSERT_TRUE(Start(exe_, L"", &first));

    // Check, download, verify, updater started: the program ends by itself.
    ASSERT_EQ(first.Wait(60000), 0) << NativeLog();
    EXPECT_TRUE(Logged(L"自动检查更新：")) << NativeLog();
    EXPECT_TRUE(Logged(L"升级包已就绪，主程序退出，由升级助手完成替换并重启 1.2.41"));

    const std::wstring note = L"✓ 已升级到 v1.2.41（原 v1.2.40）；配置已保留。";
    HWND restarted = WaitForRestartedWindow(first.pid, note);
    ASSERT_NE(restarted, nullptr) << NativeLog() << UpdateLog();
    EXPECT_TRUE(WaitLogged(L"升级完成提示已显示：" + note, 5000));
    EXPECT_TRUE(Logged(L"v1.2.41 (build 52) 启动"));
    EXPECT_TRUE(Logged(L"检测到刚完成升级：1.2.40 -> 1.2.41"));

    EXPECT_EQ(Digest(exe_), Digest(NewProgram()));
    EXPECT_EQ(Digest(exe_ + L".bak"), old_digest_);
    EXPECT_NE(UpdateLog().find(WideToUtf8(L"[OK] 主程序已替换并校验通过")), std::string::npos) << UpdateLog();
    EXPECT_NE(UpdateLog().find(WideToUtf8(L"[OK] 已重新启动新版本")), std::string::npos);
    // Shown once: the record is gone once the note is up.
    EXPECT_FALSE(FileExists(Logs(L"update_result.json")));
    ExpectConfigKept();
    // What an earlier update left in the temporary folder went at the start.
    EXPECT_FALSE(FileExists(leftover));
    EXPECT_TRUE(Logged(L"个旧的升级临时目录")) << NativeLog();
    EndAssistant(restarted);
}

// The program holds its own file while it runs: it can be neither renamed nor deleted, so what
// its path names stays the program that runs, and the updater copies that. Let go at its exit.
TEST_F(UpdateEndToEnd, TheRunningProgramCanBeNeitherRenamedNorDeleted) {
    WriteConfig(L"");
    Process first;
    ASSERT_TRUE(Start(exe_, L"", &first));
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil(30000, [&] { return (window = FindAssistantWindow()) != nullptr; })) << NativeLog();
    EXPECT_FALSE(MoveFileW(exe_.c_str(), (exe_ + L".moved").c_str()));
    EXPECT_FALSE(DeleteFileW(exe_.c_str()));
    EXPECT_EQ(Digest(exe_), old_digest_);
    EndAssistant(window);
    EXPECT_EQ(first.Wait(10000), 0);
    ASSERT_TRUE(MoveFileW(exe_.c_str(), (exe_ + L".moved").c_str()));
    ASSERT_TRUE(MoveFileW((exe_ + L".moved").c_str(), exe_.c_str()));
}

TEST_F(UpdateEndToEnd, AWrongDigestReplacesNothingAndTheProgramKeepsRunning) {
    PublishNewer("{\"wrong_digest\":true}");
    WriteConfig(server_.HttpsUrl(prefix_ + "/update.json"));
    Process first;
    ASSERT_TRUE(Start(exe_, L"", &first));

    ASSERT_TRUE(WaitLogged(L"升级准备失败：", 40000)) << NativeLog();
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil(10000, [&] { return (box = FindProcessWindow(first.pid, L"升级中止")) != nullptr; }));
    EXPECT_EQ(first.Wait(0), -1);  // still running
    EXPECT_EQ(Digest(exe_), old_digest_);
    EXPECT_FALSE(FileExists(exe_ + L".bak"));
    EXPECT_FALSE(FileExists(Logs(L"update_result.json")));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    HWND window = FindAssistantWindow();
    ASSERT_NE(window, nullptr);
    EndAssistant(window);
    EXPECT_EQ(first.Wait(10000), 0);
    ExpectConfigKept();
}

TEST_F(UpdateEndToEnd, ALockedProgramIsKeptAndRestartedAndTheFailureShownOnce) {
    PublishNewer();
    WriteConfig(server_.HttpsUrl(prefix_ + "/update.json"));
    Process first;
    ASSERT_TRUE(Start(exe_, L"", &first));
    // Readable (the backup and the restart read it), but neither writable nor replaceable.
    HANDLE lock = CreateFileW(exe_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    ASSERT_EQ(first.Wait(60000), 0) << NativeLog();

    const std::wstring note_start = L"✗ 升级到 v1.2.41 没有完成：替换主程序失败：";
    HWND restarted = nullptr;
    WaitUntil(40000, [&] {
        restarted = FindAssistantWindow(first.pid);
        return restarted != nullptr && StartsWith(WindowText(GetDlgItem(restarted, kHintLine)), note_start);
    });
    CloseHandle(lock);
    ASSERT_NE(restarted, nullptr) << NativeLog() << UpdateLog();
    const std::wstring note = WindowText(GetDlgItem(restarted, kHintLine));
    EXPECT_TRUE(EndsWith(note, L"；当前仍是 v1.2.40，配置已保留。")) << WideToUtf8(note);
    EXPECT_TRUE(WaitLogged(L"检测到升级没有完成：1.2.40 -> 1.2.41：", 5000)) << NativeLog();
    EXPECT_EQ(Digest(exe_), old_digest_);
    EXPECT_NE(UpdateLog().find(WideToUtf8(L"[OK] 已重新启动原版本")), std::string::npos) << UpdateLog();
    EXPECT_FALSE(FileExists(Logs(L"update_result.json")));  // shown once
    ExpectConfigKept();
    EndAssistant(restarted);
}

TEST_F(UpdateEndToEnd, APackageFromAWeakerSourceIsRefused) {
    // An https manifest naming a plain-http package.
    PublishNewer();
    JsonValue arg = JsonValue::Parse("{\"version\":\"1.2.41\",\"package_size\":1000}");
    arg.Set("url", JsonValue(WideToUtf8(server_.HttpUrl(prefix_ + "/app.exe"))));
    const std::string weak = prefix_ + "/weak";
    ASSERT_TRUE(server_.Release(weak, arg).Get("ok").AsBool(false));
    WriteConfig(server_.HttpsUrl(weak + "/update.json"));

    // The check report through the real program: refused, exit code 1; then the good source.
    Process check;
    ASSERT_TRUE(Start(exe_, L"--update-check", &check));
    EXPECT_EQ(check.Wait(30000), 1);
    const std::string refused = ReadFileBytes(Logs(L"update_check.txt"));
    EXPECT_NE(refused.find(WideToUtf8(L"结果=失败")), std::string::npos) << refused;

    // The running program logs the refusal and carries on; nothing is fetched or replaced.
    // (The check above recorded its time: without the record the automatic check is due.)
    DeleteFileW(Logs(L"update_state.json").c_str());
    Process first;
    ASSERT_TRUE(Start(exe_, L"", &first));
    EXPECT_TRUE(WaitLogged(L"自动检查更新失败：", 30000)) << NativeLog();
    EXPECT_EQ(first.Wait(0), -1);
    EXPECT_TRUE(server_.Requests(prefix_ + "/app.exe").empty());
    EXPECT_EQ(Digest(exe_), old_digest_);
    HWND window = FindAssistantWindow();
    ASSERT_NE(window, nullptr);
    EndAssistant(window);

    Config config(PathJoin(dir_, L"config.json"));
    config.Load();
    config.Set("update.url", JsonValue(server_.HttpsUrl(prefix_ + "/update.json")));
    ASSERT_TRUE(config.Save());
    Process good;
    ASSERT_TRUE(Start(exe_, L"--UPDATE-CHECK", &good));
    EXPECT_EQ(good.Wait(30000), 0);
    const std::string offered = ReadFileBytes(Logs(L"update_check.txt"));
    EXPECT_NE(offered.find(WideToUtf8(L"结果=发现新版本")), std::string::npos) << offered;
    EXPECT_NE(offered.find("新版本=1.2.41"), std::string::npos);

    // A plain-http manifest is refused before any request.
    config.Set("update.url", JsonValue(server_.HttpUrl(prefix_ + "/update.json")));
    ASSERT_TRUE(config.Save());
    Process plain;
    ASSERT_TRUE(Start(exe_, L"--update-check", &plain));
    EXPECT_EQ(plain.Wait(30000), 1);
}

TEST_F(UpdateEndToEnd, TheUpdaterRefusesBadCommandsWithoutAnyBox) {
    // Each refusal ends the process by itself within the bound (a box would hold it open) and
    // is written to update.log beside the command file. Nothing the command names is touched
    // before it is refused: not the program, not a file a NUL would cut the target to, not the
    // log folder it names.
    const std::wstring work = PathJoin(dir_, L"work");
    ASSERT_TRUE(EnsureDirectory(work));
    const std::wstring garbage = PathJoin(work, L"cmd_1.json");
    WriteFileBytes(garbage, "not json");
    Process broken;
    ASSERT_TRUE(Start(exe_, L"--apply-update \"" + garbage + L"\" --token abc", &broken));
    EXPECT_EQ(broken.Wait(20000), 20);
    EXPECT_NE(ReadFileBytes(PathJoin(work, L"update.log"))
                  .find(WideToUtf8(L"[FAIL] 升级指令文件损坏，已取消升级，原程序保持不变。")),
              std::string::npos);

    const std::wstring dll = PathJoin(dir_, L"x.dll");
    WriteFileBytes(dll, "a library");
    const std::wstring named_logs = PathJoin(dir_, L"named_logs");
    UpdaterCommand good;
    good.target = exe_;
    good.pending = PathJoin(work, L"pending.exe");
    good.sha256 = Digest(NewProgram());
    good.version = L"1.2.41";
    good.from_version = L"1.2.40";
    good.restart = false;
    good.log_dir = named_logs;
    good.token = L"right-token";
    ASSERT_TRUE(CopyFileW(NewProgram().c_str(), good.pending.c_str(), FALSE));
    const struct {
        const char* name;
        std::function<void(UpdaterCommand*)> change;
        const wchar_t* token;
        int code;
        const wchar_t* line;
    } cases[] = {
        {"wrong token", [](UpdaterCommand*) {}, L"wrong-token", 23,
         L"[FAIL] 升级指令校验失败，已取消升级，原程序保持不变。"},
        {"NUL in the target",
         [&](UpdaterCommand* c) { c->target = dll + std::wstring(1, L'\0') + L"\\LmjCsAssistant.exe"; }, L"right-token",
         21, L"[FAIL] 升级指令的 target 含控制字符或不是完整路径，已取消升级，原程序保持不变。"},
        {"tab in the package", [&](UpdaterCommand* c) { c->pending = PathJoin(work, L"pend\ting.exe"); },
         L"right-token", 21, L"[FAIL] 升级指令的 pending 含控制字符或不是完整路径，已取消升级，原程序保持不变。"},
        // Relative to the updater's folder this would be the program itself.
        {"relative target", [](UpdaterCommand* c) { c->target = L"LmjCsAssistant.exe"; }, L"right-token", 21,
         L"[FAIL] 升级指令的 target 含控制字符或不是完整路径，已取消升级，原程序保持不变。"},
    };
    int n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterCommand command = good;
        c.change(&command);
        const std::wstring file = PathJoin(work, FormatW(L"cmd_%d.json", n++));
        WriteFileBytes(file, BuildUpdaterCommandFile(command));
        DeleteFileW(PathJoin(work, L"update.log").c_str());
        Process updater;
        ASSERT_TRUE(Start(exe_, L"--apply-update \"" + file + L"\" --token " + c.token, &updater));
        EXPECT_EQ(updater.Wait(20000), c.code);
        EXPECT_NE(ReadFileBytes(PathJoin(work, L"update.log")).find(WideToUtf8(c.line)), std::string::npos)
            << ReadFileBytes(PathJoin(work, L"update.log"));
        EXPECT_EQ(Digest(exe_), old_digest_);
        EXPECT_EQ(ReadFileBytes(dll), "a library");
        EXPECT_FALSE(FileExists(exe_ + L".bak"));
        EXPECT_FALSE(FileExists(dll + L".bak"));
        EXPECT_FALSE(FileExists(named_logs));
        EXPECT_TRUE(FileExists(good.pending));
    }
    // The updater never became a normal run with a window.
    EXPECT_EQ(FindAssistantWindow(), nullptr);
}

TEST_F(UpdateEndToEnd, TheUpdateSelfTestsPassThroughTheProgram) {
    Process logic;
    ASSERT_TRUE(Start(exe_, L"--update-selftest", &logic));
    EXPECT_EQ(logic.Wait(60000), 0);
    EXPECT_NE(ReadFileBytes(Logs(L"update_test.txt")).find(WideToUtf8(L"通过 21/21")), std::string::npos)
        << ReadFileBytes(Logs(L"update_test.txt"));
    Process drill;
    ASSERT_TRUE(Start(exe_, L"--update-apply-selftest", &drill));
    EXPECT_EQ(drill.Wait(60000), 0);
    EXPECT_NE(ReadFileBytes(Logs(L"update_apply_test.txt")).find(WideToUtf8(L"通过 13/13")), std::string::npos)
        << ReadFileBytes(Logs(L"update_apply_test.txt"));
}

}  // namespace
}  // namespace lmj
