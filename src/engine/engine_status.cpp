// What the engine reports to the user interface: the in-memory log, the one pending user
// alert, the status text and counters, and the snapshot the main window polls.
#include "core/log.h"
#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {
namespace {

constexpr size_t kLogRingCap = 400;
// The same alert text is not raised again within this many seconds.
constexpr double kAlertRepeatSeconds = 30;
// TakeWarningSlot grants one warning, then none until more than this many seconds have passed.
constexpr double kWarningSlotSeconds = 300;

}  // namespace

void Engine::Log(const std::wstring& level, const std::wstring& text) {
    LogEntry entry;
    entry.time = Now();
    entry.level = level;
    entry.text = text;
    {
        // Numbered and appended under one lock, so the ring is always in sequence order.
        std::lock_guard<std::mutex> lock(log_mutex_);
        entry.seq = ++log_seq_;
        log_ring_.push_back(entry);
        while (log_ring_.size() > kLogRingCap) log_ring_.pop_front();
    }
    // Called after log_mutex_ is released, so GetSnapshot does not wait for it. With several
    // threads logging, these calls may therefore run in another order than the sequence numbers.
    LogWrite(level, text);
}

// There is room for one alert, so a new text replaces one not yet taken. A repeat is dropped even
// if the first was already taken, and it does not move the time: raised at 100, the same text is
// dropped at 120 and raised again at 130.
void Engine::RaiseUserAlert(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    const double now = Now();
    if (text != last_alert_text_ || now - last_alert_time_ >= kAlertRepeatSeconds) {
        last_alert_text_ = text;
        last_alert_time_ = now;
        alert_text_ = text;
        alert_pending_ = true;
    }
}

// Taking an alert consumes it, also when out is null, so one caller gets each alert.
bool Engine::TakeUserAlert(std::wstring* out) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!alert_pending_) return false;
    if (out != nullptr) *out = alert_text_;
    alert_pending_ = false;
    alert_text_.clear();
    return true;
}

void Engine::SetStatus(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    status_text_ = text;
}

// The index is not checked; pass one of the kCounter constants.
void Engine::AddCounter(int index) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++counters_[index];
}

// Works without a lock. If two threads both find the slot free, one exchange succeeds; the other
// thread gets the new time loaded into last, fails the loop test and returns false. A spurious
// failure leaves last as it was and is simply tried again. With the last warning at 1000, a call
// at 1300 is refused and one at 1301 granted.
bool Engine::TakeWarningSlot() {
    const double now = Now();
    double last = last_warning_.load();
    while (now - last > kWarningSlotSeconds) {
        if (last_warning_.compare_exchange_weak(last, now)) return true;
    }
    return false;
}

std::wstring Engine::VisitorId() {
    std::lock_guard<std::mutex> lock(conversation_mutex_);
    return visitor_id_;
}

std::wstring Engine::DisplayName() {
    std::lock_guard<std::mutex> lock(conversation_mutex_);
    return display_name_;
}

// Each lock is held for its own part only, so the parts may come from slightly different moments.
EngineSnapshot Engine::GetSnapshot() {
    EngineSnapshot snap;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        snap.running = IsRunning();
        snap.status = status_text_;
        snap.mode = mode_text_;
        for (int i = 0; i < kCounterCount; ++i) snap.counters[i] = counters_[i];
        for (const Draft& d : drafts_) {
            if (d.status == L"pending") snap.pending_drafts.push_back(d);
        }
    }
    {
        std::lock_guard<std::mutex> lock(log_mutex_);
        snap.log_entries.assign(log_ring_.begin(), log_ring_.end());
    }
    snap.sent_today = guard_.SentToday();
    // Asked before PauseReason because IsPaused clears a pause that has run out, while PauseReason
    // returns whatever text is still stored.
    snap.guard_paused = guard_.IsPaused();
    snap.pause_reason = guard_.PauseReason();
    // The language is read only once the flag says the OCR is ready.
    snap.ocr_label = ocr_available_.load() ? ocr_.language : std::wstring(L"未就绪");
    {
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        snap.last_notification = last_notification_;
        int hits = 0;
        for (const auto& source : detectors_.HitCounts()) hits += source.second;
        snap.notification_hits = hits;
    }
    snap.workbench_found = FindWorkbench();
    snap.workbench_description = CachedReadinessText(workbench_.load());
    snap.reply_llm_ready = config_.GetBool("llm_enabled", true) && !reply_llm_.api_key().empty();
    snap.cloud_enabled = config_.GetBool("yorin.enabled", true);
    snap.cloud_ready = cloud_.IsConfigured();
    snap.cloud_note = cloud_.MissingFieldText();
    snap.relogin_status = relogin_.StatusText();
    snap.relogin_enabled = relogin_.Settings().enabled;
    return snap;
}

}  // namespace lmj
