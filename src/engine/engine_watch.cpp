// The three watch threads: the prevent-sleep keeper, the relogin watch that clicks the
// workbench's reconnect button, and the workbench liveness watch that stops the engine when
// the workbench is gone and starts it again when it returns.
#include <algorithm>
#include <cmath>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/engine_rules.h"
#include "workbench/power_request.h"
#include "workbench/window_helpers.h"

namespace lmj {

// Two means are used side by side: the kernel power request and, as a fallback,
// SetThreadExecutionState. The latter belongs to the calling thread, so it has to be set and
// cleared in this loop and not where the switch is changed. A change of prevent_sleep_enabled_ is
// noticed at the next pass, about a second later.
void Engine::PreventSleepLoop() {
    bool request_held = false, request_warned = false, state_set = false, state_error_logged = false;
    bool previous = false;
    int pass = 0;
    while (!prevent_sleep_slot_.stop.IsSet()) {
        const bool on = prevent_sleep_enabled_.load();
        if (!on) {
            if (state_set || request_held) {
                PowerRequest::Set(false);
                SetAwakeExecutionState(false, nullptr);
                Log(L"info", L"防息屏已关闭，恢复系统原有电源策略");
                // With the flags reset, further passes while off do nothing, and the next
                // switch-on reports its success or failure afresh.
                request_held = request_warned = state_set = state_error_logged = false;
            }
        } else if (on != previous || pass % 5 == 0) {
            // Reached on the first pass after switching on and then on passes divisible by 5,
            // which renews both requests about every five seconds.
            std::wstring error;
            const bool ok = PowerRequest::Set(true, &error);
            if (ok && !request_held) {
                Log(L"info", L"防息屏内核电源请求已生效（PowerRequestDisplayRequired，powercfg /requests 可见）");
            }
            if (!ok && !request_warned) {
                request_warned = true;
                Log(L"warn", L"防息屏：内核电源请求不可用（" + error + L"），仅靠 SetThreadExecutionState 兜底");
            }
            uint32_t code = 0;
            if (!SetAwakeExecutionState(true, &code)) {
                if (!state_error_logged) {
                    state_error_logged = true;
                    Log(L"warn", L"防息屏：设置电源请求失败 err=" + std::to_wstring(code));
                }
            } else if (!state_set) {
                state_set = true;
                // Logged only when the kernel request failed; otherwise its own success line has
                // already told the user.
                if (!ok) Log(L"info", L"防息屏电源请求已生效（系统不会因空闲自动息屏/待机）");
            }
            // A renewal that fails clears this, so a later success is logged again.
            request_held = ok;
        }
        ++pass;
        previous = on;
        SleepUnlessStopped(1000);
    }
    PowerRequest::Set(false);
    if (state_set) SetAwakeExecutionState(false, nullptr);
}

void Engine::ReloginWatchLoop() {
    double last_check = 0;
    while (!relogin_slot_.stop.IsSet()) {
        double interval = config_.GetDouble("relogin.guard_interval_sec", 3);
        // Written as a negation so that NaN, which fails every comparison, also becomes 1. The
        // sleep below is capped at 1e6 tenths, so its largest value, 100,000,000 ms, still fits an
        // int.
        if (!(interval >= 1)) interval = 1;
        const bool on = config_.GetBool("relogin.guard_enabled", true);
        const double now = Now();
        if (IsCheckDue(on, IsRunning(), now, last_check, interval)) {
            // Configured anew before each check, so changed settings apply without a reload.
            relogin_.Configure(config_);
            const ReloginResult r = relogin_.Check(true);
            if (r.dialog_found) {
                SetStatus(r.paused    ? L"账号掉线 · 自动重连暂停"
                          : r.clicked ? L"账号掉线 · 已点立即重连"
                                      : L"账号掉线 · 等待重连");
            }
            // This is the time taken before the check, so the interval runs from start to start
            // and a slow check does not lengthen it.
            last_check = now;
        }
        // Whole tenths of a second, as many as the interval holds.
        SleepUnlessStopped(static_cast<int>(std::min(interval * 10, 1e6)) * 100);
    }
}

ReloginResult Engine::ReconnectNow() {
    relogin_.Configure(config_);
    return relogin_.ManualReconnect();
}

// Looks for the workbench every two seconds until told to stop. exit_noted remembers that an exit
// has been handled, which keeps the log, status and alert to one per exit and marks the next
// sighting as a return.
void Engine::WorkbenchWatchLoop() {
    bool exit_noted = false;
    while (SleepUnlessStopped(2000)) {
        const double now = Now();
        if (LocateWorkbench() != nullptr) {
            // While the window is there this moves along with the clock, so the absence is counted
            // from the last sighting.
            workbench_missing_since_ = now;
            if (!exit_noted) continue;
            Log(L"info", L"工作台已重新出现，解除「工作台退出」停止状态");
            SetStatus(L"工作台已恢复");
            if (config_.GetBool("workbench.exit_stop_enabled", true) &&
                config_.GetBool("auto_start_on_launch", false) && !IsRunning()) {
                // A thread asked to stop may still be finishing; give it up to 10 s.
                SleepUnlessStopped(10000, &engine_slot_.ended);
                // Looked at again after the wait: the old engine thread may still be running, or
                // this watch may have been told to stop meanwhile.
                if (!engine_slot_.running.load() && !workbench_slot_.stop.IsSet()) {
                    Log(L"info", L"工作台已恢复，自动重新启动引擎");
                    // An automatic restart: a pause the user set by hand stays. Refused once
                    // the program is ending.
                    StartEngineThread(false);
                }
            }
            exit_noted = false;
            continue;
        }
        // No sighting and no start of an absence yet, so the count begins at this pass.
        if (workbench_missing_since_ <= 0) {
            workbench_missing_since_ = now;
            continue;
        }
        const double gone = now - workbench_missing_since_;
        // The grace time is at least 3 seconds, so a single missed search does not count as an
        // exit. With the default 8 and a last sighting at 100, the pass at 106 waits and the one
        // at 110 acts.
        const double grace = std::max(config_.GetDouble("workbench.exit_grace_sec", 8), 3.0);
        if (!IsNonNegativeAtLeast(gone, grace)) continue;
        if (config_.GetBool("workbench.exit_stop_enabled", true)) {
            if (!exit_noted) {
                Log(L"warn", FormatW(L"检测到鹿鸣集工作台已退出（%.0f 秒找不到窗口），自动停止引擎", gone));
                SetStatus(L"工作台已退出 · 已自动停止");
                RaiseUserAlert(L"鹿鸣集商家工作台已退出，客服助手已自动停止运行。重新打开工作台后再启动自动回复即可。");
                exit_noted = true;
            }
            // Outside the exit_noted test on purpose of effect: it runs on each pass, so an engine
            // started while the workbench is still missing is stopped again. SetOnce keeps the log
            // to one line per stop request.
            if (engine_slot_.running.load() && engine_slot_.stop.SetOnce()) {
                Log(L"info", L"因工作台退出，已请求引擎停止");
            }
        } else if (!exit_noted) {
            Log(L"warn", L"检测到鹿鸣集工作台已退出（未启用自动停止，仅记录）");
            exit_noted = true;
        }
    }
}

}  // namespace lmj
