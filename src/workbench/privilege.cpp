/*
 * Answers whether this process can send input to the workbench window, and reads the facts behind
 * that: the input desktop's name, integrity levels and elevation. Each reading goes through a
 * probe when one is installed, otherwise through the system. The answer rests on comparing
 * integrity levels; only when one is unreadable does it turn to an input probe, whose last result
 * is kept process-wide for later calls that make no probe.
 */
#include "workbench/privilege.h"

#include <atomic>
#include <mutex>

#include "core/text_util.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

// Guards only the pointer and the copying of what it points to; the probes themselves run outside
// the lock.
std::mutex g_probe_mutex;
const PrivilegeProbes* g_probes = nullptr;

// What the last probe of input found: -1 none yet, 0 refused, 1 worked.
std::atomic<int> g_last_input_probe{-1};

// A copy of the installed probes, taken under the lock so a test that ends meanwhile is safe.
PrivilegeProbes CurrentProbes() {
    std::lock_guard<std::mutex> lock(g_probe_mutex);
    return g_probes ? *g_probes : PrivilegeProbes();
}

bool RealInputDesktopName(std::wstring* name) {
    // Opening fails when this process may not access the desktop that has the input, which
    // IsInputDesktopLocked counts as locked.
    HDESK desk = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!desk) return false;
    wchar_t buf[128] = {};  // 256 bytes
    DWORD needed = 0;
    // The size is passed in bytes, not characters.
    const BOOL ok = GetUserObjectInformationW(desk, UOI_NAME, buf, sizeof(buf), &needed);
    CloseDesktop(desk);
    if (!ok) return false;
    buf[127] = 0;
    *name = buf;
    return true;
}

// Returns 0 when the level can't be read, which CompareIntegrity treats as unknown, not as the
// lowest level.
uint32_t RealIntegrityLevel(uint32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return 0;
    uint32_t level = 0;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        // The label and the SID it points to both lie in this buffer, so the level has to be read
        // while it is in scope.
        alignas(TOKEN_MANDATORY_LABEL) unsigned char buf[256] = {};
        DWORD len = 0;
        if (GetTokenInformation(token, TokenIntegrityLevel, buf, sizeof(buf), &len)) {
            PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buf)->Label.Sid;
            if (sid && IsValidSid(sid)) {
                const UCHAR count = *GetSidSubAuthorityCount(sid);
                // The level is the SID's last sub-authority: for medium, S-1-16-8192, count is 1
                // and index 0 gives 8192 (0x2000).
                if (count > 0) level = *GetSidSubAuthority(sid, count - 1);
            }
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return level;
}

// A token that can't be opened or queried counts as not elevated.
bool RealElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation = {};
    DWORD len = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &len);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

}  // namespace

ScopedPrivilegeProbes::ScopedPrivilegeProbes(const PrivilegeProbes& probes) {
    std::lock_guard<std::mutex> lock(g_probe_mutex);
    g_probes = new PrivilegeProbes(probes);
}

ScopedPrivilegeProbes::~ScopedPrivilegeProbes() {
    std::lock_guard<std::mutex> lock(g_probe_mutex);
    delete g_probes;
    g_probes = nullptr;
}

bool ReadInputDesktopName(std::wstring* name) {
    std::wstring local;
    // Lets a caller pass null when only success matters, while the probe still gets a valid
    // string.
    if (!name) name = &local;
    name->clear();
    const PrivilegeProbes probes = CurrentProbes();
    return probes.input_desktop_name ? probes.input_desktop_name(name) : RealInputDesktopName(name);
}

bool IsInputDesktopLocked() {
    std::wstring name;
    if (!ReadInputDesktopName(&name)) return true;
    // The user's ordinary desktop is "Default", compared without regard to case. Another name,
    // such as "Winlogon", counts as locked.
    return AsciiLower(name) != L"default";
}

