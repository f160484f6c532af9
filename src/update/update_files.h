// The files the self-update works with: the temporary root and this process's private work
// folder (made protected, checked before an updater runs from it), the hold on the running
// program, one-time tokens, copying with a reported failure, the SHA-256 of a file, and the
// removal of what earlier runs left.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "win/entry_handle.h"
#include "win/unique_handle.h"

namespace lmj {

// "LmjCsDeskUpdate" in the user's temporary folder; "logs\update_tmp" beside the executable
// when the temporary folder cannot be read. Not created here.
std::wstring UpdateTempRoot();
// UpdateTempRoot joined with a token chosen at the first call; the same for the whole process.
std::wstring UpdateWorkDir();
// The security descriptor (SDDL) a work folder is created with: a protected access list that
// gives the user `user_sid` alone full access, inherited by all that is made inside; for an
// elevated process also a high-integrity label, inherited too, that refuses writes from lower
// levels, so an unelevated program of the same user can neither add to, change nor swap what an
// elevated updater will run from there.
std::wstring WorkFolderSecurity(const std::wstring& user_sid, bool elevated);
// The current user's SID as text ("S-1-5-21-..."); "" when the token cannot be read.
std::wstring CurrentUserSid();
// Makes the folder (its parent must exist) with the descriptor set as it comes into being, and
// gives its identity. False with the reason when it exists already or cannot be made.
bool MakeProtectedFolder(const std::wstring& folder, const std::wstring& sddl, FileIdentity* id, std::wstring* error);
using MakeFolderFn =
    std::function<bool(const std::wstring& folder, const std::wstring& sddl, FileIdentity* id, std::wstring* error)>;
// The work folder: made protected from its first moment by `make` with WorkFolderSecurity (the
// update root above it made the ordinary way when missing), or the very folder this process
// made so before. A folder of that name that this process did not make is refused: someone may
// hold it open, or have put files into it, from before it was protected. False with the
// message for the user.
bool CreateWorkFolder(const std::wstring& folder, std::wstring* message,
                      const MakeFolderFn& make = MakeProtectedFolder);
// True when the path names the very folder CreateWorkFolder made in this process.
bool IsWorkFolderMadeHere(const std::wstring& folder);
// True when the folder holds files of these names and nothing else (no other file, no folder,
// no link); otherwise `unexpected` names the first other entry.
bool FolderHoldsOnly(const std::wstring& folder, const std::vector<std::wstring>& names, std::wstring* unexpected);
// A fresh GUID as 36 upper-case hex digits and dashes, without braces.
std::wstring NewSessionToken();
// Copies, overwriting the destination; on failure `error` (when given) says what and why.
bool CopyFileReporting(const std::wstring& source, const std::wstring& destination, std::wstring* error = nullptr);
// Writes the file at once (WriteFileAtomic); on failure `error` (when given) says what and why.
bool WriteFileReporting(const std::wstring& path, const std::string& bytes, std::wstring* error = nullptr);
// The SHA-256 of the file's bytes, read in 64 KiB pieces. False when it cannot be opened or
// a read fails; `error` (when given) then says why.
bool Sha256File(const std::wstring& path, std::string* hex, std::wstring* error = nullptr);
// The same through a handle open for reading (from the first byte, whatever its file pointer);
// false with GetLastError when a read fails.
bool Sha256Handle(HANDLE file, std::string* hex);
// Appends the bytes read through `source` (from its first byte) to `destination` and gives their
// SHA-256; false with GetLastError when a read or write fails.
bool CopyBetweenHandles(HANDLE source, HANDLE destination, std::string* hex);
// The running program's file, held open for reading and shared for reading only from the start
// of the run to its end: while it runs nobody can rename, replace or delete it, so its path
// keeps naming the program that runs, and the updater's copy and digest are taken through this
// hold. True when it is held (also when it was before).
bool HoldRunningProgram();
// The hold; nullptr when this run has none.
HANDLE RunningProgramHold();
// Opens a file as HoldRunningProgram opens the program (empty when it cannot be opened).
UniqueHandle HoldProgramFile(const std::wstring& path);
// Copies the bytes read through the open `source` (from its first byte) into a new file at
// `destination` and gives the SHA-256 of exactly those bytes. On failure `error` (when given)
// says what and why, naming the source by `source_name`; no partial copy is left.
bool CopyThroughHandle(HANDLE source, const std::wstring& source_name, const std::wstring& destination,
                       std::string* hex, std::wstring* error = nullptr);
// Creates the folder and, when missing, its parent (two levels at most).
bool EnsureFolderAndParent(const std::wstring& folder);

// Removes the work folders that earlier runs left under `root` (updater copies, command files,
// packages, logs): folders named like a session token, other than `keep`, with nothing written
// in them for `min_age_seconds` before `now` (a younger one may still serve an updater or a
// self-test). Links are removed as links, never followed; what is in use stays for next time.
// Returns the number of folders removed.
int RemoveOldWorkFolders(const std::wstring& root, const std::wstring& keep, double now, double min_age_seconds);
// The same for this process at start: UpdateTempRoot, keeping UpdateWorkDir, an hour old.
int RemoveOldWorkFolders();

}  // namespace lmj
