// The assistant's executable as a user starts it (a copy in a private folder of the build tree):
// the main-window probe's verdict and an untouched config.json, a second start that brings the
// first window back and ends, and the exit request that ends the first instance normally.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/text_util.h"
#include "shell_test_util.h"
#include "ui/exit_request.h"

namespace lmj {
namespace {

constexpr DWORD kStartLimitMs = 30000;

// A started copy of the assistant; one still running when the test ends (a failed check) is
// ended by force, so it cannot hold the single-instance mutex for the tests after it.
struct Started {
    HANDLE process = nullptr;
    DWORD pid = 0;
    Started() = default;
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    Started(Started&& other) noexcept : process(other.process), pid(other.pid) { other.process = nullptr; }
    ~Started() {
        if (process == nullptr) return;
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
};

Started Start(const std::wstring& exe, const std::wstring& args) {
    std::wstring command = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    Started started;
    const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
    if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
        return started;
    }
    CloseHandle(pi.hThread);
    started.process = pi.hProcess;
    started.pid = pi.dwProcessId;
    return started;
}

// The exit code, or -1 when the process did not end in time (it is then ended by force).
int WaitExit(Started& p, DWORD ms = kStartLimitMs) {
    if (p.process == nullptr) return -2;
    DWORD code = 0;
    if (WaitForSingleObject(p.process, ms) != WAIT_OBJECT_0) {
        TerminateProcess(p.process, 99);
        WaitForSingleObject(p.process, 5000);
        CloseHandle(p.process);
        p.process = nullptr;
        return -1;
    }
    GetExitCodeProcess(p.process, &code);
    CloseHandle(p.process);
    p.process = nullptr;
    return static_cast<int>(code);
}

struct WindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindMainWindowOf(HWND window, LPARAM lparam) {
    auto* search = reinterpret_cast<WindowSearch*>(lparam);
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && std::wstring(cls) == kMainWindowClass) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForMainWindow(DWORD pid) {
    for (int i = 0; i < 300; ++i) {
        WindowSearch search = {pid, nullptr};
        EnumWindows(FindMainWindowOf, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr && IsWindowVisible(search.found)) return search.found;
        Sleep(50);
    }
    return nullptr;
}

bool Logged(const std::wstring& logs, const std::wstring& text) {
    return shell_testing::ReadSharedFile(PathJoin(logs, L"native.log")).find(WideToUtf8(text)) != std::string::npos;
}

TEST(AssistantProcessLive, ProbeVerdictUntouchedConfigSecondStartAndExitRequest) {
    const std::wstring dir = shell_testing::FreshFolder(L"process");
    const std::wstring exe = PathJoin(dir, L"LmjCsAssistant.exe");
    ASSERT_TRUE(CopyFileW(PathJoin(LMJ_BUILD_DIR_W, L"src\\shell\\LmjCsAssistant.exe").c_str(), exe.c_str(), FALSE));
    const std::wstring config = PathJoin(dir, L"config.json");
    const std::wstring logs = PathJoin(dir, L"logs");

    // The probe forces the automatic start off for its run, and that must never reach the file:
    // an odd layout and the switch on, so any rewrite shows.
    const std::string probe_config =
        "\xEF\xBB\xBF{ \"auto_start_on_launch\":true,\r\n\"update\":{\"enabled\":false},"
        "\"yorin\":{\"enabled\":false}, \"system\":{\"prevent_sleep\":false} }\r\n";
    ASSERT_TRUE(WriteFileBytes(config, probe_config));
    Started probe = Start(exe, L"--MAIN-UI-TEST");
    ASSERT_NE(probe.process, nullptr);
    EXPECT_EQ(WaitExit(probe), 0);
    const std::string bytes = shell_testing::ReadSharedFile(config);
    EXPECT_EQ(bytes, probe_config) << "config.json was rewritten";
    EXPECT_TRUE(FileExists(PathJoin(logs, L"main_ui_test.bmp")));
    EXPECT_TRUE(Logged(logs, L"[main-ui-test] 主按钮 3/3，残留设置按钮 0，抓图 成功"));
    EXPECT_TRUE(Logged(logs, L"[main-ui-test] 结论：通过"));
    EXPECT_TRUE(Logged(logs, L"程序正常退出"));
    EXPECT_FALSE(Logged(logs, L"按配置 auto_start_on_launch 自动启动引擎"));
    EXPECT_FALSE(Logged(logs, L"已请求管理员权限"));

    // A normal instance; its window is put away, as in the tray.
    ASSERT_TRUE(WriteFileBytes(config,
                               "{\"update\":{\"enabled\":false},\"yorin\":{\"enabled\":false},"
                               "\"system\":{\"prevent_sleep\":false}}"));
    Started first = Start(exe, L"");
    ASSERT_NE(first.process, nullptr);
    HWND window = WaitForMainWindow(first.pid);
    ASSERT_NE(window, nullptr) << "the first instance shows no main window";
    ShowWindow(window, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(window));

    // A second plain start asks that window to come back (a posted request, handled by the
    // first instance's own thread) and ends with 0.
    Started second = Start(exe, L"");
    ASSERT_NE(second.process, nullptr);
    EXPECT_EQ(WaitExit(second), 0);
    for (int waited = 0; waited < 5000 && !IsWindowVisible(window); waited += 50) Sleep(50);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(Logged(logs, L"已有实例在运行，激活已有窗口后退出"));
    EXPECT_EQ(WaitForSingleObject(first.process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the first instance ended";

    // The setup's exit request ends the first instance as its exit command does.
    PostMessageW(window, kExitRequestMessage, kExitRequestMagic, 0);
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_TRUE(Logged(logs, L"安装程序请求退出，正在退出"));
}

}  // namespace
}  // namespace lmj
