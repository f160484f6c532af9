/*
 * Answers whether an automatic reply may go out now, from the settings, the record of past sends
 * and a possible pause. A caller asks Allow, sends, and then calls RecordSent; Allow counts
 * nothing itself, so without that second call no limit or cooldown would take hold. There is no
 * timer: old sends, the day's count and an expired pause are brought up to date when a call looks
 * at them. The mutex must stay recursive, because Allow calls RollDay and MatchBlockKeyword while
 * holding it.
 */
#include "engine/guard.h"

#include <algorithm>

#include "core/text_util.h"

namespace lmj {
namespace {

// A pause without an end.
constexpr double kNoEnd = 1e18;
// The map of last sends is pruned only once it holds more conversations than this.
constexpr size_t kPruneAbove = 512;

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Order matters: a text with both "退款" and "投诉" is reported under "退款", which comes first.
const std::vector<std::wstring>& BuiltInBlockKeywords() {
    static const std::vector<std::wstring> words = {
        L"退款",   L"退货",     L"换货",   L"返修", L"投诉",   L"差评", L"举报", L"假货", L"假一赔",
        L"工商",   L"12315",    L"发票",   L"赔偿", L"法律",   L"律师", L"起诉", L"法院", L"报警",
        L"改价",   L"便宜",     L"优惠",   L"减价", L"降价",   L"打折", L"少点", L"抹零", L"红包",
        L"返现",   L"送点",     L"赠品",   L"微信", L"加v",    L"加V",  L"VX",   L"vx",   L"电话",
        L"手机号", L"联系方式", L"二维码", L"转账", L"支付宝", L"自杀", L"死人", L"威胁", L"曝光"};
    return words;
}

// The phrase may stand anywhere in the reason, so text can be added around it, but not inside it.
bool IsManualPause(bool paused, const std::wstring& reason) { return paused && ContainsText(reason, L"手动暂停"); }

Guard::Guard(GuardClock clock) : clock_(std::move(clock)) {}

double Guard::Now() const { return clock_.now ? clock_.now() : NowSeconds(); }
std::wstring Guard::HourMinute() const { return clock_.hour_minute ? clock_.hour_minute() : NowHourMinute(); }
std::wstring Guard::Today() const { return clock_.today ? clock_.today() : TodayDate(); }

void Guard::Configure(const std::vector<std::wstring>& keywords, int max_per_minute, int max_per_hour, int max_per_day,
                      double cooldown_seconds, bool work_hours_only, const std::wstring& work_start,
                      const std::wstring& work_end) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A default-constructed GuardSettings supplies the fallbacks, so the defaults are kept in the
    // struct alone. A max_per_minute of 0 or -5 becomes 6.
    const GuardSettings def;
    settings_.block_keywords = keywords.empty() ? BuiltInBlockKeywords() : keywords;
    settings_.max_per_minute = max_per_minute > 0 ? max_per_minute : def.max_per_minute;
    settings_.max_per_hour = max_per_hour > 0 ? max_per_hour : def.max_per_hour;
    settings_.max_per_day = max_per_day > 0 ? max_per_day : def.max_per_day;
    // NaN counts as unset too.
    settings_.cooldown_seconds = cooldown_seconds > 0 ? cooldown_seconds : def.cooldown_seconds;
    settings_.work_hours_only = work_hours_only;
    settings_.work_start = work_start.empty() ? def.work_start : work_start;
    settings_.work_end = work_end.empty() ? def.work_end : work_end;
}

// Returns a copy made under the lock, which the caller can read while another thread configures
// the guard.
GuardSettings Guard::Settings() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return settings_;
}

// The caller holds mutex_. An empty pause_reason_ is what "not paused" means throughout the class,
// so clearing it ends the pause.
void Guard::EndExpiredPause(double now) {
    if (!pause_reason_.empty() && now >= pause_until_) {
        pause_reason_.clear();
        pause_until_ = 0;
    }
}

