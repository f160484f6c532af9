// How the setup program asks a running assistant to end before it replaces or removes the
// executable: it finds the assistant's main window by its class and posts the exit request.
// Both programs include this header, so the two sides cannot drift apart.
#pragma once

#include <windows.h>

namespace lmj {

// Class of the assistant's main window; a second instance and the setup find it by this name.
constexpr wchar_t kMainWindowClass[] = L"LmjCsAssistantWindow";

// The exit request, posted to the main window with wparam kExitRequestMagic and lparam 0.
// The main window answers it as its own exit command does (tray icon removed, engine
// stopped, window destroyed, so the process ends normally); other wparam values are ignored.
constexpr UINT kExitRequestMessage = WM_APP + 0x4E;
constexpr WPARAM kExitRequestMagic = 0x4C4D4A53;  // "LMJS"

// The main window lets the request through its message filter, so an unelevated setup can end
// an elevated assistant without force.

}  // namespace lmj
