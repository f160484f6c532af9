// Runs the calling thread's message loop for a while, so that windows the test made paint and
// answer before the test looks at them.
#pragma once

#include <windows.h>

#include <functional>

namespace lmj {
namespace testing_util {

inline void PumpMessagesFor(int ms) {
    const DWORD end = GetTickCount() + ms;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// Runs the message loop until done() holds or ms have passed; whether it holds.
inline bool PumpMessagesUntil(const std::function<bool()>& done, int ms) {
    const DWORD end = GetTickCount() + ms;
    while (!done()) {
        if (static_cast<LONG>(end - GetTickCount()) <= 0) return false;
        PumpMessagesFor(10);
    }
    return true;
}

}  // namespace testing_util
}  // namespace lmj
