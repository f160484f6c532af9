// What one start of the assistant does, decided from its command line alone: the switch
// table (one row per switch, in dispatch order), the matching rules and the plan that the
// program entry then carries out. Pure: no system calls, so the rules are tested as tables.
#pragma once

#include <string>
#include <vector>

namespace lmj {

// What a switch makes of the start.
enum class StartKind {
    kApplyUpdate,           // the update helper (needs a value)
    kReplyUiTest,           // the reply settings window with its probe
    kRunner,                // a self-test, dump or probe runner, before any elevation
    kRunnerAfterElevation,  // a runner that needs the elevated restart first
    kMainUiTest,            // a normal run watched by the main-window probe
    kWindowTest,            // a normal run without the single-instance check
    kNormal,                // no switch: the normal run
};

using StartRunner = int (*)();
// The update helper: the package command file and the one-time token.
using StartHelper = int (*)(const std::wstring& file, const std::wstring& token);

// One row of the switch table.
struct StartSwitch {
    const wchar_t* name = L"";
    StartKind kind = StartKind::kNormal;
    StartRunner run = nullptr;     // runners and the reply-window probe
    StartHelper helper = nullptr;  // the update helper
    // Logged as info after the runner, with its result in the "%d"; null: no line.
    const wchar_t* closing_log = nullptr;
    // The runner's result is not the exit code (the process ends with 0).
    bool exit_zero = false;
};

// The modifiers: they only change how a start proceeds.
extern const wchar_t kSwitchNoElevate[];  // "--noelevate"
extern const wchar_t kSwitchToken[];      // "--token", read in helper mode only
extern const wchar_t kSwitchElevated[];   // "--elevated", written into the elevated restart
extern const wchar_t kSwitchUpdated[];    // "--updated", written after a completed update

// A switch is present when an element of the command line (the program path included) equals
// it, ignoring ASCII case.
bool HasSwitch(const std::vector<std::wstring>& args, const std::wstring& name);
// The element right after the first element equal to the switch; empty when the switch is
// absent or last.
std::wstring SwitchValue(const std::vector<std::wstring>& args, const std::wstring& name);

struct StartPlan {
    StartKind kind = StartKind::kNormal;
    // The row that decided (null for a normal run).
    const StartSwitch* chosen = nullptr;
    // The single-instance check is left out (every row of the table present on the command
    // line skips it, "--apply-update" only with a value).
    bool skip_single_instance = false;
    // "--noelevate" or a present "--main-ui-test" rules out the elevated restart.
    bool elevation_allowed = true;
    bool main_ui_test = false;
    std::wstring apply_update_file;
    std::wstring token;
    // Switches carried into the elevated restart, in table order (the after-elevation runners).
    std::vector<std::wstring> carried;
};

// The first row of the table present on the command line decides.
StartPlan PlanStart(const std::vector<std::wstring>& args, const std::vector<StartSwitch>& table);

// The parameters of the elevated restart: "--elevated", then " " and each carried switch, then
// " --updated" when an update has just completed.
std::wstring ElevationParameters(const std::vector<std::wstring>& carried, bool update_done);

// The process exit code for a runner's result.
int RunnerExitCode(const StartSwitch& row, int result);

}  // namespace lmj
