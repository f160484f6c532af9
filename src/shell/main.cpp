// Process entry of the assistant: DLLs from the system folder only, the crash filter and DPI
// awareness come before anything else; the rest of the start-up is RunAssistant.
#include <windows.h>

#include "shell/assistant_entry.h"
#include "shell/crash_filter.h"
#include "shell/shell_platform.h"
#include "win/system_folder.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
    lmj::LoadDllsFromSystemFolderOnly();
    SetUnhandledExceptionFilter(lmj::CrashFilter);
    lmj::EnableDpiAwareness();
    return lmj::RunAssistant(instance, show_command, lmj::ProcessCommandLine(), lmj::AssistantEntryHooks());
}
