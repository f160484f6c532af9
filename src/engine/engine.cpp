// The engine's construction, destruction and threads: starting, stopping and joining them,
// the engine thread's body, the one-off jobs and the one-time start of the OCR engine.
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "core/log.h"
#include "core/text_util.h"
#include "workbench/input_helpers.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

// How long a timed try for the cloud mutex lasts before the stop is looked at again.
constexpr int kCloudLockTryMs = 200;
// After this many tries (1 s) the wait is worth a line in the log.
constexpr int kCloudLockNoteTries = 5;
// A thread whose running flag was cleared is past its body: its end is a matter of moments.
constexpr int kEndingThreadMs = 2000;
// Beyond the OCR start's own limit, for the start thread to get going and report.
constexpr int kOcrStartGraceMs = 2000;

std::wstring DefaultConfigPath() { return PathJoin(GetExeDir(), L"config.json"); }

// The detectors' lines belong in the engine's log too (the main window shows them).
DesktopSeam SeamLoggingTo(DesktopSeam seam, Engine* engine) {
    if (!seam.log) {
        seam.log = [engine](const std::wstring& level, const std::wstring& text) { engine->Log(level, text); };
    }
    return seam;
}

std::wstring ExceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Utf8ToWide(e.what());
    } catch (...) {
    }
    return L"未知异常";
}

}  // namespace

std::wstring ExeRelativePath(const std::wstring& name) { return PathJoin(GetExeDir(), name); }

Engine::Engine() : Engine(EngineOptions()) {}

Engine::Engine(const EngineOptions& options)
    : options_(options),
      config_(options.config_path.empty() ? DefaultConfigPath() : options.config_path),
      ocr_(options.ocr_factory ? options.ocr_factory : OcrRecognizerFactory(MakeWindowsOcrRecognizer),
           options.ocr_limits),
      guard_(options.guard_clock),
      detectors_(SeamLoggingTo(options.seam, this)),
      relogin_(ReloginSeam(options.seam)),
      desktop_(CompleteDesktopSeam(options.seam)) {
    ocr_.scale = 1.0;
    // Retries of the network clients wait in short steps and give up once the thread that
    // asked is being stopped: a stop during an outage waits for one attempt, not for all.
    for (LlmClient* llm : {&reply_llm_, &verify_llm_}) {
        llm->SetSleeper([](int ms) { SleepUnlessStopped(ms); });
        llm->SetCancelCheck(CurrentThreadStopRequested);
    }
    cloud_.SetSleeper([](int ms) { SleepUnlessStopped(ms); });
    cloud_.SetCancelCheck(CurrentThreadStopRequested);

    config_.Load();
    mode_text_ = config_.GetString("mode", L"auto");
    ConfigureLlm();
    ConfigureCloud();
    ConfigureGuard();
    detectors_.LoadSettings(config_);
    relogin_.Configure(config_);
    relogin_.SetLogSink([this](const std::wstring& level, const std::wstring& text) { Log(level, text); });
    LoadAiSettings();
    std::lock_guard<std::mutex> lock(state_mutex_);
    status_text_ = L"已停止";
}

Engine::~Engine() {
    BeginShutdown();
    for (ThreadSlot* slot : Slots()) StopAndJoin(*slot);
    ocr_.Stop();
}

bool Engine::SleepUnlessStopped(int ms, const SignalEvent* until) {
    if (until == nullptr) return StoppableSleep(ms);
    const SignalEvent* stop = CurrentThreadStop();
    WaitUnlessStopped(*until, stop, ms);
    return stop == nullptr || !stop->IsSet();
}

double Engine::Now() const { return options_.clock ? options_.clock() : NowSeconds(); }

std::wstring Engine::DataPath(const std::wstring& name) const {
    return options_.data_dir.empty() ? ExeRelativePath(name) : PathJoin(options_.data_dir, name);
}

// ---- threads ------------------------------------------------------------------------------

void Engine::StopAndJoin(ThreadSlot& slot) {
    slot.stop.Set();
    if (!slot.thread.joinable()) return;
    if (slot.thread.get_id() == std::this_thread::get_id()) return;
    if (slot.ended.handle() != nullptr) {
        WaitHandlingSentMessages(slot.ended.handle());
    } else {
        WaitHandlingSentMessages([&slot] { return !slot.Alive(); });
    }
    slot.thread.join();
}

bool Engine::Launch(ThreadSlot& slot, const wchar_t* name, void (Engine::*body)()) {
    slot.stop.Reset();
    // BeginShutdown sets the stop after it sets the flag: either it is seen here, or the stop
    // cleared above is set again and the thread ends at once.
    if (shutting_down_.load()) {
        slot.stop.Set();
        return false;
    }
    slot.failed = false;
    slot.ended.Reset();
    slot.thread = std::thread([this, &slot, name, body] {
        BindThreadStop(&slot.stop);
        try {
            (this->*body)();
        } catch (...) {
            ReportThreadFailure(slot, name, std::current_exception());
        }
        BindThreadStop(nullptr);
        slot.ended.Set();
    });
    return true;
}

