// The second half of an install, run by the updater copy of the assistant: it checks the
// command file, waits for the old assistant to exit, replaces the executable with a backup
// and a digest check before and after, rolls back on failure, records the outcome for the
// next start, writes update.log and restarts the program. It never waits for a person:
// every refusal is written to a log, none is shown in a box.
//
// The install folder and its logs folder can be changed by the user's own programs, the updater
// may run elevated: both folders are opened once without following a link (one that is a link
// is refused) and held so that they cannot be renamed, and every file in them is opened, made,
// moved and deleted through those handles. The program is started again only when it is the new
// version or the program that ran, checked by digest through a hold that lasts to its start.
#pragma once

#include <functional>
#include <string>

#include "update/update_files.h"

namespace lmj {

// Exit codes of the apply step (and of the updater process).
enum ApplyExitCode : int {
    kApplyOk = 0,
    kApplyBadCommandFile = 20,  // unreadable, not JSON, or not an object
    kApplyIncomplete = 21,      // target or pending empty, sha256 not 64 characters, the program's
                                // digest missing (with restart) or not one, or a path or version
                                // with a control character or a path that is not a full one
    kApplyReplaceFailed = 22,   // the old executable is kept or restored where possible; also the
                                // install or logs folder refused (a link, or not to be opened)
    kApplyBadToken = 23,
    kApplyBadTarget = 24,       // the target is not LmjCsAssistant.exe
    kApplyPendingOutside = 25,  // the package is not in the command file's folder
};

// What happened to the installed program after a failed replacement.
enum class RollbackState {
    kUntouched,  // the old program was never changed (or no old program existed)
    kRestored,   // it was changed and the backup is back in place, verified
    kFailed,     // it was changed and could not be restored
};

struct ReplaceOutcome {
    bool ok = false;
    std::wstring reason;  // why it failed, saying truthfully what became of the old program
    RollbackState rollback = RollbackState::kUntouched;
};

// Puts the package (open with delete access) into the folder as `name`, replacing the program
// there: a rename through the handles, else (across volumes) a copy made beside it as
// "<name>.tmp", flushed and renamed over it. False with the system error in GetLastError.
bool MovePackageIntoPlace(EntryHandle& package, const EntryHandle& folder, const std::wstring& name);

// The file operations of a replacement; tests substitute these.
struct ReplaceSteps {
    std::function<bool(EntryHandle& package, const EntryHandle& folder, const std::wstring& name)> move =
        MovePackageIntoPlace;
    // Copies the program's bytes (read through `from`) into the new, empty backup `to`; false
    // with GetLastError.
    std::function<bool(HANDLE from, HANDLE to)> copy = [](HANDLE from, HANDLE to) {
        std::string hex;
        return CopyBetweenHandles(from, to, &hex);
    };
    // Writes what the system still holds of the open file (`path` names it) to the disk; false
    // with GetLastError.
    std::function<bool(HANDLE file, const std::wstring& path)> flush = [](HANDLE file, const std::wstring&) {
        return FlushFileBuffers(file) != 0;
    };
};

// Verifies `pending` against `sha256`, keeps the target as `backup` and verifies that copy,
// flushes both, moves (or copies) the package over the target and verifies the result. Nothing
// is moved unless the backup is known to hold the old program; after a failed move or check
// the old program is put back from the backup unless it was never changed. The package is held
// from its check to its move; the target's folder (and the backup's) are opened as the updater
// opens the install folder, and all the work in them goes through their handles.
ReplaceOutcome ReplaceWithBackupOutcome(const std::wstring& target, const std::wstring& pending,
                                        const std::string& sha256, const std::wstring& backup,
                                        const ReplaceSteps& steps = ReplaceSteps());
bool ReplaceWithBackup(const std::wstring& target, const std::wstring& pending, const std::string& sha256,
                       const std::wstring& backup, std::wstring* error = nullptr);
// Copies the backup over the target (a copy beside it, renamed over it); the backup stays.
bool RestoreBackup(const std::wstring& target, const std::wstring& backup, std::wstring* error = nullptr);

// One "time text" line appended to the log file (UTF-8, CR LF); dropped when it cannot be
// opened.
void AppendUpdateLog(const std::wstring& log_path, const std::wstring& text);

// The outcome of the parent's wait.
enum class ParentWait { kEnded, kTimedOut, kNotRunning };

// What the apply step takes from its surroundings; tests substitute these.
struct ApplyHooks {
    std::function<ParentWait(unsigned long pid, unsigned long timeout_ms)> wait_for_parent;
    std::function<void(int milliseconds)> sleep;
    // Starts the program: `application` is the held file's full path, the very file that runs,
    // `command_line` what it is given (that path quoted, then the arguments), `folder` its working
    // folder. False with the system error in GetLastError. It is called while the file is held
    // for reading only, after its digest was checked.
    std::function<bool(const std::wstring& application, const std::wstring& command_line, const std::wstring& folder)>
        start_program;
    std::function<bool(const std::wstring& path)> delete_at_reboot;
    ReplaceSteps replace;
    std::wstring running_exe;  // "": this process's executable
};
// The hooks of a real run.
ApplyHooks SystemApplyHooks();

// The updater's whole run for the command file and the token from the command line.
int ApplyUpdate(const std::wstring& command_file, const std::wstring& token);
int ApplyUpdate(const std::wstring& command_file, const std::wstring& token, const ApplyHooks& hooks);

// The record the apply step leaves for the next start of the assistant.
struct UpdateOutcome {
    bool ok = false;
    std::wstring version;
    std::wstring from_version;
    std::wstring error;     // failures only
    std::wstring rollback;  // failures only: "untouched", "restored" or "failed"
};
// "logs\update_result.json" beside the executable.
std::wstring UpdateResultPath();
// A successful update: true with the versions; false for a missing, unreadable or failed
// record (the outputs are then left alone).
bool ReadUpdateResult(std::wstring* version = nullptr, std::wstring* from_version = nullptr);
// Any record, successful or not: true when the file holds one.
bool ReadUpdateOutcome(UpdateOutcome* outcome);
bool ReadUpdateOutcome(const std::wstring& path, UpdateOutcome* outcome);
void DeleteUpdateResult();

}  // namespace lmj
