#include "shell/single_instance.h"

#include "ui/window_seams.h"

namespace lmj {

const wchar_t kInstanceMutexName[] = L"Global\\LmjCsAssistantNative_v1";

InstanceMutex AcquireInstanceMutex(const std::wstring& name) {
    InstanceMutex result;
    result.handle = CreateMutexW(nullptr, TRUE, name.c_str());
    const DWORD error = GetLastError();
    result.existed = (result.handle != nullptr && error == ERROR_ALREADY_EXISTS) ||
                     (result.handle == nullptr && error == ERROR_ACCESS_DENIED);
    return result;
}

bool ActivateExistingWindow(const wchar_t* window_class) {
    HWND window = FindWindowW(window_class, nullptr);
    if (window == nullptr) return false;
    // This process was just started by the user and may hand the foreground on.
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != 0) AllowSetForegroundWindow(pid);
    if (!PostMessageW(window, kShowRequestMessage, kShowRequestMagic, 0)) {
        // A window that does not take the request: show it directly, as far as that goes.
        BringWindowToFront(window);
    }
    return true;
}

}  // namespace lmj
