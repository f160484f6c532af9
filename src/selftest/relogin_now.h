#pragma once
#include <string>

#include "engine/engine.h"

namespace lmj {

// --relogin-now: clicks the logged-out dialog's "立即重连" once, now, through the engine's
// manual reconnect (under the program's input lock), and writes logs\relogin_now.txt under
// base_dir. 0 when the button was clicked, 3 when not, 9 when the process is not elevated
// (the workbench runs at a high integrity level and would not take the click).
int RunReloginNow();
int RunReloginNow(const std::wstring& base_dir, const EngineOptions& options);

}  // namespace lmj
