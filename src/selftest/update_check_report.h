#pragma once
#include <string>

#include "update/update_check.h"

namespace lmj {

// The --update-check report: the update settings as config.json holds them and one forced
// check against the configured source (recorded like a check from a window). 1 when the
// check failed, else 0.
int BuildUpdateCheckReport(std::wstring* report);
// The same for the settings in `config_path`, with the check's surroundings in `env`.
int BuildUpdateCheckReport(std::wstring* report, const std::wstring& config_path, const UpdateCheckEnv& env);

// --update-check: writes logs\update_check.txt; the report's result as exit code.
int RunUpdateCheck();
// For a program folder other than the executable's: its config.json, its logs folder (report
// and update_state.json), and relative sources taken from it.
int RunUpdateCheck(const std::wstring& base_dir);

}  // namespace lmj
