// The setup wizard: one fixed-size window that walks through an install (welcome, folder and
// options, progress, done) or, in uninstall mode, removes the assistant after a confirmation.
#pragma once

#include <windows.h>

#include <string>

#include "setup/install.h"
#include "ui/modal_frame.h"

namespace lmj {

// Control ids of the wizard (the tests click them).
enum WizardControl : int {
    kIdFolderEdit = 2001,
    kIdBrowse = 2002,
    kIdDesktopBox = 2003,
    kIdStartMenuBox = 2004,
    kIdAutorunBox = 2005,
    kIdBack = 2006,
    kIdPrimary = 2007,
    kIdCancel = 2008,
    kIdFolderLabel = 2100,
    kIdOptionsLabel = 2101,
};

// Opens the wizard, centred and shown, with the folder in its edit box: an install or, in
// uninstall mode, a removal. The window takes the DPI of the monitor it opens on and follows it
// to a monitor of another DPI. Null when it cannot be made (*failure says why).
HWND OpenWizard(bool uninstall_mode, const std::wstring& folder, FrameFailure* failure = nullptr);
// Runs the program's messages until the wizard has closed.
void RunWizardLoop();
// Client area of the wizard at 96 dpi.
constexpr int kWizardClientWidth = 560;
constexpr int kWizardClientHeight = 420;
// The status line and percent (a negative percent keeps the old one); when the window exists
// it repaints at once, since installs run on the UI thread between messages.
void SetWizardStatus(const std::wstring& text, int percent);
LRESULT CALLBACK SetupWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Puts the folder into the edit box.
void SetWizardFolder(const std::wstring& folder);

// The options the window shows: the folder without trailing separators, made absolute, and
// the three boxes; shortcuts always on as the master switch.
InstallOptions ReadWizardOptions();
std::wstring GetFolderEditText();

}  // namespace lmj
