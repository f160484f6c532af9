#pragma once
#include <string>

#include "update/update_apply.h"

namespace lmj {

// The replace and rollback steps the drill exercises; the real ones unless a caller swaps one.
struct UpdateApplyFunctions {
    bool (*replace_with_backup)(const std::wstring&, const std::wstring&, const std::string&, const std::wstring&,
                                std::wstring*) = ReplaceWithBackup;
    bool (*restore_backup)(const std::wstring&, const std::wstring&, std::wstring*) = RestoreBackup;
    int (*apply_update)(const std::wstring&, const std::wstring&) = ApplyUpdate;
};

// The apply drill's report: 13 cases of replacing, backing up, rolling back and the whole
// apply step, all inside the sandbox "apply_selftest" under the update temporary root, with
// copies of the running program standing in for the installed one. True when all passed.
bool BuildUpdateApplyDrillReport(std::wstring* report, const UpdateApplyFunctions& fns = {});

// --update-apply-selftest: writes logs\update_apply_test.txt under base_dir; 0, or 9.
int RunUpdateApplySelfTest();
int RunUpdateApplySelfTest(const std::wstring& base_dir, const UpdateApplyFunctions& fns = {});

}  // namespace lmj
