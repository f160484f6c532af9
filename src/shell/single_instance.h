// Keeps the assistant to one interactive instance: a named mutex, and the main window of the
// instance already running, which a second start brings to the front before it ends.
#pragma once

#include <windows.h>

#include <string>

namespace lmj {

// Name of the single-instance mutex.
extern const wchar_t kInstanceMutexName[];

struct InstanceMutex {
    HANDLE handle = nullptr;  // null when the mutex could not be created or opened
    bool existed = false;     // another process created it first
};

// Creates the mutex owned by the calling thread. A mutex that exists but may not be opened
// (an elevated instance holds it) counts as existing, with no handle.
InstanceMutex AcquireInstanceMutex(const std::wstring& name);

// A second start asks the first instance's main window to show itself with this message
// (wparam kShowRequestMagic, lparam 0). A message, not ShowWindow and SetForegroundWindow from
// here: those fail when the first instance runs elevated and this one does not, while the
// window lets this message through its filter.
constexpr UINT kShowRequestMessage = WM_APP + 0x4F;
constexpr WPARAM kShowRequestMagic = 0x4C4D4A41;  // "LMJA"

// Asks the first top-level window of the class to show, restore and bring itself to the front
// (and lets it take the foreground); false when there is no such window.
bool ActivateExistingWindow(const wchar_t* window_class);

}  // namespace lmj
