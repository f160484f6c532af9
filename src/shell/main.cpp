// Process entry of the assistant: DLLs from the system folder only (and a logged failure, not a
// crash, when one cannot be had), the crash filter and DPI awareness come before anything else;
// the rest of the start-up is RunAssistant.
#include <windows.h>

#include "core/log.h"
#include "shell/assistant_entry.h"
#include "shell/crash_filter.h"
#include "shell/shell_platform.h"
#include "win/delay_load.h"
#include "win/system_folder.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
    lmj::LoadDllsFromSystemFolderOnly();
    lmj::HandleDelayLoadFailures(&lmj::LogError);
    SetUnhandledExceptionFilter(lmj::CrashFilter);
    lmj::EnableDpiAwareness();
    return lmj::RunAssistant(instance, show_command, lmj::ProcessCommandLine(), lmj::AssistantEntryHooks());
}
