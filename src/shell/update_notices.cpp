#include "shell/update_notices.h"

#include "core/log.h"
#include "engine/engine.h"
#include "shell/tray.h"
#include "shell/update_window.h"
#include "update/update_jobs.h"
#include "update/update_notice.h"
#include "update/update_state.h"

namespace lmj {

namespace {

// The main window's timer that puts the normal tray tip back after a balloon.
constexpr UINT_PTR kTipRestoreTimer = 5;

MessageBoxSeam& Boxes() {
    static MessageBoxSeam seam;
    return seam;
}

}  // namespace

void AddUpdateHooks(MainWindowHooks* hooks) {
    hooks->start_update_check = StartAutomaticUpdateCheck;
    hooks->update_check_done = OnAutomaticUpdateCheckDone;
    hooks->update_prepared = OnMainWindowUpdatePrepared;
    hooks->update_window = [](HWND owner, Engine* engine) { UpdateWindow::ShowModal(owner, engine); };
}

void StartAutomaticUpdateCheck(HWND window) { StartUpdateCheck(window, false); }

void OnAutomaticUpdateCheckDone(HWND window, LPARAM lparam) {
    // A busy answer stands for itself: the last result then belongs to another check.
    const UpdateCheckResult result = CheckDoneResult(lparam);
    Engine* engine = MainWindow::CurrentEngine();
    const bool auto_install = engine != nullptr && engine->config().GetBool("update.auto_install", false);
    const bool auto_download = engine != nullptr && engine->config().GetBool("update.auto_download", true);
    const AutoCheckNotice notice = DecideAutoCheckNotice(result, engine != nullptr, auto_install, auto_download);
    switch (notice.kind) {
        case AutoCheckNotice::kNothing:
            return;
        case AutoCheckNotice::kLogFailure:
            LogWarn(notice.log_text);
            return;
        case AutoCheckNotice::kOffer:
            break;
    }
    LogInfo(notice.log_text);
    Tray::Balloon(notice.balloon_title, notice.balloon_text, kBalloonInfo);
    SetTimer(window, kTipRestoreTimer, kUpdateBalloonTipMs, nullptr);
    // The version this check offered, not whatever a later check may store meanwhile.
    if (notice.start_install) StartUpdateInstall(window, result.info);
}

void OnMainWindowUpdatePrepared(HWND window, bool ok) {
    const UpdateState::InstallOutcome install = UpdateState::Get().LastInstall();
    const InstallPreparedNotice notice = DecideInstallPreparedNotice(ok, install.message, install.version);
    if (notice.exit_program) {
        LogInfo(notice.log_text);
        // The updater waits for this process to end before it replaces the executable.
        MainWindow::Exit();
        return;
    }
    LogError(notice.log_text);
    Boxes().Ask(window, notice.box_text, notice.box_caption, MB_ICONWARNING | MB_OK);
}

void SetUpdateNoticeBoxForTesting(MessageBoxAnswerFn fn) { Boxes().SetForTesting(std::move(fn)); }

}  // namespace lmj
