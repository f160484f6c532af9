// Repeat suppression around sends, and the holding reply that goes out instead of a reply the
// buyer already got (or when only interface text was read).
#include <algorithm>
#include <cmath>

#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {
namespace {

constexpr size_t kHoldingTimesCap = 600;

}  // namespace

bool Engine::CheckRepeat(const std::wstring& buyer, const std::wstring& reply, std::wstring* reason) {
    const double repeat = std::min(config_.GetDouble("reply.repeat_suppress_seconds", 1800), 21600.0);
    const double quiet = std::min(config_.GetDouble("reply.handover_quiet_seconds", 3600), 21600.0);
    std::lock_guard<std::mutex> lock(conversation_mutex_);
    return repeat_memory_.Check(buyer, reply, Now(), repeat, quiet, reason);
}

void Engine::RecordReply(const std::wstring& buyer, const std::wstring& reply) {
    std::lock_guard<std::mutex> lock(conversation_mutex_);
    repeat_memory_.Remember(buyer, reply, Now());
}

bool Engine::SendFallbackReply(const std::wstring& label, const std::wstring& reason, const ChatCapture& screen) {
    if (!config_.GetBool("reply.fallback_enabled", true)) return false;
    int limit = std::min(config_.GetInt("max_reply_chars", 300), 60);
    if (limit < 5) limit = 4;
    const std::wstring text =
        TextToType(SanitizeReply(config_.GetString("reply.fallback_text", kBuiltInHoldingReply), limit));
    const std::wstring prefix = config_.GetString("yorin.visitor_prefix", L"lmj");
    double interval = config_.GetDouble("reply.fallback_min_interval_seconds", 300);
    if (!(interval >= 0)) interval = 0;
    interval = std::min(interval, 21600.0);

    // The buyer is the one whose conversation was read (its identity regions were taken with
    // the chat picture), before any interval or repeat is checked.
    std::wstring buyer;
    const IdentitySnapshot& identity = screen.identity;
    const int max_dist = config_.GetInt("identity.visual_hash_max_dist", 8);
    {
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        if (identity.buyer_hash.empty() || SameVisualHash(identity_, identity, max_dist)) {
            buyer = visitor_id_;  // the buyer the engine already knows, under its own id
        } else {
            buyer = MakeVisitorId(prefix, MakeSessionKey(identity));
        }
    }
    const double now = Now();
    {
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        if (buyer.empty()) {
            if (holding_visitor_id_.empty()) {
                holding_visitor_id_ = L"unknown:" + MakeVisitorId(prefix, NowTimestamp() + L"_" +
                                                                              std::to_wstring(RandomInt(1000, 999999)));
            }
            buyer = holding_visitor_id_;
        }
        auto it = holding_times_.find(buyer);
        if (it != holding_times_.end() && interval > now - it->second) return false;
    }
    if (CheckRepeat(buyer, text, nullptr)) return false;
    std::wstring why;
    if (!guard_.Allow(text, L"fallback:" + buyer, &why, true, true)) {
        double last = last_holding_refusal_warning_.load();
        if (now - last > 60 && last_holding_refusal_warning_.compare_exchange_strong(last, now)) {
            Log(L"warn", label + L" 兜底回复被护栏拦下：" + why);
        }
        return false;
    }
    // The same check as any reply: the pause, then the screen must still show what was read.
    // Another buyer on screen gets nothing, and this buyer's interval is left unused.
    SleepUnlessStopped(static_cast<int>(std::trunc(RandomUniform(0.8, 2.0) * 1000)));
    WaitReloginDialogGone(label, L"发送");  // as any reply: a dialog that stays fails the check
    if (StopRequested()) return false;
    std::wstring error;
    if (CheckScreenBeforeSend(screen.picture, screen.rect, identity, &error) != ScreenCheck::kSame) {
        Log(L"warn", label + L" 兜底回复未发送：发送前画面已变化（" + (error.empty() ? L"不是刚才那位买家" : error) +
                         L"），以防发错人");
        return false;
    }
    Log(L"info", label + L" " + reason + L"，改发兜底文案：" + text);
    const SendOutcome sent = SendReply(TargetOf(screen, label), text, true);
    if (!Delivered(sent)) {
        Log(L"warn", label + (sent == SendOutcome::kUnconfirmed ? L" 兜底回复未确认发出（" : L" 兜底回复未发送（") +
                         DraftReason(DraftCauseOf(sent), L"") + L"），本条保持原状态");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(conversation_mutex_);
        holding_times_[buyer] = now;
        TrimToNewest(holding_times_, kHoldingTimesCap);
    }
    RecordReply(buyer, text);
    guard_.RecordSent(L"fallback:" + buyer);
    AddCounter(kCounterReplied);
    Log(L"info", label + L" 兜底回复已发送：" + text);
    return true;
}

}  // namespace lmj
