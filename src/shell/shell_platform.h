// Small platform helpers of the program entry and the windows: DPI awareness, the shell's
// "runas" and "open" verbs, and the process's command line.
#pragma once

#include <string>
#include <vector>

namespace lmj {

// Per-monitor v2 when the system has it, else per-monitor, else system DPI aware.
void EnableDpiAwareness();

// Starts the file through the shell's "runas" verb (the elevation prompt) with the parameters,
// without waiting for it. False when the shell call fails, the user's refusal included.
bool ShellRunAs(const std::wstring& file, const std::wstring& parameters);
// The same, and then waits for the started copy to end: true with its exit code in *exit_code
// (1 when the shell gave no process to wait for, so the result is unknown).
bool ShellRunAsAndWait(const std::wstring& file, const std::wstring& parameters, int* exit_code);

// Opens the path with the shell's "open" verb; the result is not examined.
void ShellOpen(const std::wstring& path);

// The process's command line split into elements (the program path first); empty when it
// cannot be split.
std::vector<std::wstring> ProcessCommandLine();

}  // namespace lmj
