// What the main window does when its automatic update check or an install it started ends,
// and the one-time note after a restart by the updater. Decisions and texts only; the
// window carries them out.
#pragma once

#include <string>

#include "update/update_apply.h"
#include "update/update_settings.h"

namespace lmj {

// After the automatic check.
struct AutoCheckNotice {
    enum Kind { kNothing, kLogFailure, kOffer } kind = kNothing;
    std::wstring log_text;       // kLogFailure: a warn line; kOffer: an info line
    std::wstring balloon_title;  // kOffer
    std::wstring balloon_text;   // kOffer
    bool start_install = false;  // kOffer: install the offered version right away
};
// Failed checks are only logged; a newer version that was not skipped is offered in a
// balloon and installed at once when automatic install and download are both on (and an
// engine runs); everything else passes in silence.
AutoCheckNotice DecideAutoCheckNotice(const UpdateCheckResult& result, bool has_engine, bool auto_install,
                                      bool auto_download);
// The balloon's normal tip comes back this long after an offer.
constexpr int kUpdateBalloonTipMs = 9000;

// After an install the main window started.
struct InstallPreparedNotice {
    bool exit_program = false;  // ok: stop the engine, remove the tray icon, close the window
    std::wstring log_text;      // info when ok, error otherwise
    std::wstring box_text;      // not ok: a warning box owned by the main window
    std::wstring box_caption;
};
InstallPreparedNotice DecideInstallPreparedNotice(bool ok, const std::wstring& install_message,
                                                  const std::wstring& install_version);

// "✓ 已升级到 v1.2.41（原 v1.2.40）；配置已保留。"
std::wstring UpgradeDoneNote(const std::wstring& version, const std::wstring& from_version);
// The note after an update that did not complete and the updater restarted this version.
std::wstring UpgradeFailedNote(const UpdateOutcome& outcome);
// The note for whatever record the updater left: done or failed.
std::wstring UpdateOutcomeNote(const UpdateOutcome& outcome);
// The log line at start for that record: an info line after an update, a warning otherwise.
struct UpdateOutcomeLog {
    bool warning = false;
    std::wstring text;
};
UpdateOutcomeLog UpdateOutcomeLogLine(const UpdateOutcome& outcome);

}  // namespace lmj
