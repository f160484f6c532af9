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

// Shows, restores and brings to the front the first top-level window of the class; false when
// there is none.
bool ActivateExistingWindow(const wchar_t* window_class);

}  // namespace lmj
