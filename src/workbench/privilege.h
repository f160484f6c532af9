#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lmj {

// Integrity levels (last sub-authority of the token's integrity label); 0 = not readable.
constexpr uint32_t kIntegrityLow = 0x1000;
constexpr uint32_t kIntegrityMedium = 0x2000;
constexpr uint32_t kIntegrityHigh = 0x3000;
constexpr uint32_t kIntegritySystem = 0x4000;

// True on the lock screen, a secure desktop, or when the input desktop cannot be examined.
bool IsInputDesktopLocked();
// Integrity level of a process, 0 when the process or its token cannot be read.
uint32_t GetProcessIntegrityLevel(uint32_t pid);
// "LOW", "MEDIUM", "HIGH", "SYSTEM", else "0x%X".
std::wstring IntegrityLevelName(uint32_t level);
// Whether the own token says elevated; false when it cannot be read.
bool IsProcessElevated();
// A probe of synthetic input, made by the caller where it makes its other input and under the
// same lock (a probe moves the pointer, which must never happen in the middle of a click):
// whether the desktop took it, no value when no probe could be made now.
using InputProbe = std::function<std::optional<bool>()>;
// Whether synthetic input from this process reaches the workbench's window; detail says why.
// The check makes no input of its own: when an integrity level cannot be read only input can
// tell, so it asks the probe, and keeps the probe's answer for the next answers.
bool CheckInputPrivilege(HWND workbench, const InputProbe& probe, std::wstring* detail);
// The same answer without any probe (for a status line): when a level cannot be read it repeats
// what the last probe found ("尚未检测" before the first one).
bool DescribeInputPrivilege(HWND workbench, std::wstring* detail);
// The last probe's result: -1 none yet, 0 input refused, 1 input taken.
int LastInputProbe();

// The system facts the checks above rest on. Wine reports every process elevated and high
// integrity and never locks the desktop, so tests replace these to reach the refusal paths.
// An empty member keeps the real probe.
struct PrivilegeProbes {
    // Name of the desktop that receives input; false when it cannot be opened or read.
    std::function<bool(std::wstring* name)> input_desktop_name;
    // Integrity level of a process, 0 when unreadable.
    std::function<uint32_t(uint32_t pid)> integrity_level;
    // Elevation of the own process token.
    std::function<bool()> elevated;
};

// Installs probes for its lifetime (tests). Not nestable; restores the real probes at the end.
class ScopedPrivilegeProbes {
public:
    explicit ScopedPrivilegeProbes(const PrivilegeProbes& probes);
    ~ScopedPrivilegeProbes();
    ScopedPrivilegeProbes(const ScopedPrivilegeProbes&) = delete;
    ScopedPrivilegeProbes& operator=(const ScopedPrivilegeProbes&) = delete;
};

// Reads the input desktop's name through the current probe (shared with screen capture).
bool ReadInputDesktopName(std::wstring* name);

}  // namespace lmj