void Engine::ReportThreadFailure(ThreadSlot& slot, const wchar_t* name, const std::exception_ptr& error) {
    // Nothing may leave a thread body, not even from here.
    try {
        Log(L"error", std::wstring(L"后台线程「") + name + L"」异常结束：" + ExceptionText(error));
        // Every thread but the one-off jobs comes back with the user's next start.
        const bool one_off = &slot == &reconnect_.slot || &slot == &draft_send_.slot;
        RaiseUserAlert(std::wstring(L"客服助手的「") + name + L"」意外中断，已记录日志。" +
                       (one_off ? L"" : L"点「启动全自动」可重新启动它。"));
    } catch (...) {
    }
    slot.failed = true;
    slot.running = false;
}

bool Engine::StartBackground(ThreadSlot& slot, const wchar_t* name, void (Engine::*body)(),
                             const wchar_t* started_log) {
    if (shutting_down_.load() || slot.running.exchange(true)) return false;
    // A thread that cleared its running flag is past its body (it failed, or did its one job).
    if (slot.thread.joinable()) {
        slot.ended.Wait(kEndingThreadMs);
        if (slot.Alive()) {
            slot.running = false;
            return false;
        }
        slot.thread.join();
    }
    if (!Launch(slot, name, body)) {
        slot.running = false;
        return false;
    }
    if (started_log != nullptr) Log(L"info", started_log);
    return true;
}

void Engine::StartReloginWatch() {
    StartBackground(relogin_slot_, L"掉线监护", &Engine::ReloginWatchLoop,
                    L"掉线监护已启动（独立于自动回复，暂停/停止时也会自动重连）");
}

void Engine::StartWorkbenchWatch() {
    StartBackground(workbench_slot_, L"工作台存活监护", &Engine::WorkbenchWatchLoop,
                    L"工作台存活监护已启动（工作台退出后自动停止引擎）");
}

void Engine::StartAgentListener() {
    StartBackground(agent_slot_, L"坐席回复监听", &Engine::AgentListenerLoop,
                    L"耀林云坐席回复监听已启动（坐席在后台回复会自动转发给买家）");
}

void Engine::StartPreventSleep() {
    if (prevent_sleep_slot_.running.load()) return;
    prevent_sleep_enabled_ = config_.GetBool("system.prevent_sleep", true);
    const bool on = prevent_sleep_enabled_.load();
    StartBackground(prevent_sleep_slot_, L"防息屏", &Engine::PreventSleepLoop,
                    on ? L"防息屏已启动：助手运行期间阻止系统因空闲自动息屏/待机（手动按电源键或合盖不受影响）"
                       : L"防息屏当前为关闭状态（托盘菜单可开启）");
}

void Engine::StartKbSync() {
    StartBackground(kb_sync_slot_, L"知识库同步", &Engine::KbSyncLoop, L"知识库定时同步已启动");
}

void Engine::RestartFailedBackground() {
    if (relogin_slot_.failed.load()) StartReloginWatch();
    if (workbench_slot_.failed.load()) StartWorkbenchWatch();
    if (agent_slot_.failed.load()) StartAgentListener();
    if (prevent_sleep_slot_.failed.load()) StartPreventSleep();
}

void Engine::Start() { StartEngineThread(true); }

bool Engine::StartEngineThread(bool user_requested) {
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycle_mutex_);
    // Running also while a stopped thread is still finishing: it clears the flag on its way out.
    if (shutting_down_.load() || engine_slot_.running.load()) return false;
    if (user_requested) RestartFailedBackground();
    StartKbSync();
    // A pause the user set by hand is lifted by a start the user asked for; an automatic
    // restart (the workbench came back) leaves it in place.
    if (user_requested && IsManualPause(guard_.IsPaused(), guard_.PauseReason())) {
        guard_.Resume();
        Log(L"info", L"引擎启动：已自动解除残留的「手动暂停」，恢复自动回复");
    }
    if (engine_slot_.thread.joinable()) {
        engine_slot_.ended.Wait(kEndingThreadMs);
        if (engine_slot_.Alive()) return false;
        engine_slot_.thread.join();
    }
    if (engine_slot_.running.exchange(true)) return false;
    if (!Launch(engine_slot_, L"引擎", &Engine::Run)) {
        engine_slot_.running = false;
        return false;
    }
    return true;
}

void Engine::RequestStop() { engine_slot_.stop.Set(); }

bool Engine::FinishStop() {
    std::unique_lock<std::recursive_mutex> lifecycle(lifecycle_mutex_, std::try_to_lock);
    if (!lifecycle.owns_lock()) return false;
    if (IsRunning()) return true;  // started again meanwhile: nothing left to finish
    if (engine_slot_.Alive()) return false;
    if (engine_slot_.thread.joinable()) engine_slot_.thread.join();
    SetStatus(L"已停止");
    return true;
}

