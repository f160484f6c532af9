// One update check: reads the manifest named by update.url, compares the offered version
// with the running one and says what it found, with the interval gate for automatic checks
// and the record of past checks (logs\update_state.json).
#pragma once

#include <string>

#include "update/update_settings.h"

namespace lmj {

// What a check takes from its surroundings; tests substitute the clock and the files.
struct UpdateCheckEnv {
    double (*now)() = nullptr;  // nullptr: NowSeconds
    std::wstring state_path;    // "": UpdateStatePath()
    std::wstring base_dir;      // folder a relative local source is taken from; "": GetExeDir()
};

// Blocking; never throws. `manual` lifts the interval gate; `record_state` lets a check
// that reached the manifest write update_state.json.
UpdateCheckResult CheckForUpdate(const UpdateSettings& settings, bool manual, bool record_state);
UpdateCheckResult CheckForUpdate(const UpdateSettings& settings, bool manual, bool record_state,
                                 const UpdateCheckEnv& env);

// "logs\update_state.json" beside the executable.
std::wstring UpdateStatePath();
// Its "last_check"; 0 when the file is missing, empty, not JSON or not an object.
double ReadLastCheckTime();
double ReadLastCheckTime(const std::wstring& state_path);
// Replaces the file at once (creating the logs folder when missing). False, with the reason
// in `error` when given, when it could not be written; the old record then stays as it was. A
// check that cannot record itself logs a warning and answers as usual.
bool WriteUpdateState(double now, const std::wstring& latest_version, const std::wstring& last_status);
bool WriteUpdateState(const std::wstring& state_path, double now, const std::wstring& latest_version,
                      const std::wstring& last_status, std::wstring* error = nullptr);

}  // namespace lmj
