/*
 * Turns the command line into a SetupOptions in two layers: ParseSetupArgs fetches the arguments
 * and module path from the system, and ParseSetupArgList applies the rules to plain values.
 * Switches match in any letter case, unknown arguments are skipped, and a repeated "/D=" keeps the
 * last value.
 */
#include "setup/setup_options.h"

#include <windows.h>
#include <shellapi.h>

#include "setup/setup_names.h"
#include "setup/setup_paths.h"
#include "win/module_path.h"

namespace lmj {

namespace {

bool HasPrefixNoCase(const std::wstring& text, const wchar_t* prefix) {
    const size_t n = wcslen(prefix);
    return text.size() >= n && SamePathText(text.substr(0, n), prefix);
}

}  // namespace

SetupOptions ParseSetupArgList(const std::vector<std::wstring>& args, const std::wstring& module_path) {
    SetupOptions o;
    for (const std::wstring& a : args) {
        if (SamePathText(a, L"/S") || SamePathText(a, L"/silent")) {
            o.silent = true;
        } else if (SamePathText(a, L"/uninstall") || SamePathText(a, L"/u")) {
            o.uninstall = true;
        } else if (SamePathText(a, L"/noshortcut")) {
            o.no_shortcut = true;
        } else if (SamePathText(a, L"/autorun")) {
            o.autorun = true;
        } else if (a.size() > 3 && HasPrefixNoCase(a, L"/D=")) {
            // The prefix is three characters long, so "/d=C:\LmjCs" gives "C:\LmjCs". A bare "/D="
            // fails the size test and leaves the folder unchanged.
            o.folder = a.substr(3);
        } else if (a.size() > 8 && HasPrefixNoCase(a, L"/SILENT=")) {
            o.silent = true;
        }
    }
    if (!module_path.empty()) {
        const size_t cut = module_path.find_last_of(L"\\/");
        const std::wstring name = cut == std::wstring::npos ? module_path : module_path.substr(cut + 1);
        if (SamePathText(name, kUninstallerName)) o.uninstall = true;
    }
    return o;
}

SetupOptions ParseSetupArgs() {
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv != nullptr) {
        for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
        LocalFree(argv);
    }
    // If the command line could not be split, the list is empty, but the executable's name can
    // still select uninstall.
    return ParseSetupArgList(args, ExecutablePath());
}

}  // namespace lmj
