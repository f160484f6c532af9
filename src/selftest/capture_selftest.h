#pragma once
#include <functional>
#include <string>

#include "workbench/bitmap.h"

namespace lmj {

// What the capture self-test looks at; the real screen unless a test fills them in.
struct CaptureSelfTestProbes {
    std::function<void(int* width, int* height)> screen_size;
    std::function<bool()> desktop_locked;
    std::function<Bitmap(const ScreenRect& rect, std::wstring* error)> capture;
};

// The capture self-test's report on five rectangles of the primary screen (two must fail,
// three must succeed); passed and total receive the counts.
std::wstring BuildCaptureSelfTestReport(const CaptureSelfTestProbes& probes, int* passed, int* total);

// --capture-selftest: writes logs\capture_test.txt under base_dir; 0 when all five cases
// behaved as required, else 9.
int RunCaptureSelfTest();
int RunCaptureSelfTest(const std::wstring& base_dir, const CaptureSelfTestProbes& probes = {});

}  // namespace lmj
