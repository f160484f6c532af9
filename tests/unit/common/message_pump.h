// Runs the calling thread's message loop for a while, so that windows the test made paint and
// answer before the test looks at them.
#pragma once

#include <windows.h>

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

}  // namespace testing_util
}  // namespace lmj
