/*
 * Matches command-line elements against a switch table and condenses the result into a StartPlan.
 * PlanStart asks RowApplies about each row, which in turn relies on HasSwitch or SwitchValue.
 * ElevationParameters builds the command line for a restart from the switches the plan carried,
 * and RunnerExitCode maps a runner's result.
 */
#include "shell/start_plan.h"

namespace lmj {

const wchar_t kSwitchNoElevate[] = L"--noelevate";
const wchar_t kSwitchToken[] = L"--token";
const wchar_t kSwitchElevated[] = L"--elevated";
const wchar_t kSwitchUpdated[] = L"--updated";

namespace {

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Only ASCII letters fold: a switch is ASCII, and no other character may stand in for one.
bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// An update switch without a value does not apply at all, so it neither decides the start nor
// skips the single-instance check.
bool RowApplies(const std::vector<std::wstring>& args, const StartSwitch& row) {
    if (row.kind == StartKind::kApplyUpdate) return !SwitchValue(args, row.name).empty();
    return HasSwitch(args, row.name);
}

}  // namespace

bool HasSwitch(const std::vector<std::wstring>& args, const std::wstring& name) {
    for (const std::wstring& arg : args) {
        if (EqualsIgnoringAsciiCase(arg, name)) return true;
    }
    return false;
}

std::wstring SwitchValue(const std::vector<std::wstring>& args, const std::wstring& name) {
    // Writing the bound as i + 1 keeps args[i + 1] in range and avoids the unsigned wrap that
    // size() - 1 would give for an empty list.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (EqualsIgnoringAsciiCase(args[i], name)) return args[i + 1];
    }
    return std::wstring();
}

StartPlan PlanStart(const std::vector<std::wstring>& args, const std::vector<StartSwitch>& table) {
    StartPlan plan;
    // The loop goes on after the deciding row, because later rows still set flags and add carried
    // switches. If a kRunner row and then a kMainUiTest row are present, kind stays kRunner but
    // main_ui_test becomes true.
    for (const StartSwitch& row : table) {
        if (!RowApplies(args, row)) continue;
        plan.skip_single_instance = true;
        if (plan.chosen == nullptr) {
            // This points into the caller's table, so the table must outlive the plan and must not
            // be resized meanwhile.
            plan.chosen = &row;
            plan.kind = row.kind;
        }
        if (row.kind == StartKind::kMainUiTest) plan.main_ui_test = true;
        if (row.kind == StartKind::kRunnerAfterElevation) plan.carried.push_back(row.name);
        if (row.kind == StartKind::kApplyUpdate) plan.apply_update_file = SwitchValue(args, row.name);
    }
    if (plan.kind == StartKind::kApplyUpdate) plan.token = SwitchValue(args, kSwitchToken);
    plan.elevation_allowed = !HasSwitch(args, kSwitchNoElevate) && !plan.main_ui_test;
    return plan;
}

std::wstring ElevationParameters(const std::vector<std::wstring>& carried, bool update_done) {
    std::wstring params = kSwitchElevated;
    // Names are joined without quotes, so a carried switch must not contain spaces. Carrying "--a"
    // and "--b" after an update gives "--elevated --a --b --updated".
    for (const std::wstring& name : carried) params += L" " + name;
    if (update_done) params += std::wstring(L" ") + kSwitchUpdated;
    return params;
}

int RunnerExitCode(const StartSwitch& row, int result) { return row.exit_zero ? 0 : result; }

}  // namespace lmj
