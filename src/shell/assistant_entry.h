// The assistant's start-up after the crash filter and DPI awareness: log folder and banner,
// the switch table, the single-instance check, the runners, the elevated restart, and the
// normal run with the engine, its watcher threads and the main window.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/main_window.h"
#include "shell/start_plan.h"
#include "update/update_apply.h"

namespace lmj {

// Starts the file elevated with the parameters; false when that was refused or failed.
using RunAsFn = std::function<bool(const std::wstring& file, const std::wstring& parameters)>;

// Starts the file elevated and waits for it; false when refused or failed, else its exit code.
using RunAsAndWaitFn = std::function<bool(const std::wstring& file, const std::wstring& parameters, int* exit_code)>;

struct EntryHooks {
    std::vector<StartSwitch> switches;  // the switch table
    RunAsFn run_as;                     // the shell's "runas"
    // For a runner that needs the elevated restart: the elevated copy runs it, and its exit code
    // becomes this process's, so whoever started the self-test sees its real result. Empty: the
    // restart is handed to run_as and this process ends with 0.
    RunAsAndWaitFn run_as_and_wait;
    // The record the updater left before this start (a completed or a failed update); false
    // when there is none.
    std::function<bool(UpdateOutcome* outcome)> read_update_outcome;
    // Deletes the update record once the main window has shown its note.
    std::function<void()> delete_update_result;
    // Removes what earlier updates left in the temporary folder (updater copies, command files,
    // packages); the number of work folders removed.
    std::function<int()> remove_old_update_folders;
    // Holds the running program's file for the rest of the normal run, so it cannot be renamed
    // or replaced while it runs and the updater copies what runs; false when it could not.
    std::function<bool()> hold_running_program;
    // What the main window opens that is built elsewhere.
    MainWindowHooks window_hooks;
};

// The assistant's own hooks: its switch table and the real platform calls.
EntryHooks AssistantEntryHooks();

// The start banner: "===== 鹿鸣集客服助手（Vetra 原生版）v1.2.40 (build 51) 启动 =====".
std::wstring StartBanner();

enum class ElevationOutcome {
    kNotNeeded,  // already elevated, or the plan rules the restart out
    kRequested,  // the elevated copy was started: this process ends with 0
    kRefused,    // the restart was refused or failed: this process goes on unelevated
};

// The elevated restart of step "runas": parameters from the plan, the outcome logged.
ElevationOutcome RequestElevation(const StartPlan& plan, bool elevated, bool update_done, const std::wstring& exe_path,
                                  const RunAsFn& run_as);

// The whole start-up; returns the process exit code.
int RunAssistant(HINSTANCE instance, int show_command, const std::vector<std::wstring>& args, const EntryHooks& hooks);

}  // namespace lmj