uint32_t GetProcessIntegrityLevel(uint32_t pid) {
    const PrivilegeProbes probes = CurrentProbes();
    return probes.integrity_level ? probes.integrity_level(pid) : RealIntegrityLevel(pid);
}

std::wstring IntegrityLevelName(uint32_t level) {
    switch (level) {
        case kIntegrityLow:
            return L"LOW";
        case kIntegrityMedium:
            return L"MEDIUM";
        case kIntegrityHigh:
            return L"HIGH";
        case kIntegritySystem:
            return L"SYSTEM";
        default:
            // Levels between the named ones keep their number: 0x2100 gives "0x2100".
            return FormatW(L"0x%X", level);
    }
}

bool IsProcessElevated() {
    const PrivilegeProbes probes = CurrentProbes();
    return probes.elevated ? probes.elevated() : RealElevated();
}

namespace {

// Compares the integrity levels of this process and the workbench's. False in *known when a
// level cannot be read; then the result and text are left to the caller.
bool CompareIntegrity(HWND workbench, bool* known, std::wstring* text) {
    const uint32_t workbench_pid = GetWindowProcessId(workbench);
    const uint32_t own = GetProcessIntegrityLevel(GetCurrentProcessId());
    // A window without a process id gives level 0, and so an unknown comparison.
    const uint32_t other = workbench_pid ? GetProcessIntegrityLevel(workbench_pid) : 0;
    *known = own != 0 && other != 0;
    if (!*known) return false;
    // UIPI blocks input sent to a process of higher integrity; equal levels pass. Own 0x2000
    // against 0x3000 fails, the reverse succeeds.
    const bool ok = own >= other;
    *text = ok ? FormatW(L"权限匹配 %s ≥ %s", IntegrityLevelName(own).c_str(), IntegrityLevelName(other).c_str())
               : FormatW(L"UIPI 拦截：本程序 %s < 工作台 %s，须以管理员运行", IntegrityLevelName(own).c_str(),
                         IntegrityLevelName(other).c_str());
    return ok;
}

// Turns the stored probe state into an answer: only 1 is a yes, while -1 (never probed) and 0
// (refused) are both a no with different texts.
bool UnknownLevelAnswer(int probe, std::wstring* text) {
    if (probe < 0) {
        *text = L"完整性级别未知，输入注入尚未检测";
        return false;
    }
    *text = probe == 1 ? L"完整性级别未知，输入注入可用" : L"完整性级别未知且输入注入不可用";
    return probe == 1;
}

// The probe is called only if a window was given and the levels can't be compared, so known levels
// never cause input to be made.
bool PrivilegeAnswer(HWND workbench, const InputProbe& probe, std::wstring* detail) {
    std::wstring text;
    bool ok = false;
    bool known = false;
    if (!workbench) {
        text = L"未找到工作台窗口";
    } else {
        ok = CompareIntegrity(workbench, &known, &text);
        if (!known) {
            // Without levels to compare, only input tells whether the desktop takes it at all;
            // a probe that could not be made leaves the last answer standing.
            const std::optional<bool> taken = probe ? probe() : std::nullopt;
            // An empty result skips the store: after an earlier success the state stays 1 and the
            // answer is still yes.
            if (taken) g_last_input_probe = *taken ? 1 : 0;
            ok = UnknownLevelAnswer(g_last_input_probe.load(), &text);
        }
    }
    if (detail) *detail = text;
    return ok;
}

}  // namespace

bool CheckInputPrivilege(HWND workbench, const InputProbe& probe, std::wstring* detail) {
    return PrivilegeAnswer(workbench, probe, detail);
}

bool DescribeInputPrivilege(HWND workbench, std::wstring* detail) {
    // With no probe given, this makes no input itself; with unknown levels it reports what the
    // last CheckInputPrivilege probe found.
    return PrivilegeAnswer(workbench, nullptr, detail);
}

int LastInputProbe() { return g_last_input_probe.load(); }

}  // namespace lmj
