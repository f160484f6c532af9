// The setup log: LmjCsSetup.log in the TEMP folder, one UTF-8 line per call, appended.
#pragma once

#include <string>

namespace lmj {

// Full path of the log: TEMP joined with the file name ("." when TEMP is missing or too long).
std::wstring SetupLogPath();
// Appends the line and CR LF; a line that cannot be written is dropped silently.
void SetupLog(const std::wstring& line);

}  // namespace lmj
