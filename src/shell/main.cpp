// Process entry of the assistant: the crash filter and DPI awareness come before anything
// else; the rest of the start-up is RunAssistant.
#include <windows.h>

#include "shell/assistant_entry.h"
#include "shell/crash_filter.h"
#include "shell/shell_platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
    SetUnhandledExceptionFilter(lmj::CrashFilter);
    lmj::EnableDpiAwareness();
    return lmj::RunAssistant(instance, show_command, lmj::ProcessCommandLine(), lmj::AssistantEntryHooks());
}
