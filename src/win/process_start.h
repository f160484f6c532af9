// Starting another program by its full path. The file is handed to the system as the
// application to run, so the system runs that very file: nothing is looked up, neither along a
// search path from the command line's first word nor in the shell's file associations (which
// read registry classes the user can change, and an elevated caller would run whatever they
// name with its rights).
#pragma once

#include <string>

#include "win/unique_handle.h"

namespace lmj {

// Starts `application` (a full path) with `command_line` (by convention the program's path in
// quotes, then the arguments) in `folder` ("": this process's folder), shown normally. The new
// process inherits no handle. Its process handle goes to `process` when one is given; every
// other handle is closed. False with the system error in GetLastError.
bool StartProgram(const std::wstring& application, const std::wstring& command_line, const std::wstring& folder,
                  UniqueHandle* process = nullptr);

}  // namespace lmj
