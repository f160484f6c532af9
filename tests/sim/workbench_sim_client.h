// Test-side client of the workbench simulator: starts it, sends it commands and reads its
// event log. Header-only so live tests, end-to-end tests and benchmarks can all use it.
//
//   lmj::sim::WorkbenchSimClient sim;
//   ASSERT_TRUE(sim.Start()) << sim.error();
//   sim.Command(L"open c2");
//   ... drive the window ...
//   auto sent = sim.WaitForEvent("sent", [](const SimEvent& e) { return e.Field("conv") == L"c2"; }, 5000);
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/workbench_sim_protocol.h"

namespace lmj {
namespace sim {

struct SimEvent {
    long seq = 0;
    long ms = 0;
    std::string name;
    std::map<std::string, std::wstring> fields;

    std::wstring Field(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::wstring() : it->second;
    }
};

class WorkbenchSimClient {
public:
    WorkbenchSimClient() = default;
    ~WorkbenchSimClient() { Stop(); }
    WorkbenchSimClient(const WorkbenchSimClient&) = delete;
    WorkbenchSimClient& operator=(const WorkbenchSimClient&) = delete;

    // %LMJ_WORKBENCH_SIM% when set, else <build>\tests\sim\workbench_sim.exe, the build folder
    // being the compiled-in one or the one above the running program's folder (tests and
    // benchmarks live one level down in it).
    static std::wstring DefaultExePath() {
        wchar_t buf[1024];
        const DWORD n = GetEnvironmentVariableW(L"LMJ_WORKBENCH_SIM", buf, 1024);
        if (n > 0 && n < 1024) return buf;
        const std::wstring tail = L"\\tests\\sim\\workbench_sim.exe";
#ifdef LMJ_BUILD_DIR_W
        if (GetFileAttributesW((std::wstring(LMJ_BUILD_DIR_W) + tail).c_str()) != INVALID_FILE_ATTRIBUTES) {
            return std::wstring(LMJ_BUILD_DIR_W) + tail;
        }
#endif
        const DWORD len = GetModuleFileNameW(nullptr, buf, 1024);
        std::wstring dir(buf, len < 1024 ? len : 0);
        for (int up = 0; up < 2; ++up) {  // the file name, then its folder
            const size_t cut = dir.find_last_of(L"\\/");
            dir.resize(cut == std::wstring::npos ? 0 : cut);
        }
        return dir + tail;
    }

    // Starts a simulator (after asking any one left running to quit) with a fresh event log in
    // the temporary folder, and waits until it reports ready. extra_args go to its command line
    // (for example L"--empty").
    bool Start(const std::wstring& extra_args = L"", int timeout_ms = 20000) {
        Stop();
        QuitStrays(5000);
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        log_path_ = std::wstring(temp) + L"lmj_sim_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                    std::to_wstring(GetTickCount64()) + L".log";
        std::wstring cmd = L"\"" + DefaultExePath() + L"\" --log \"" + log_path_ + L"\"";
        if (!extra_args.empty()) cmd += L" " + extra_args;
        STARTUPINFOW si = {sizeof(si)};
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            error_ = L"cannot start " + DefaultExePath() + L" (error " + std::to_wstring(GetLastError()) + L")";
            return false;
        }
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        if (!WaitForEvent("ready", nullptr, timeout_ms)) {
            error_ = L"simulator did not report ready; log " + log_path_;
            Stop();
            return false;
        }
        main_ = FindMain(pid_);
        if (!main_) {
            error_ = L"simulator window not found";
            Stop();
            return false;
        }
        return true;
    }

    // Sends command lines (see tests/sim/README.md); true when the simulator accepted them all.
    // The simulator has applied and drawn them when this returns.
    bool Command(const std::wstring& lines) const { return SendTo(main_, lines); }

