// The files the self-update works with: the temporary root and this process's private work
// folder, its access restriction, one-time tokens, copying with a reported failure, and the
// SHA-256 of a file.
#pragma once

#include <functional>
#include <string>

namespace lmj {

// "LmjCsDeskUpdate" in the user's temporary folder; "logs\update_tmp" beside the executable
// when the temporary folder cannot be read. Not created here.
std::wstring UpdateTempRoot();
// UpdateTempRoot joined with a token chosen at the first call; the same for the whole process.
std::wstring UpdateWorkDir();
// Makes `folder` and what is created in it accessible to the current user only (protected
// access list). True when the list was set.
bool RestrictToCurrentUser(const std::wstring& folder);
// Gives an elevated process's work folder (and what is made in it) a high-integrity label that
// refuses writes from lower integrity levels, so an unelevated program of the same user can
// neither change nor swap the files an elevated updater will run. False with the reason when
// the label could not be set.
bool SetNoWriteUpLabel(const std::wstring& folder, std::wstring* error);
using LabelFolder = std::function<bool(const std::wstring& folder, std::wstring* error)>;
// RestrictToCurrentUser, and the no-write-up label (`label`) when the process is elevated
// (IsProcessElevated). False (with the reason) only when an elevated process could not label
// the folder: then it is not safe to run an elevated updater from it.
bool ProtectWorkFolder(const std::wstring& folder, std::wstring* error = nullptr,
                       const LabelFolder& label = SetNoWriteUpLabel);
// A fresh GUID as 36 upper-case hex digits and dashes, without braces.
std::wstring NewSessionToken();
// Copies, overwriting the destination; on failure `error` (when given) says what and why.
bool CopyFileReporting(const std::wstring& source, const std::wstring& destination, std::wstring* error = nullptr);
// Writes the file at once (WriteFileAtomic); on failure `error` (when given) says what and why.
bool WriteFileReporting(const std::wstring& path, const std::string& bytes, std::wstring* error = nullptr);
// The SHA-256 of the file's bytes, read in 64 KiB pieces. False when it cannot be opened or
// a read fails; `error` (when given) then says why.
bool Sha256File(const std::wstring& path, std::string* hex, std::wstring* error = nullptr);
// Writes what the system still buffers of the file to the disk. False (GetLastError says why)
// when it cannot be opened for writing or flushed.
bool FlushToDisk(const std::wstring& path);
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