// The checks run in a fixed order and the first that fails supplies the reason, so a paused guard
// reports the pause even if a limit is reached too.
bool Guard::Allow(const std::wstring& reply, const std::wstring& key, std::wstring* reason, bool check_keywords,
                  bool cooldown_exempt) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto refuse = [reason](const std::wstring& why) {
        if (reason) *reason = why;
        return false;
    };
    // Must come before the daily limit is tested, or yesterday's count would still block today's
    // first reply.
    RollDay();
    const double now = Now();
    EndExpiredPause(now);
    if (!pause_reason_.empty()) return refuse(L"已暂停：" + pause_reason_);

    if (settings_.work_hours_only) {
        // A plain text comparison, as the settings are written ("08:00" to "23:00"); a start
        // after the end allows no time at all.
        const std::wstring hm = HourMinute();
        // Both ends are included: with an end of "23:00" that whole minute is allowed and "23:01"
        // is not. The times need two-digit hours, since "8:00" sorts after "23:00" as text.
        if (!(settings_.work_start <= hm && hm <= settings_.work_end)) return refuse(L"不在允许的工作时段");
    }

    while (!minute_window_.empty() && minute_window_.front() < now - 60) minute_window_.pop_front();
    while (!hour_window_.empty() && hour_window_.front() < now - 3600) hour_window_.pop_front();
    // The window now holds the sends of the last 60 seconds. With a limit of 6, six sends refuse
    // the seventh until the oldest has dropped out.
    if (static_cast<int64_t>(minute_window_.size()) >= settings_.max_per_minute)
        return refuse(FormatW(L"已达每分钟上限（%d 条）", settings_.max_per_minute));
    if (static_cast<int64_t>(hour_window_.size()) >= settings_.max_per_hour)
        return refuse(FormatW(L"已达每小时上限（%d 条）", settings_.max_per_hour));
    if (sent_today_ >= settings_.max_per_day)
        return refuse(FormatW(L"已达每日上限（%d 条），请人工接管", settings_.max_per_day));

    if (last_send_.size() > kPruneAbove) {
        // The cutoff is ten cooldowns or 600 seconds, whichever is longer, so no entry is dropped
        // that could still hold a conversation back: a cooldown of 20 gives 600, one of 90 gives
        // 900.
        const double keep_after = now - std::max(10 * settings_.cooldown_seconds, 600.0);
        for (auto it = last_send_.begin(); it != last_send_.end();) {
            if (it->second < keep_after) {
                it = last_send_.erase(it);
            } else {
                ++it;
            }
        }
    }

    if (!cooldown_exempt) {
        // With a cooldown of 20 and a send 5 seconds ago, the reply is refused with 15 seconds
        // left. A conversation without an entry passes.
        auto it = last_send_.find(key);
        if (it != last_send_.end() && now - it->second < settings_.cooldown_seconds)
            return refuse(FormatW(L"会话冷却中（%.0f 秒）", settings_.cooldown_seconds - (now - it->second)));
    }

    if (check_keywords) {
        const std::wstring word = MatchBlockKeyword(reply);
        if (!word.empty()) return refuse(L"命中熔断关键词「" + word + L"」，需人工处理");
    }
    return true;
}

// Times are appended in call order, which Allow relies on when it drops old ones from the front
// only.
void Guard::RecordSent(const std::wstring& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const double now = Now();
    minute_window_.push_back(now);
    hour_window_.push_back(now);
    ++sent_today_;
    last_send_[key] = now;
}

double Guard::CooldownRemaining(const std::wstring& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = last_send_.find(key);
    if (it == last_send_.end()) return 0;
    const double left = settings_.cooldown_seconds - (Now() - it->second);
    return left > 0 ? left : 0;
}

// The second copy finds words that were spaced out: "退 款" matches "退款" only there. A configured
// word that itself holds a space can match only in the first.
std::wstring Guard::MatchBlockKeyword(const std::wstring& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::wstring t = TrimWhitespace(text);
    if (t.empty()) return std::wstring();
    const std::wstring u = RemoveWhitespace(t);
    for (const std::wstring& word : settings_.block_keywords) {
        if (word.empty()) continue;
        if (ContainsText(t, word) || ContainsText(u, word)) return word;
    }
    return std::wstring();
}

// The reason must not be empty, because an empty one reads as "not paused". Five minutes set at
// 1000 end at 1300. The windows and the day's count are kept, so a pause does not renew the
// limits.
void Guard::Pause(const std::wstring& reason, double minutes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pause_reason_ = reason;
    pause_until_ = minutes > 0 ? Now() + minutes * 60 : kNoEnd;
    last_send_.clear();
}

bool Guard::IsPaused() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    EndExpiredPause(Now());
    return !pause_reason_.empty();
}

// Being const, this does not end an expired pause; call IsPaused first for a current answer.
std::wstring Guard::PauseReason() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pause_reason_;
}

void Guard::Resume() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pause_reason_.clear();
    pause_until_ = 0;
}

void Guard::RollDay() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::wstring today = Today();
    // today_ starts empty, so the first call stores the date. After that any change of the date
    // text resets the count.
    if (today != today_) {
        today_ = today;
        sent_today_ = 0;
    }
}

int Guard::SentToday() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sent_today_;
}

}  // namespace lmj
