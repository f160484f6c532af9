// The files the self-update works with: the temporary root and this process's private work
// folder, its access restriction, one-time tokens, copying with a reported failure, and the
// SHA-256 of a file.
#pragma once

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
// A fresh GUID as 36 upper-case hex digits and dashes, without braces.
std::wstring NewSessionToken();
// Copies, overwriting the destination; on failure `error` (when given) says what and why.
bool CopyFileReporting(const std::wstring& source, const std::wstring& destination,
                       std::wstring* error = nullptr);
// The SHA-256 of the file's bytes, read in 64 KiB pieces. False when it cannot be opened or
// a read fails; `error` (when given) then says why.
bool Sha256File(const std::wstring& path, std::string* hex, std::wstring* error = nullptr);
// The full path of this process's executable; "" when it cannot be read.
std::wstring RunningExecutablePath();
// Creates the folder and, when missing, its parent (two levels at most).
bool EnsureFolderAndParent(const std::wstring& folder);

}  // namespace lmj