void Engine::Stop() {
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycle_mutex_);
    StopAndJoin(engine_slot_);
    SetStatus(L"已停止");
}

void Engine::Restart() {
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycle_mutex_);
    Stop();
    SleepMs(200);
    Start();
}

void Engine::BeginShutdown() {
    shutting_down_ = true;
    for (ThreadSlot* slot : Slots()) slot->stop.Set();
}

bool Engine::AllThreadsEnded() {
    for (const ThreadSlot* slot : Slots()) {
        if (slot->Alive()) return false;
    }
    return true;
}

std::array<ThreadSlot*, 9> Engine::Slots() {
    // The watches first: the workbench watch is the one thread that starts an engine thread, so
    // once it is joined nothing starts behind the joins that follow. The OCR start last: the
    // others may be waiting for it, and it ends within its own time limit.
    return {&relogin_slot_, &workbench_slot_, &engine_slot_,     &agent_slot_,    &prevent_sleep_slot_,
            &kb_sync_slot_, &reconnect_.slot, &draft_send_.slot, &ocr_start_slot_};
}

std::unique_lock<std::timed_mutex> Engine::LockCloud() {
    std::unique_lock<std::timed_mutex> lock(cloud_mutex_, std::try_to_lock);
    int tries = 0;
    while (!lock.owns_lock() && !CurrentThreadStopRequested()) {
        if (lock.try_lock_for(std::chrono::milliseconds(kCloudLockTryMs))) break;
        if (++tries == kCloudLockNoteTries) Log(L"info", L"耀林云接口正被其他后台请求占用，排队等待中…");
    }
    // A stop that came while the lock was being taken: nothing more goes to the cloud.
    if (lock.owns_lock() && CurrentThreadStopRequested()) lock.unlock();
    return lock;
}

bool Engine::StartReconnect() {
    return reconnect_.Start(ReloginResult(), [this] {
        return StartBackground(reconnect_.slot, L"立即重连", &Engine::ReconnectJob, nullptr);
    });
}

void Engine::ReconnectJob() { reconnect_.Finish(ReconnectNow()); }

bool Engine::TakeReconnectResult(ReloginResult* out) {
    ReloginResult lost;
    lost.message = L"立即重连没有完成，详情见运行日志";
    return reconnect_.Take(out, lost);
}

bool Engine::EnsureOcr() {
    if (!ocr_settled_.IsSet()) {
        // The first caller starts it; a start under way is not started twice.
        StartBackground(ocr_start_slot_, L"OCR 启动", &Engine::OcrStartJob, nullptr);
        // The start ends within its own limit; a stop of the calling thread ends the wait
        // sooner and leaves the start to finish for the next caller.
        const int limit_ms = std::max(options_.ocr_limits.start_ms, 0) + kOcrStartGraceMs;
        if (!SleepUnlessStopped(limit_ms, &ocr_settled_)) return false;
    }
    return ocr_available_.load();
}

void Engine::OcrStartJob() {
    double scale = config_.GetDouble("ocr_scale", 2.0);
    if (!(scale >= 1.5)) scale = 2.0;  // also NaN
    if (scale > 4.0) scale = 4.0;
    ocr_.scale = scale;
    std::wstring error;
    if (ocr_.Start(&error)) {
        ocr_available_ = true;
        Log(L"info", L"OCR 引擎就绪：" + ocr_.language);
    } else {
        Log(L"error", L"OCR 不可用：" + error);
        SetStatus(L"OCR 不可用");
    }
    // The running flag stays set: one start per engine (only a start that ended by an
    // exception clears it, and the next caller tries again).
    ocr_settled_.Set();
}

void Engine::Run() {
    Log(L"info", L"引擎启动");
    if (!EnsureOcr()) {
        // Stopped while the OCR was still starting: a stop like any other.
        if (StopRequested()) Log(L"info", L"引擎已停止");
        engine_slot_.running = false;
        return;
    }
    const std::wstring trigger = AsciiLower(config_.GetString("trigger_mode", L"notify"));
    const std::wstring mode = config_.GetString("mode", L"auto");
    if (mode == L"auto") {
        const bool input_ok = ProbeSyntheticInput();
        HWND workbench = LocateWorkbench();
        std::wstring detail;
        const bool privilege_ok = workbench != nullptr && InputReachesWorkbench(workbench, &detail);
        if (!input_ok || !privilege_ok) {
            Log(L"warn", FormatW(L"启动前置检查未通过：输入注入=%s，%s；保持全自动待机", input_ok ? L"正常" : L"失败",
                                 detail.c_str()));
            SetStatus(L"等待工作台 / 权限就绪");
        }
    }
    NotifyLoop(trigger == L"hybrid");
    Log(L"info", L"引擎已停止");
    engine_slot_.running = false;
}

}  // namespace lmj
