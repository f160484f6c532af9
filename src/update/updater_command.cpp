/*
 * Turns an install order into JSON and back, and builds the command lines that start programs. The
 * text from BuildUpdaterCommandFile goes into a file, BuildUpdaterCommandLine names that file to
 * the updater copy, and ParseUpdaterCommand reads the bytes back. Writer and reader share only the
 * key strings, so a key renamed in one must be renamed in the other.
 */
#include "update/updater_command.h"

#include "core/json_value.h"
#include "core/text_util.h"
#include "update/update_manifest.h"

namespace lmj {

std::string BuildUpdaterCommandFile(const UpdaterCommand& c) {
    JsonValue root = JsonValue::MakeObject();
    root.Set("target", JsonValue(c.target));
    root.Set("pending", JsonValue(c.pending));
    root.Set("sha256", JsonValue(c.sha256));
    root.Set("version", JsonValue(c.version));
    root.Set("from_version", JsonValue(c.from_version));
    root.Set("parent_pid", JsonValue(c.parent_pid));
    root.Set("restart", JsonValue(c.restart));
    root.Set("log_dir", JsonValue(c.log_dir));
    root.Set("notes", JsonValue(c.notes));
    root.Set("token", JsonValue(c.token));
    // The one key that differs from its field's name.
    root.Set("program_sha256", JsonValue(c.program_digest));
    return root.Dump(2);
}

bool ParseUpdaterCommand(const std::string& bytes, UpdaterCommand* c) {
    std::string error;
    const JsonValue root = JsonValue::Parse(bytes, &error);
    // Text such as [1] parses without an error but is no object. Nothing has been written to *c
    // yet, so a refusal leaves it unchanged.
    if (!error.empty() || !root.IsObject()) return false;
    c->target = root.Get("target").AsWString();
    c->pending = root.Get("pending").AsWString();
    c->sha256 = ToLowerAscii(WideToUtf8(root.Get("sha256").AsWString()));
    c->version = root.Get("version").AsWString();
    c->from_version = root.Get("from_version").AsWString();
    const int pid = root.Get("parent_pid").AsInt(0);
    // Without the test a stored -1 would turn into 4294967295; zero and negative numbers become 0,
    // no wait.
    c->parent_pid = pid > 0 ? static_cast<unsigned long>(pid) : 0;
    c->restart = root.Get("restart").AsBool(true);
    c->log_dir = root.Get("log_dir").AsWString();
    c->notes = root.Get("notes").AsWString();
    c->token = root.Get("token").AsWString();
    c->program_digest = ToLowerAscii(WideToUtf8(root.Get("program_sha256").AsWString()));
    return true;
}

std::wstring UpdaterCopyName(unsigned long pid) { return FormatW(L"LmjCsUpdater_%lu.exe", pid); }

std::wstring UpdaterCommandFileName(unsigned long pid) { return FormatW(L"cmd_%lu.json", pid); }

namespace {

std::wstring QuoteArgument(const std::wstring& argument) {
    // An empty argument must not take this way out: without quotes it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            // Held back until the next character shows whether the run stands before a quote.
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each is doubled and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');  // the closing quote follows them
    return quoted + L"\"";
}

}  // namespace

std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) line += L" " + QuoteArgument(argument);
    return line;
}

std::wstring BuildUpdaterCommandLine(const std::wstring& updater_path, const std::wstring& command_file,
                                     const std::wstring& token) {
    // The command file and the token skip QuoteArgument, so neither may hold a quote or end in a
    // backslash.
    return L"\"" + updater_path + L"\" --apply-update \"" + command_file + L"\" --token \"" + token + L"\"";
}

}  // namespace lmj
