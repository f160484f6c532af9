// The first half of an install, in the running assistant: copy the running executable into
// the work folder as the updater copy, write its command file and start it. The assistant
// then exits; the copy replaces the executable (see update_apply.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "update/update_files.h"
#include "update/update_settings.h"

namespace lmj {

// What the launch takes from its surroundings; tests substitute these.
struct LaunchHooks {
    std::wstring exe_path;                           // the running executable; "": this process's module
    unsigned long pid = 0;                           // the running assistant; 0: this process
    std::wstring work_dir;                           // "": UpdateWorkDir()
    std::wstring log_dir;                            // "": the logs folder beside exe_path
    MakeFolderFn make_folder = MakeProtectedFolder;  // how the protected work folder is made
    // The running executable held open (HoldProgramFile); nullptr: the run's hold
    // (RunningProgramHold), or exe_path held now when there is none.
    HANDLE program_file = nullptr;
    // Starts the updater with the command line in the folder; false with the system error
    // left in GetLastError when it could not start.
    std::function<bool(const std::wstring& command_line, const std::wstring& folder)> start;
};

// The updater copy and its command file, written and then held open without write or delete
// sharing until the copy has started, so nothing can change or swap them in between. The
// files are released when the last copy of this record goes.
struct PreparedUpdater {
    std::wstring work_dir;
    std::wstring copy_path;
    std::wstring command_file;
    std::wstring command_line;
    std::string program_digest;  // SHA-256 of the running executable: the copy must match it
    std::string command_bytes;   // what was written into the command file
    std::shared_ptr<void> held_copy;
    std::shared_ptr<void> held_command;
};

// Makes the protected work folder (or takes the one this process made), copies the running
// executable through its hold (the copy and its digest are of the program that runs, whatever
// its path names by now), writes cmd_<pid>.json and holds both. On failure `message` says why
// and nothing is held.
bool PrepareUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message,
                    const LaunchHooks& hooks, PreparedUpdater* prepared);
// Checks that the work folder is still the one this process made and holds exactly what was
// written there (the copy, the command file, the package and its record, nothing else), then
// starts LmjCsUpdater_<pid>.exe with --apply-update and --token and releases both files.
bool StartPreparedUpdater(PreparedUpdater* prepared, std::wstring* message, const LaunchHooks& hooks);

// Both steps. On failure `message` says why.
bool LaunchUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message);
bool LaunchUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message,
                   const LaunchHooks& hooks);

}  // namespace lmj