    // Asks the simulator to quit and waits a bounded time; ends it by force after that.
    void Stop() {
        if (process_) {
            if (main_ && IsWindow(main_)) SendTo(main_, L"quit");
            if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
        process_ = nullptr;
        main_ = nullptr;
        pid_ = 0;
    }

    std::vector<SimEvent> Events() const {
        std::vector<SimEvent> out;
        HANDLE f = CreateFileW(log_path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return out;
        std::string bytes;
        char buf[8192];
        DWORD got = 0;
        while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) bytes.append(buf, got);
        CloseHandle(f);
        size_t pos = 0;
        while (pos < bytes.size()) {
            const size_t end = bytes.find('\n', pos);
            if (end == std::string::npos) break;  // a line still being written
            RawEvent raw;
            if (ParseEventLine(bytes.substr(pos, end - pos), &raw)) {
                SimEvent e;
                e.seq = raw.seq;
                e.ms = raw.ms;
                e.name = raw.name;
                for (const auto& f2 : raw.fields) e.fields[f2.first] = Wide(f2.second);
                out.push_back(e);
            }
            pos = end + 1;
        }
        return out;
    }

    // Events after the given sequence number, optionally only those with the given name.
    std::vector<SimEvent> EventsAfter(long seq, const std::string& name = std::string()) const {
        std::vector<SimEvent> out;
        for (const SimEvent& e : Events()) {
            if (e.seq > seq && (name.empty() || e.name == name)) out.push_back(e);
        }
        return out;
    }

    // Sequence number of the newest event (0 when none): a point to look for new events from.
    long LastSeq() const {
        const std::vector<SimEvent> all = Events();
        return all.empty() ? 0 : all.back().seq;
    }

    // Waits (polling every 20 ms) for an event of that name that the predicate accepts.
    bool WaitForEvent(const std::string& name, const std::function<bool(const SimEvent&)>& accept, int timeout_ms,
                      SimEvent* found = nullptr, long after_seq = 0) const {
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
        for (;;) {
            for (const SimEvent& e : Events()) {
                if (e.seq > after_seq && e.name == name && (!accept || accept(e))) {
                    if (found) *found = e;
                    return true;
                }
            }
            if (GetTickCount64() >= deadline) return false;
            Sleep(20);
        }
    }

    HWND MainWindow() const { return main_; }
    DWORD ProcessId() const { return pid_; }
    const std::wstring& LogPath() const { return log_path_; }
    const std::wstring& error() const { return error_; }

private:
    static std::wstring Wide(const std::string& utf8) {
        if (utf8.empty()) return std::wstring();
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring out(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
        return out;
    }

    static bool SendTo(HWND target, const std::wstring& lines) {
        if (!target) return false;
        std::string bytes;
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, lines.data(), static_cast<int>(lines.size()), nullptr, 0, nullptr, nullptr);
        bytes.resize(static_cast<size_t>(n));
        if (n > 0) {
            WideCharToMultiByte(CP_UTF8, 0, lines.data(), static_cast<int>(lines.size()), &bytes[0], n, nullptr,
                                nullptr);
        }
        COPYDATASTRUCT cds = {};
        cds.dwData = kCopyDataCommand;
        cds.cbData = static_cast<DWORD>(bytes.size());
        cds.lpData = bytes.empty() ? nullptr : &bytes[0];
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 10000,
                                   &result) != 0 &&
               result == 1;
    }

    // The simulator's main window of that process (pid 0: of any process).
    static HWND FindMain(DWORD pid) {
        struct Search {
            DWORD pid;
            HWND found;
        } search = {pid, nullptr};
        EnumWindows(
            [](HWND hwnd, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                wchar_t cls[64] = {};
                GetClassNameW(hwnd, cls, 64);
                DWORD owner = 0;
                GetWindowThreadProcessId(hwnd, &owner);
                if (std::wstring(cls) == kMainClass && (s->pid == 0 || owner == s->pid)) {
                    s->found = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // A simulator left behind by an earlier, crashed test would stand in for the workbench too.
    static void QuitStrays(int timeout_ms) {
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
        while (HWND stray = FindMain(0)) {
            SendTo(stray, L"quit");
            if (GetTickCount64() >= deadline) break;
            Sleep(50);
        }
    }

    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    HWND main_ = nullptr;
    std::wstring log_path_;
    std::wstring error_;
};

}  // namespace sim
}  // namespace lmj
