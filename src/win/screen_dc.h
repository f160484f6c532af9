// The screen's device context (GetDC(nullptr)), released on destruction.
#pragma once

#include <windows.h>

namespace lmj {

class ScreenDC {
public:
    ScreenDC() : dc_(GetDC(nullptr)) {}
    ~ScreenDC() {
        if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
    }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;

    // nullptr when the system gave none.
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

}  // namespace lmj
