#include "workbench/ocr_engine.h"

#include <windows.h>
#include <roapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <exception>
#include <thread>

#include "core/log.h"
#include "core/signal_event.h"
#include "core/text_util.h"

namespace lmj {

namespace {

const wchar_t kStartTimeoutText[] = L"OCR 引擎初始化超时";

// The worker is a boundary: nothing unexpected may leave it, but it is worth a log line.
void LogUnexpected(const wchar_t* what, const std::exception_ptr& e) noexcept {
    try {
        std::wstring detail = L"未知异常";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            detail = Utf8ToWide(ex.what());
        } catch (...) {
        }
        LogError(std::wstring(what) + L"：" + detail);
    } catch (...) {
        // not even the log line could be made; the caller goes on regardless
    }
}

}  // namespace

struct OcrEngine::Impl {
    struct Job {
        std::shared_ptr<const Bitmap> picture;
        std::vector<OcrLine> lines;
        double scale = 0;
        bool cancelled = false;
        std::mutex mutex;
        // Set once the lines are in; the caller sleeps on it (and on its own stop).
        SignalEvent done;
    };

    std::thread worker;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Job>> queue;
    bool stop = false;
    bool ready = false;
    bool finished = false;  // the worker has released everything and is about to return
    std::condition_variable finished_cv;
    std::wstring error;
    std::wstring language;
    double scale = 1.0;
    OcrRecognizerFactory factory;
    std::unique_ptr<OcrRecognizer> recognizer;  // worker thread only

    static void Run(std::shared_ptr<Impl> self);
    void CreateRecognizer();
    void Serve(Job& job);
};

void OcrEngine::Impl::CreateRecognizer() {
    std::wstring lang;
    std::wstring err;
    bool ok = false;
    try {
        recognizer = factory ? factory() : nullptr;
        ok = recognizer && recognizer->Create(&lang, &err);
    } catch (...) {
        LogUnexpected(L"OCR 引擎初始化异常", std::current_exception());
        ok = false;
    }
    if (!ok) {
        recognizer.reset();
        if (err.empty()) err = kOcrNoLanguagePackText;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ready = ok;
        if (ok) {
            language = lang;
        } else {
            error = err;
        }
    }
    cv.notify_all();
}

void OcrEngine::Impl::Serve(Job& job) {
    std::vector<OcrLine> lines;
    try {
        // Only this thread reads the job's picture once the job is queued: it lets go of it as
        // soon as the enlarged copy exists, and of that as soon as the recogniser has it.
        std::shared_ptr<const Bitmap> original = std::move(job.picture);
        if (recognizer && original && original->IsValid()) {
            Bitmap enlarged = Bitmap::Upscale(*original, OcrRequestedFactor(job.scale, scale));
            if (!enlarged.IsValid()) enlarged = *original;
            const double effective = static_cast<double>(enlarged.width) / original->width;
            original.reset();
            auto abandoned = [&job] {
                std::lock_guard<std::mutex> lock(job.mutex);
                return job.cancelled;
            };
            lines = OcrLinesFromRaw(recognizer->Recognize(std::move(enlarged), abandoned), effective);
        }
    } catch (...) {
        LogUnexpected(L"OCR 识别异常", std::current_exception());
        lines.clear();  // a failing recognition answers with no lines
    }
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.lines = std::move(lines);
    }
    job.done.Set();
}

void OcrEngine::Impl::Run(std::shared_ptr<Impl> self) {
    // The OCR service's objects want the multithreaded apartment; without it we still try.
    HRESULT init = RoInitialize(RO_INIT_MULTITHREADED);
    self->CreateRecognizer();
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->cv.wait(lock, [&] { return self->stop || !self->queue.empty(); });
            if (self->queue.empty()) break;  // stop asked and every queued job served
            job = std::move(self->queue.front());
            self->queue.pop_front();
        }
        bool cancelled;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            cancelled = job->cancelled;
        }
        if (!cancelled) self->Serve(*job);
    }
    self->recognizer.reset();  // released on the thread that made it
    if (SUCCEEDED(init)) RoUninitialize();
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->finished = true;
    }
    self->finished_cv.notify_all();
}

OcrEngine::OcrEngine() : factory_(MakeWindowsOcrRecognizer) {}

OcrEngine::OcrEngine(OcrRecognizerFactory factory, OcrEngineLimits limits)
    : factory_(std::move(factory)), limits_(limits) {}

OcrEngine::~OcrEngine() { Stop(); }

bool OcrEngine::Start(std::wstring* error) {
    if (impl) return ready;
    auto state = std::make_shared<Impl>();
    state->scale = scale;
    state->factory = factory_;
    state->worker = std::thread(&Impl::Run, state);
    impl = state;

    std::unique_lock<std::mutex> lock(state->mutex);
    bool woken = state->cv.wait_for(lock, std::chrono::milliseconds(limits_.start_ms),
                                    [&] { return state->ready || !state->error.empty(); });
    if (woken && state->ready) {
        language = state->language;
        ready = true;
        if (error) error->clear();
        return true;
    }
    if (error) *error = woken ? state->error : std::wstring(kStartTimeoutText);
    return false;
}

std::vector<OcrLine> OcrEngine::Recognize(const Bitmap& picture, double scale_arg, int stop_grace_ms) {
    std::shared_ptr<Impl> state = impl;
    if (!state || !ready || !picture.IsValid()) return {};
    auto job = std::make_shared<Impl::Job>();
    job->picture = std::make_shared<const Bitmap>(picture);
    job->scale = scale_arg;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->queue.push_back(job);
    }
    state->cv.notify_all();

    // A worker being stopped does not wait for the answer any more, or only a little longer.
    const auto asked = std::chrono::steady_clock::now();
    bool done = WaitUnlessStopped(job->done, CurrentThreadStop(), limits_.recognize_ms);
    if (!done && stop_grace_ms > 0 && CurrentThreadStopRequested()) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
        const int left = static_cast<int>(std::min<long long>(stop_grace_ms, limits_.recognize_ms - spent));
        if (left > 0) done = WaitUnlessStopped(job->done, nullptr, left);
    }
    std::lock_guard<std::mutex> lock(job->mutex);
    if (done || job->done.IsSet()) return job->lines;  // also an answer that came just now
    job->cancelled = true;
    return {};
}

void OcrEngine::Stop() {
    std::shared_ptr<Impl> state = std::move(impl);
    impl.reset();
    ready = false;
    if (!state) return;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stop = true;
    }
    state->cv.notify_all();
    if (!state->worker.joinable()) return;
    if (state->worker.get_id() == std::this_thread::get_id()) {
        // Stop from the worker itself cannot join; the worker ends when this call returns.
        state->worker.detach();
        return;
    }
    bool finished;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        finished = state->finished_cv.wait_for(lock, std::chrono::milliseconds(limits_.stop_ms),
                                               [&] { return state->finished; });
    }
    if (finished) {
        state->worker.join();
    } else {
        // A recognition (or the recogniser's start) hangs: leave the worker to end on its own.
        // It holds its own reference to the state, so nothing it touches goes away.
        state->worker.detach();
    }
}

}  // namespace lmj
