// The system DLLs the programs load on first use (lmj_delay_load in cmake/lmj.cmake) may be
// missing, refused by the system, or lack a function the program calls. The loader's helper
// then raises an exception that nothing handles and the program ends: at start, when it is the
// data protection that the configuration's protected values need. With the hook installed, such
// a call fails the way the function reports a failure of its own (FALSE or a null handle with
// ERROR_PROC_NOT_FOUND as the last error, or a failed NTSTATUS or HRESULT), so the caller's
// ordinary failure path runs (a value that cannot be unprotected reads as empty, a request is
// not sent), and one line says which DLL or function could not be had.
#pragma once

#include <string>

namespace lmj {

// Where the hook's line goes: the program's log. Called on the thread that made the call.
using DelayLoadReport = void (*)(const std::wstring& line);

// Installs the hook for the whole process. Called first thing in both programs, before
// anything delay-loaded is called.
void HandleDelayLoadFailures(DelayLoadReport report);

}  // namespace lmj
