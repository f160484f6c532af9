// Fixture for live tests against the workbench simulator: a fresh simulator per test, and a
// capture helper that waits until the screen shows what the simulator has just drawn.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "core/text_util.h"
#include "sim/workbench_sim_client.h"
#include "workbench/bitmap.h"
#include "workbench/input_helpers.h"
#include "workbench/window_helpers.h"

namespace lmj {

// Pixel (x, y) of a picture as 0xRRGGBB.
inline uint32_t PixelRgb(const Bitmap& b, int x, int y) {
    const uint8_t* p = &b.pixels[(static_cast<size_t>(y) * b.width + x) * 4];
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

class WorkbenchSimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.Start(SimArgs())) << WideToUtf8(sim_.error()); }
    // Further options for the simulator's command line.
    virtual std::wstring SimArgs() { return std::wstring(); }
    void TearDown() override { sim_.Stop(); }

    // The simulator has painted when a command returns, but the picture may reach the screen a
    // moment later: capture until the picture passes the check (at most 3 s) and return the
    // last capture either way, for the test's own assertions.
    static Bitmap CaptureWhen(const ScreenRect& rect, const std::function<bool(const Bitmap&)>& ready) {
        Bitmap picture;
        for (int i = 0; i < 150; ++i) {
            picture = CaptureRegion(rect);
            if (picture.IsValid() && ready(picture)) break;
            Sleep(20);
        }
        return picture;
    }

    static ScreenRect Rect(const sim::Box& b) { return ScreenRect{b.x, b.y, b.w, b.h}; }

    sim::WorkbenchSimClient sim_;
};

// For tests that click and type into the simulator: it starts in front, and no key or mouse
// button is left down for the next test.
class WorkbenchSimInputTest : public WorkbenchSimTest {
protected:
    // Clicks the simulator's input box and waits until the box has the keyboard focus (at most
    // 3 s), so that keys go there; false when the click failed or the focus did not come.
    static bool ClickInputBox() {
        if (!LeftClickAt(sim::kInputPointX, sim::kInputPointY)) return false;
        HWND box = WindowFromPoint(POINT{sim::kInputPointX, sim::kInputPointY});
        const DWORD thread = box != nullptr ? GetWindowThreadProcessId(box, nullptr) : 0;
        for (int waited = 0; thread != 0 && waited < 3000; waited += 10) {
            GUITHREADINFO info = {};
            info.cbSize = sizeof(info);
            if (GetGUIThreadInfo(thread, &info) && info.hwndFocus == box) return true;
            Sleep(10);
        }
        return false;
    }

    void SetUp() override {
        WorkbenchSimTest::SetUp();
        ASSERT_TRUE(ForceForeground(sim_.MainWindow()));
    }
    void TearDown() override {
        ReleaseAllInputs();
        WorkbenchSimTest::TearDown();
    }
};

}  // namespace lmj
