/*
 * Ends running assistants in two rounds, a posted exit request and then TerminateProcess, so that
 * their executable can be replaced or deleted. Process ids link the steps: the first snapshot
 * limits who may be asked or terminated, and fresh snapshots show who is gone. Every wait has a
 * limit, so an assistant that does not react delays the setup but cannot hang it.
 */
#include "setup/stop_assistants.h"

#include <tlhelp32.h>

#include <algorithm>

#include "core/text_util.h"
#include "setup/setup_log.h"
#include "setup/setup_names.h"
#include "setup/setup_paths.h"
#include "setup/wizard.h"
#include "ui/exit_request.h"

namespace lmj {

namespace {

// How long assistants asked to exit get to stop their engine and close their windows.
constexpr DWORD kGracefulExitMs = 10000;
constexpr DWORD kPollMs = 200;

bool Contains(const std::vector<DWORD>& ids, DWORD id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

std::wstring JoinIds(const std::vector<DWORD>& ids) {
    std::wstring out;
    for (DWORD id : ids) {
        if (!out.empty()) out += L", ";
        out += FormatW(L"%lu", id);
    }
    return out;
}

// EnumWindows hands its callback a single value, so this carries both the ids to look for and the
// ids that were reached.
struct ExitRequestScan {
    const std::vector<DWORD>* ids;
    std::vector<DWORD> asked;
};

BOOL CALLBACK AskWindowToExit(HWND window, LPARAM lparam) {
    auto* scan = reinterpret_cast<ExitRequestScan*>(lparam);
    wchar_t cls[64] = {};
    // TRUE continues the enumeration. It is returned on every path, since several assistants may
    // each have a window.
    if (GetClassNameW(window, cls, 64) == 0 || wcscmp(cls, kMainWindowClass) != 0) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // The class name alone is not enough: a window belonging to a process outside the snapshot is
    // left alone.
    if (!Contains(*scan->ids, pid)) return TRUE;
    // Posting does not wait for the window, so a hung assistant cannot block here. A process whose
    // window refuses the message is not waited for, and one with several windows is listed once.
    if (PostMessageW(window, kExitRequestMessage, kExitRequestMagic, 0) && !Contains(scan->asked, pid)) {
        scan->asked.push_back(pid);
    }
    return TRUE;
}

// Posts the exit request to the assistants' main windows and waits, bounded, for those
// processes to end. Logs each one that ended by itself.
void AskAssistantsToExit(const std::vector<DWORD>& ids) {
    ExitRequestScan scan{&ids, {}};
    EnumWindows(AskWindowToExit, reinterpret_cast<LPARAM>(&scan));
    // With nobody asked there is nothing to wait for, and the caller goes straight on to
    // terminating.
    if (scan.asked.empty()) return;
    for (DWORD id : scan.asked) SetupLog(FormatW(L"[INFO] 已请求助手退出 pid=%lu", id));
    std::vector<DWORD> waiting = scan.asked;
    const DWORD start = GetTickCount();
    for (;;) {
        const std::vector<DWORD> running = FindAssistantProcesses();
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (!Contains(running, *it)) {
                SetupLog(FormatW(L"[OK] 助手已按请求退出 pid=%lu", *it));
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100
        // it gives 512 ms. The list is checked first, so the wait ends as soon as the last process
        // is gone.
        if (waiting.empty() || GetTickCount() - start >= kGracefulExitMs) return;
        Sleep(kPollMs);
    }
}

void TerminateAssistant(DWORD id) {
    // SYNCHRONIZE is needed for the wait below; the right to terminate does not include it.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        SetupLog(FormatW(L"[ERR] OpenProcess 失败 pid=%lu err=%lu", id, GetLastError()));
        return;
    }
    if (TerminateProcess(process, 1)) {
        // TerminateProcess returns before the process is fully gone, and its executable can stay
        // locked until then. The wait ends after 4 seconds at the latest.
        WaitForSingleObject(process, 4000);
        CloseHandle(process);
        SetupLog(FormatW(L"[OK] 已结束助手 pid=%lu", id));
    } else {
        // Read before CloseHandle, which could replace the error code.
        const DWORD err = GetLastError();
        CloseHandle(process);
        SetupLog(FormatW(L"[ERR] TerminateProcess 失败 pid=%lu err=%lu", id, err));
    }
}

}  // namespace

std::vector<DWORD> FindAssistantProcesses() {
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
        std::wstring name = entry.szExeFile;
        const size_t cut = name.find_last_of(L"\\/");
        if (cut != std::wstring::npos) name = name.substr(cut + 1);
        if (entry.th32ProcessID != self && SamePathText(name, kAssistantExeName)) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snap);
    return ids;
}

bool StopRunningAssistants(std::wstring* error) {
    const std::vector<DWORD> found = FindAssistantProcesses();
    if (found.empty()) return true;
    SetWizardStatus(L"检测到正在运行的客服助手，正在自动结束…", 2);
    SetupLog(
        FormatW(L"[INFO] 检测到旧版助手正在运行，共 %u 个进程，开始自动结束", static_cast<unsigned>(found.size())));
    AskAssistantsToExit(found);
    const std::vector<DWORD> remaining = FindAssistantProcesses();
    for (DWORD id : remaining) {
        // Only ids from the first snapshot are terminated. An assistant started since then is
        // spared here, but the check below still counts it as running.
        if (Contains(found, id)) TerminateAssistant(id);
    }
    // Up to 30 checks with 200 ms between them allow about 6 seconds for the processes to
    // disappear from the snapshot.
    for (int check = 0; check < 30; ++check) {
        if (FindAssistantProcesses().empty()) {
            Sleep(150);
            SetupLog(L"[OK] 旧版助手已全部退出，开始覆盖安装");
            return true;
        }
        Sleep(200);
    }
    const std::wstring ids = JoinIds(FindAssistantProcesses());
    SetupLog(L"[ERR] 助手仍在运行，PID " + ids);
    // UninstallFrom carries on after a false result, so there this text remains as a note to the
    // user.
    if (error != nullptr) {
        *error = L"无法结束正在运行的客服助手（PID " + ids +
                 L"）。请右键「以管理员身份运行」本安装包，或在托盘菜单手动退出后重试。";
    }
    return false;
}

}  // namespace lmj
