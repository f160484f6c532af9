// The full path of this process's executable, however long (an install folder may pass
// MAX_PATH): the buffer grows until the whole name fits, so the path is never cut short.
#pragma once

#include <windows.h>

#include <string>

namespace lmj {

// "" when the system cannot give it.
std::wstring ExecutablePath();

// GetModuleFileNameW's contract: the characters written, `size` when the name was cut short,
// 0 on failure. Tests pass their own to reach names longer than a test can make.
using ModuleFileNameReader = DWORD (*)(HMODULE module, wchar_t* buffer, DWORD size);
// The module's file name read through `read`; "" on failure or past 32767 characters.
std::wstring ModuleFileName(HMODULE module, ModuleFileNameReader read = GetModuleFileNameW);

}  // namespace lmj
