// The main-window probe of "--main-ui-test": a detached thread that waits for this process's
// main window, captures it into logs\main_ui_test.bmp, checks that it carries its three main
// buttons and none of the settings buttons that moved into the tray menu, logs its findings,
// leaves its verdict and ends the program.
#pragma once

#include <windows.h>

namespace lmj {

// Ids the main window must carry, and ids it must not.
constexpr int kMainUiButtons[] = {1001, 1002, 1003};
constexpr int kMainUiLeftoverIds[] = {1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1019, 1021, 1022};

struct MainUiFindings {
    int found = 0;     // of the three main buttons
    int leftover = 0;  // of the eleven settings ids
    bool Passed() const { return found == 3 && leftover == 0; }
};

// Counts the children of the window with those ids.
MainUiFindings CountMainUiControls(HWND window);

// 0 passed, 1 failed; 1 until the probe has checked the window.
int MainUiVerdict();

// Starts the probe thread, detached.
void StartMainUiProbe();

}  // namespace lmj
