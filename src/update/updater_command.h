// The command file that hands an install from the running assistant to its updater copy,
// and the updater copy's command line. Pure: building and reading text only.
#pragma once

#include <string>
#include <vector>

namespace lmj {

struct UpdaterCommand {
    std::wstring target;           // the executable to replace
    std::wstring pending;          // the verified package
    std::string sha256;            // its digest (lower case once read)
    std::wstring version;          // being installed
    std::wstring from_version;     // being replaced
    unsigned long parent_pid = 0;  // the assistant to wait for; 0: no wait
    bool restart = true;
    std::wstring log_dir;  // where update.log and update_result.json go
    std::wstring notes;
    std::wstring token;
    // The digest of the program that ran (lower case once read): besides the new package, the
    // only program the updater may start again. "" only in a command that restarts nothing.
    std::string program_digest;
};

// The command file: pretty JSON (indent 2), members in a fixed order.
std::string BuildUpdaterCommandFile(const UpdaterCommand& command);
// Reads a command file. False when it is not JSON or not an object; members that are
// missing or of another type read as their defaults ("restart" true).
bool ParseUpdaterCommand(const std::string& bytes, UpdaterCommand* command);

// "LmjCsUpdater_<pid>.exe" and "cmd_<pid>.json".
std::wstring UpdaterCopyName(unsigned long pid);
std::wstring UpdaterCommandFileName(unsigned long pid);
// A command line as the started program's runtime splits it back into its words: the program's
// path in quotes (a path holds no quote, and unquoted a space in it would split it), then each
// argument, quoted where a blank or a quote is in it or it is empty, with the backslashes before
// a quote doubled so that the argument reads back as it was given.
std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);
// "<updater>" --apply-update "<command file>" --token "<token>", every path quoted.
std::wstring BuildUpdaterCommandLine(const std::wstring& updater_path, const std::wstring& command_file,
                                     const std::wstring& token);

}  // namespace lmj
