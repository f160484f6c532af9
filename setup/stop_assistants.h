// Ending running assistants before the setup writes or deletes the assistant's executable.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace lmj {

// Ids of all processes whose image name is LmjCsAssistant.exe (any folder, any case), the
// setup's own process excluded; empty when no snapshot can be taken.
std::vector<DWORD> FindAssistantProcesses();

// Ends every running assistant: first asks each one that has a main window to exit (the exit
// request) and gives it time to stop its engine; only what is still running then is
// terminated. True when no assistant runs any more; on false the error text says which ids.
bool StopRunningAssistants(std::wstring* error);

}  // namespace lmj
