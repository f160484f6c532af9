/*
 * Takes the process from its command-line arguments to its exit code. RunAssistant plans the start
 * from the switch table, looks for a running instance, and then either ends early in an update
 * helper or a self-test runner, or goes on through the elevated restart to the main window. The
 * order matters: the update record is read before the restart, because its result goes into the
 * elevated copy's parameters. Platform calls come in through EntryHooks, and the callbacks called
 * here are tested for emptiness first.
 */
#include "shell/assistant_entry.h"

#include "core/log.h"
#include "core/text_util.h"
#include "core/version.h"
#include "engine/engine.h"
#include "shell/ai_settings_window.h"
#include "shell/assistant_switches.h"
#include "shell/main_ui_probe.h"
#include "shell/main_window_texts.h"
#include "shell/reply_settings_window.h"
#include "shell/update_notices.h"
#include "shell/shell_platform.h"
#include "shell/single_instance.h"
#include "shell/update_window.h"
#include "ui/exit_request.h"
#include "update/update_files.h"
#include "update/update_notice.h"
#include "win/module_path.h"
#include "workbench/privilege.h"

namespace lmj {

namespace {

// The single-instance mutex, held for the whole run and released at its end.
class HeldMutex {
public:
    HeldMutex() = default;
    ~HeldMutex() { Release(); }
    // Takes over the handle after letting go of an earlier one. A null handle is fine, since
    // Release then has nothing to do.
    void Hold(HANDLE handle) {
        Release();
        handle_ = handle;
    }
    // With two copies, the same handle would be released and closed twice.
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;
    // Can be called again without effect, because handle_ is null after the first call.
    // RunMainWindow relies on this: it releases early, and the destructor in RunAssistant then
    // finds nothing left.
    void Release() {
        if (handle_ == nullptr) return;
        ReleaseMutex(handle_);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// A row without a run function counts as result 0. The closing text is a format string filled with
// the result, while the exit code is worked out separately by RunnerExitCode.
int RunRunner(const StartSwitch& row) {
    const int result = row.run != nullptr ? row.run() : 0;
    if (row.closing_log != nullptr) LogInfo(FormatW(row.closing_log, result));
    return RunnerExitCode(row, result);
}

// The normal run: the engine with its watchers and the main window until it closes.
int RunMainWindow(HINSTANCE instance, int show_command, const StartPlan& plan, MainWindowOptions options,
                  HeldMutex* mutex) {
    Engine engine;
    engine.StartReloginWatch();
    engine.StartWorkbenchWatch();
    engine.StartAgentListener();
    engine.StartPreventSleep();
    LogInfo(FormatW(L"配置已载入：模式=%s，触发=%s，回复来源=耀林云智能客服（云端知识库）",
                    engine.config().GetString("mode", L"confirm").c_str(),
                    engine.config().GetString("trigger_mode", L"notify").c_str()));
    if (plan.main_ui_test) {
        // The probe watches a window whose engine must stay stopped; the configuration is left
        // alone for it, so nothing of the test can ever be saved into config.json.
        options.suppress_auto_start = true;
        // Started before MainWindow::Run, which returns only after the window has closed. The
        // probe polls until the window appears.
        StartMainUiProbe();
    }
    if (!MainWindow::Run(instance, show_command, &engine, options)) {
        MessageBoxW(nullptr, L"主窗口创建失败，请查看 logs\\native.log。", L"启动失败", MB_ICONERROR);
        return 1;
    }
    // Released before the engine's destructor runs at the end of this function, so the mutex is
    // not held while that destructor joins threads that are still ending.
    mutex->Release();
    LogInfo(L"程序正常退出");
    return plan.main_ui_test ? MainUiVerdict() : 0;
}

}  // namespace

EntryHooks AssistantEntryHooks() {
    EntryHooks hooks;
    hooks.switches = AssistantSwitches();
    hooks.run_as = ShellRunAs;
    hooks.run_as_and_wait = ShellRunAsAndWait;
    hooks.read_update_outcome = [](UpdateOutcome* outcome) { return ReadUpdateOutcome(outcome); };
    hooks.delete_update_result = DeleteUpdateResult;
    hooks.remove_old_update_folders = [] { return RemoveOldWorkFolders(); };
    hooks.hold_running_program = HoldRunningProgram;
    AddUpdateHooks(&hooks.window_hooks);
    hooks.window_hooks.ai_settings = AiSettingsDialog::ShowModal;
    hooks.window_hooks.reply_settings = ReplySettingsDialog::ShowModal;
    return hooks;
}

std::wstring StartBanner() { return L"===== 鹿鸣集客服助手（Vetra 原生版）" + VersionLabel() + L" 启动 ====="; }

ElevationOutcome RequestElevation(const StartPlan& plan, bool elevated, bool update_done, const std::wstring& exe_path,
                                  const RunAsFn& run_as) {
    if (elevated || !plan.elevation_allowed) return ElevationOutcome::kNotNeeded;
    const std::wstring parameters = ElevationParameters(plan.carried, update_done);
    // An empty run_as is treated like a refusal, so the caller carries on unelevated.
    if (run_as && run_as(exe_path, parameters)) {
        LogInfo(L"已请求管理员权限，本进程退出");
        return ElevationOutcome::kRequested;
    }
    LogWarn(L"用户拒绝了管理员提权，将以普通权限运行（可能无法自动发送）");
    return ElevationOutcome::kRefused;
}

int RunAssistant(HINSTANCE instance, int show_command, const std::vector<std::wstring>& args, const EntryHooks& hooks) {
    EnsureLogDir();
    LogInfo(StartBanner());
    const StartPlan plan = PlanStart(args, hooks.switches);

    HeldMutex mutex;
    if (!plan.skip_single_instance) {
        const InstanceMutex instance_mutex = AcquireInstanceMutex(kInstanceMutexName);
        mutex.Hold(instance_mutex.handle);
        // An existing mutex alone does not end this start; ActivateExistingWindow must also
        // succeed. Otherwise start-up goes on, although another process may still hold the mutex.
        if (instance_mutex.existed && ActivateExistingWindow(kMainWindowClass)) {
            LogInfo(L"已有实例在运行，激活已有窗口后退出");
            return 0;
        }
    }

    if (plan.kind == StartKind::kApplyUpdate) {
        return plan.chosen->helper != nullptr ? plan.chosen->helper(plan.apply_update_file, plan.token) : 1;
    }
    const bool elevated = IsProcessElevated();
    if (plan.kind == StartKind::kReplyUiTest) {
        if (plan.chosen->run != nullptr) plan.chosen->run();
        return 0;
    }
    if (plan.kind == StartKind::kRunner) return RunRunner(*plan.chosen);

    MainWindowOptions options;
    options.hooks = hooks.window_hooks;
    // The updater's record: the one-time note after a completed update, or after one that did
    // not complete and brought this version back up.
    UpdateOutcome outcome;
    const bool has_record = hooks.read_update_outcome && hooks.read_update_outcome(&outcome);
    const bool update_done = has_record && outcome.ok;
    if (has_record) {
        options.upgrade_note = UpdateOutcomeNote(outcome);
        // Handed on, not called here. If an elevated copy takes over, it still finds the record
        // and can show the note itself.
        options.upgrade_note_shown = hooks.delete_update_result;
        const UpdateOutcomeLog line = UpdateOutcomeLogLine(outcome);
        if (line.warning) {
            LogWarn(line.text);
        } else {
            LogInfo(line.text);
        }
    }

    int elevated_result = 0;
    RunAsFn run_as = hooks.run_as;
    // For this kind the waiting call replaces the plain one, so elevated_result is filled before
    // RequestElevation returns. A copy that ends with 3 makes this process return 3; for the other
    // kinds the value stays 0.
    if (plan.kind == StartKind::kRunnerAfterElevation && hooks.run_as_and_wait) {
        run_as = [&](const std::wstring& file, const std::wstring& parameters) {
            return hooks.run_as_and_wait(file, parameters, &elevated_result);
        };
    }
    if (RequestElevation(plan, elevated, update_done, ExecutablePath(), run_as) == ElevationOutcome::kRequested) {
        return elevated_result;
    }
    // Reached when no elevated copy was started, whether because none was needed or because it was
    // refused. The runner then runs in this process.
    if (plan.kind == StartKind::kRunnerAfterElevation) return RunRunner(*plan.chosen);
    if (hooks.hold_running_program && !hooks.hold_running_program()) {
        LogWarn(L"无法锁定正在运行的主程序文件，升级时将按路径复制：" + ExecutablePath());
    }
    if (hooks.remove_old_update_folders) {
        const int removed = hooks.remove_old_update_folders();
        if (removed > 0) LogInfo(FormatW(L"已清理 %d 个旧的升级临时目录", removed));
    }
    return RunMainWindow(instance, show_command, plan, options, &mutex);
}

}  // namespace lmj
