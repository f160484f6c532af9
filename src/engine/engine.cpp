// The engine's construction, destruction and threads: starting, stopping and joining them,
// the engine thread's body and the one-time start of the OCR engine.
#include "engine/engine.h"

#include <utility>

#include "core/log.h"
#include "core/text_util.h"
#include "workbench/input_helpers.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

// The stop flag of the engine thread or background thread running on this thread; null on
// threads the engine did not start.
thread_local const std::atomic<bool>* t_stop_flag = nullptr;

std::wstring DefaultConfigPath() { return PathJoin(GetExeDir(), L"config.json"); }

// The detectors' lines belong in the engine's log too (the main window shows them).
DesktopSeam SeamLoggingTo(DesktopSeam seam, Engine* engine) {
    if (!seam.log) {
        seam.log = [engine](const std::wstring& level, const std::wstring& text) { engine->Log(level, text); };
    }
    return seam;
}


}  // namespace

bool CurrentThreadStopRequested() { return t_stop_flag != nullptr && t_stop_flag->load(); }

// Sleeps in steps of at most 100 ms; false as soon as the flag (when there is one) is set.
static bool SleepUnlessStopped(int ms, const std::atomic<bool>* stop) {
    while (ms > 0) {
        if (stop != nullptr && stop->load()) return false;
        const int step = ms < 100 ? ms : 100;
        SleepMs(step);
        ms -= step;
    }
    return stop == nullptr || !stop->load();
}

bool StoppableSleep(int ms) { return SleepUnlessStopped(ms, t_stop_flag); }

std::wstring ExeRelativePath(const std::wstring& name) { return PathJoin(GetExeDir(), name); }

Engine::Engine() : Engine(EngineOptions()) {}

Engine::Engine(const EngineOptions& options)
    : options_(options),
      config_(options.config_path.empty() ? DefaultConfigPath() : options.config_path),
      ocr_(options.ocr_factory ? options.ocr_factory : OcrRecognizerFactory(MakeWindowsOcrRecognizer),
           options.ocr_limits),
      guard_(options.guard_clock),
      detectors_(SeamLoggingTo(options.seam, this)),
      relogin_(options.seam),
      desktop_(CompleteDesktopSeam(options.seam)) {
    ocr_.scale = 1.0;
    // Retries of the network clients wait in short steps and give up once the thread that
    // asked is being stopped: a stop during an outage waits for one attempt, not for all.
    for (LlmClient* llm : {&reply_llm_, &verify_llm_}) {
        llm->SetSleeper([](int ms) { StoppableSleep(ms); });
        llm->SetCancelCheck(CurrentThreadStopRequested);
    }
    cloud_.SetSleeper([](int ms) { StoppableSleep(ms); });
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
    Stop();
    // Ask every background thread at once, then join them in their fixed order.
    ThreadSlot* slots[] = {&relogin_slot_, &workbench_slot_, &agent_slot_, &prevent_sleep_slot_,
                           &kb_sync_slot_};
    for (ThreadSlot* slot : slots) slot->stop = true;
    for (ThreadSlot* slot : slots) StopAndJoin(*slot);
    ocr_.Stop();
}

double Engine::Now() const { return options_.clock ? options_.clock() : NowSeconds(); }

std::wstring Engine::DataPath(const std::wstring& name) const {
    return options_.data_dir.empty() ? ExeRelativePath(name) : PathJoin(options_.data_dir, name);
}

// ---- threads ------------------------------------------------------------------------------

void Engine::StopAndJoin(ThreadSlot& slot) {
    slot.stop = true;
    if (!slot.thread.joinable()) return;
    if (slot.thread.get_id() == std::this_thread::get_id()) return;
    WaitHandlingSentMessages([&slot] { return !slot.alive.load(); });
    slot.thread.join();
}

bool Engine::StartBackground(ThreadSlot& slot, void (Engine::*body)(), const wchar_t* started_log) {
    if (slot.running.exchange(true)) return false;
    slot.stop = false;
    if (slot.thread.joinable()) {
        WaitHandlingSentMessages([&slot] { return !slot.alive.load(); });
        slot.thread.join();
    }
    slot.alive = true;
    slot.thread = std::thread([this, &slot, body] {
        t_stop_flag = &slot.stop;
        try {
            (this->*body)();
        } catch (...) {
            // A body must never let an exception end the process.
            Log(L"error", L"后台线程异常结束");
        }
        slot.alive = false;
    });
    if (started_log != nullptr) Log(L"info", started_log);
    return true;
}

void Engine::StartReloginWatch() {
    StartBackground(relogin_slot_, &Engine::ReloginWatchLoop,
                    L"掉线监护已启动（独立于自动回复，暂停/停止时也会自动重连）");
}

void Engine::StartWorkbenchWatch() {
    StartBackground(workbench_slot_, &Engine::WorkbenchWatchLoop,
                    L"工作台存活监护已启动（工作台退出后自动停止引擎）");
}

