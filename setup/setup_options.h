// The setup program's command line.
#pragma once

#include <string>
#include <vector>

namespace lmj {

struct SetupOptions {
    bool silent = false;
    bool uninstall = false;
    bool no_shortcut = false;  // silent install only
    bool autorun = false;      // silent install only
    std::wstring folder;       // "/D=" value as written; empty when none was given
};

// The rules over the arguments after the program path and the executable's own path (a copy
// named Uninstall.exe uninstalls). An empty module path skips the name rule.
SetupOptions ParseSetupArgList(const std::vector<std::wstring>& args, const std::wstring& module_path);
// The same over the process command line and the running module.
SetupOptions ParseSetupArgs();

}  // namespace lmj
