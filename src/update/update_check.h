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
// Replaces the file (creating the logs folder when missing); a failure is silent.
void WriteUpdateState(double now, const std::wstring& latest_version,
                      const std::wstring& last_status);
void WriteUpdateState(const std::wstring& state_path, double now,
                      const std::wstring& latest_version, const std::wstring& last_status);

}  // namespace lmj