void Engine::StartAgentListener() {
    StartBackground(agent_slot_, &Engine::AgentListenerLoop,
                    L"耀林云坐席回复监听已启动（坐席在后台回复会自动转发给买家）");
}

void Engine::StartPreventSleep() {
    if (prevent_sleep_slot_.running.load()) return;
    prevent_sleep_enabled_ = config_.GetBool("system.prevent_sleep", true);
    const bool on = prevent_sleep_enabled_.load();
    StartBackground(prevent_sleep_slot_, &Engine::PreventSleepLoop,
                    on ? L"防息屏已启动：助手运行期间阻止系统因空闲自动息屏/待机（手动按电源键或合盖不受影响）"
                       : L"防息屏当前为关闭状态（托盘菜单可开启）");
}

void Engine::StartKbSync() { StartBackground(kb_sync_slot_, &Engine::KbSyncLoop, L"知识库定时同步已启动"); }

void Engine::Start() { StartEngineThread(true); }

void Engine::StartEngineThread(bool user_requested) {
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycle_mutex_);
    if (engine_slot_.running.load()) return;
    StartKbSync();
    // A pause the user set by hand is lifted by a start the user asked for; an automatic
    // restart (the workbench came back) leaves it in place.
    if (user_requested && IsManualPause(guard_.IsPaused(), guard_.PauseReason())) {
        guard_.Resume();
        Log(L"info", L"引擎启动：已自动解除残留的「手动暂停」，恢复自动回复");
    }
    // A thread asked to stop by the workbench watch may still be finishing: it clears the
    // running flag on its way out, so it must be gone before the flag is set for the new one.
    if (engine_slot_.thread.joinable()) {
        WaitHandlingSentMessages([this] { return !engine_slot_.alive.load(); });
        engine_slot_.thread.join();
    }
    if (engine_slot_.running.exchange(true)) return;
    engine_slot_.stop = false;
    engine_slot_.alive = true;
    engine_slot_.thread = std::thread([this] {
        t_stop_flag = &engine_slot_.stop;
        try {
            Run();
        } catch (...) {
            Log(L"error", L"引擎线程异常结束");
            engine_slot_.running = false;
        }
        engine_slot_.alive = false;
    });
}

void Engine::Stop() {
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycle_mutex_);
    engine_slot_.stop = true;
    engine_slot_.running = false;
    if (engine_slot_.thread.joinable() && engine_slot_.thread.get_id() != std::this_thread::get_id()) {
        WaitHandlingSentMessages([this] { return !engine_slot_.alive.load(); });
        engine_slot_.thread.join();
    }
    SetStatus(L"已停止");
}

void Engine::Restart() {
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycle_mutex_);
    Stop();
    SleepMs(200);
    Start();
}

bool Engine::EnsureOcr() {
    std::call_once(ocr_once_, [this] {
        ocr_tried_ = true;
        double scale = config_.GetDouble("ocr_scale", 2.0);
        if (!(scale >= 1.5)) scale = 2.0;  // also NaN
        if (scale > 4.0) scale = 4.0;
        ocr_.scale = scale;
        std::wstring error;
        if (ocr_.Start(&error)) {
            ocr_available_ = true;
            Log(L"info", L"OCR 引擎就绪：" + ocr_.language);
        } else {
            ocr_available_ = false;
            Log(L"error", L"OCR 不可用：" + error);
            SetStatus(L"OCR 不可用");
        }
    });
    return ocr_available_.load();
}

void Engine::Run() {
    Log(L"info", L"引擎启动");
    if (!EnsureOcr()) {
        engine_slot_.running = false;
        return;
    }
    const std::wstring trigger = AsciiLower(config_.GetString("trigger_mode", L"notify"));
    const std::wstring mode = config_.GetString("mode", L"auto");
    if (mode == L"auto") {
        bool input_ok = false;
        {
            std::lock_guard<std::recursive_mutex> input(SyntheticInputMutex());
            input_ok = NudgeCursor();
        }
        HWND workbench = LocateWorkbench();
        std::wstring detail;
        const bool privilege_ok = workbench != nullptr && CheckInputPrivilege(workbench, &detail);
        if (!input_ok || !privilege_ok) {
            Log(L"warn", FormatW(L"启动前置检查未通过：输入注入=%s，%s；保持全自动待机",
                                 input_ok ? L"正常" : L"失败", detail.c_str()));
            SetStatus(L"等待工作台 / 权限就绪");
        }
    }
    NotifyLoop(trigger == L"hybrid");
    Log(L"info", L"引擎已停止");
    engine_slot_.running = false;
}

bool Engine::WaitEngine(int ms) { return SleepUnlessStopped(ms, &engine_slot_.stop); }

}  // namespace lmj
