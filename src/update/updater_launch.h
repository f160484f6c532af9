// The first half of an install, in the running assistant: copy the running executable into
// the work folder as the updater copy, write its command file and start it. The assistant
// then exits; the copy replaces the executable (see update_apply.h).
#pragma once

#include <functional>
#include <string>

#include "update/update_settings.h"

namespace lmj {

// What the launch takes from its surroundings; tests substitute these.
struct LaunchHooks {
  std::wstring exe_path;     // the running executable; "": this process's module
  unsigned long pid = 0;     // the running assistant; 0: this process
  std::wstring work_dir;     // "": UpdateWorkDir()
  std::wstring log_dir;      // "": the logs folder beside exe_path
  // Starts the updater with the command line in the folder; false with the system error
  // left in GetLastError when it could not start.
  std::function<bool(const std::wstring& command_line, const std::wstring& folder)> start;
};

// Copies the executable, writes cmd_<pid>.json and starts LmjCsUpdater_<pid>.exe with
// --apply-update and --token. On failure `message` says why.
bool LaunchUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message);
bool LaunchUpdater(const UpdateInfo& info, const std::wstring& pending_path, std::wstring* message,
                   const LaunchHooks& hooks);

}  // namespace lmj
