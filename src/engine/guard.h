// Guard: decides whether one more automatic reply may be sent now. Rate windows per minute,
// hour and local day, a cooldown per conversation, optional working hours, a pause, and the
// block keywords that hand a case to a person. Every operation takes the guard's recursive
// mutex, so the engine thread, the UI thread and the self-tests may share one guard.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lmj {

struct GuardSettings {
    std::vector<std::wstring> block_keywords;
    int max_per_minute = 6;
    int max_per_hour = 40;
    int max_per_day = 200;
    double cooldown_seconds = 20.0;
    bool work_hours_only = false;
    std::wstring work_start = L"08:00";
    std::wstring work_end = L"23:00";
};

// Where the guard reads the time. Empty members keep the wall clock: NowSeconds, the local
// "hh:mm" and the local "YYYY-MM-DD". Tests inject all three.
struct GuardClock {
    std::function<double()> now;
    std::function<std::wstring()> hour_minute;
    std::function<std::wstring()> today;
};

class Guard {
public:
    explicit Guard(GuardClock clock = GuardClock());
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // An empty keyword list installs the built-in words; limits of 0 or less, a cooldown of 0
    // or less and empty times fall back to their defaults. Counts, windows and pause stay.
    void Configure(const std::vector<std::wstring>& keywords, int max_per_minute, int max_per_hour, int max_per_day,
                   double cooldown_seconds, bool work_hours_only, const std::wstring& work_start,
                   const std::wstring& work_end);
    GuardSettings Settings() const;

    // True when the reply may go out now; otherwise the reason (when given) says why.
    bool Allow(const std::wstring& reply, const std::wstring& key, std::wstring* reason, bool check_keywords,
               bool cooldown_exempt);
    void RecordSent(const std::wstring& key);
    double CooldownRemaining(const std::wstring& key);
    // The first block keyword (list order) in the trimmed text or its white-space-free copy.
    std::wstring MatchBlockKeyword(const std::wstring& text);

    // minutes > 0: a pause that ends by itself; otherwise until Resume. Clears all cooldowns.
    void Pause(const std::wstring& reason, double minutes);
    bool IsPaused();
    std::wstring PauseReason() const;
    void Resume();
    void RollDay();
    int SentToday();

private:
    double Now() const;
    std::wstring HourMinute() const;
    std::wstring Today() const;
    void EndExpiredPause(double now);

    mutable std::recursive_mutex mutex_;
    GuardClock clock_;
    GuardSettings settings_;
    int sent_today_ = 0;
    std::wstring today_;
    std::deque<double> minute_window_;
    std::deque<double> hour_window_;
    std::map<std::wstring, double> last_send_;
    std::wstring pause_reason_;
    double pause_until_ = 0;
};

// The 45 block keywords used when none are configured, in order.
const std::vector<std::wstring>& BuiltInBlockKeywords();

// A pause the user set by hand ("手动暂停"), which the next start of the engine lifts.
bool IsManualPause(bool paused, const std::wstring& reason);

}  // namespace lmj
