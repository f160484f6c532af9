// The notification main loop of the engine thread and the handling of one notification: take
// a baseline of the messages already on screen, then once per poll interval make sure the
// workbench is usable, deliver one due agent reply, ask the detectors for a notification and
// open its conversation; without one, scan the open conversation (hybrid mode) or the
// pending list after a quiet while.
#include <exception>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/engine_rules.h"
#include "workbench/input_helpers.h"
#include "workbench/notify_text.h"
#include "workbench/preview_text.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {

void Engine::NotifyLoop(bool hybrid) {
    detectors_.LoadSettings(config_);
    double poll = config_.GetDouble("notify.poll_interval", 1.2);
    if (!(poll >= 0.3)) poll = 0.3;
    const double fallback = config_.GetDouble("notify.fallback_seconds", 90);
    Log(L"info", L"通知驱动已启动（检测=" + detectors_.Settings().detect + (hybrid ? L"，兜底=开" : L"，兜底=关") +
                     L"）：不再点 4 个店铺标签，只在右下角出现新消息时点一次");
    TakeNotifyBaseline();
    double last_notification = Now();
    last_pending_scan_ = Now();
    const int wait_ms = static_cast<int>(std::min(poll * 10, 1e7)) * 100;

    while (!StopRequested()) {
        try {
            if (!EnsureWorkbench()) {
                SetStatus(L"等待工作台窗口");
                SleepUnlessStopped(wait_ms);
                continue;
            }
            DropAssistantTopmost();
            const bool locked = IsInputDesktopLocked();
            if (locked != desktop_was_locked_) {
                desktop_was_locked_ = locked;
                if (locked) {
                    Log(L"warn", L"屏幕已锁定或切到安全桌面，暂停消息检测（解锁后自动恢复）");
                } else {
                    Log(L"info", L"屏幕已解锁，恢复消息检测");
                }
            }
            if (locked) {
                SetStatus(L"屏幕已锁定 · 暂停检测（解锁后自动恢复）");
                last_notification = Now();
                SleepUnlessStopped(wait_ms);
                continue;
            }
            if (relogin_.IsDialogVisible()) {
                const bool skip = config_.GetBool("relogin.skip_reply_when_dialog", true);
                SetStatus(L"账号掉线 · 监护线程重连中");
                if (skip) {
                    last_notification = Now();
                    SleepUnlessStopped(wait_ms);
                    continue;
                }
            }
            DeliverAgentReplies();
            if (StopRequested()) break;
            // A message the assistant left to the pending list is looked for there soon, however
            // busy the popups keep it; only the periodic look waits for them to be quiet.
            SettleDeferrals(PendingListRead(), Now());
            std::vector<double> deferred_at;
            for (const PendingDeferral& d : pending_deferrals_) deferred_at.push_back(d.left_at);
            if (PendingScanDueAt(PendingClockAt(Now(), last_notification), deferred_at).deferred) {
                ScanPendingQueue(true);
                if (StopRequested()) break;
            }
            const NotifyHit hit = detectors_.Detect(workbench_.load(), ocr_available_.load() ? &ocr_ : nullptr);
            if (hit.found) {
                {
                    std::lock_guard<std::mutex> lock(conversation_mutex_);
                    detectors_.MarkHandled(hit);
                    last_notification_ = hit.source + L"｜" + hit.label;
                }
                HandleNotification(hit);
                last_notification = Now();
            } else if (MerchantWordsGone()) {
                // The merchant sent or cleared the words that held triggers back: their messages
                // wait in the pending list, which is looked at now.
                last_pending_scan_ = Now();
                ScanPendingQueue();
            } else if (hybrid && Now() - last_notification > fallback) {
                Log(L"info", L"兜底扫描当前会话（不切店铺标签）");
                ReadChatRegion(L"兜底扫描", L"current", L"", false, false);
                last_notification = Now();
            } else {
                const double now = Now();
                if (PendingScanDueAt(PendingClockAt(now, last_notification), {}).periodic) {
                    last_pending_scan_ = now;
                    ScanPendingQueue();
                }
            }
            int replied = 0;
            {
                std::lock_guard<std::mutex> lock(state_mutex_);
                replied = counters_[kCounterReplied];
            }
            SetStatus(FormatW(L"通知待机 · 已回 %d 条", replied));
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(state_mutex_);
                ++counters_[kCounterErrors];
            }
            Log(L"error", L"通知模式异常");
        }
        SleepUnlessStopped(wait_ms);
    }
}

void Engine::TakeNotifyBaseline() {
    try {
        if (!EnsureWorkbench()) return;
        ShowWorkbenchInFront(250);
        if (StopRequested()) return;
        HWND workbench = workbench_.load();
        bool ok = false;
        const ScreenRect rect = RegionFromConfig("chat_region", &ok);
        if (!ok || !EnsureOcr()) return;
        // The signs' own baseline first (a popup open now is what the chat below already
        // shows): a popup that appears while the chat is read and recognised is new and gets
        // reported, not taken for the baseline at the first pass after. A hit found here is left
        // for that pass.
        detectors_.LoadSettings(config_);
        detectors_.TakeBaseline(workbench, &ocr_);
        const ChatCapture screen = CaptureChat(rect, nullptr);
        if (!screen.picture.IsValid()) return;
        const std::vector<ChatBlock> all = OcrChatBlocks(screen.picture, 0);
        const std::vector<ChatBlock> buyer = FilterBuyer(all);
        const BuyerRef whose = BuyerOf(screen.identity, buyer, all);
        int count = 0;
        for (const TextLines& group : LinesByText(buyer, all)) {
            RememberSeenMessage(group.text, whose, group.shown);
            count += group.shown.count;
        }
        Log(L"info", FormatW(L"通知模式基线：忽略当前屏 %d 条历史消息（未切店铺）", count));
        DeferListedRows();
    } catch (...) {
        Log(L"warn", L"通知模式基线失败（不影响运行）");
    }
}

void Engine::ForgetMessage(const std::wstring& text) {
    const std::wstring key = CanonicalHintKey(text);
    if (key.empty()) return;
    ForgetListedMessage(key);
    handled_messages_.Forget(key);
    handled_messages_.Forget(L"unswitched|" + key);
}

void Engine::ForgetListedMessage(const std::wstring& key) {
    ForgetPendingSlots(key);
    pending_retry_.erase(key);
    pending_waits_logged_.erase(key);
    hint_delivered_.Forget(key);
    hint_retry_.Forget(key);
}

void Engine::ForgetPendingSlots(const std::wstring& key) {
    // Every row slot of these words: the words, "#", their place.
    const std::wstring prefix = key + L"#";
    for (std::map<std::wstring, double>* slots : {&pending_handled_, &pending_dedupe_}) {
        for (auto it = slots->lower_bound(prefix);
             it != slots->end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
            it = slots->erase(it);
        }
    }
}

bool Engine::ReloginDialogInTheWay(const std::wstring& label) {
    // Also shortly after it went away: the workbench may not have repainted under it yet.
    if (!relogin_.DialogSeenWithin(kReloginRepaintSeconds)) return false;
    Log(L"warn", label + L" 登录失效弹窗挡在工作台前面（或刚关闭），本轮不点击也不读取，等待自动重连");
    return true;
}

bool Engine::WaitReloginDialogGone(const std::wstring& label, const std::wstring& then) {
    if (!relogin_.DialogSeenWithin(kReloginRepaintSeconds)) return true;
    Log(L"info", label + L" 登录失效弹窗挡住聊天区，等自动重连关掉弹窗后再" + then);
    for (int waited = 0; waited < kReloginWaitMs; waited += 100) {
        if (!SleepUnlessStopped(100)) return false;
        if (!relogin_.DialogSeenWithin(kReloginRepaintSeconds)) return true;
    }
    Log(L"warn", label + L" 登录失效弹窗一直没有关闭，本条消息不" + then + L"，请人工处理");
    RaiseUserAlert(L"工作台登录失效弹窗一直没有关闭，请手动点「立即重连」");
    return false;
}

void Engine::HandleNotification(const NotifyHit& hit) {
    if (guard_.IsPaused()) {
        Log(L"warn", L"护栏暂停中，跳过通知：" + hit.label.substr(0, 40));
        return;
    }
    // A countdown that starts again much higher is the workbench asking for a reply to a
    // message we took as handled: it may be answered again.
    const std::wstring preview_source = !hit.preview.empty() ? hit.preview : CleanPreviewText(hit.text);
    const std::wstring key = CanonicalHintKey(preview_source);
    const int countdown = ParseTimeoutCountdown(hit.text);
    if (countdown > 0 && !key.empty()) {
        if (key == last_countdown_key_ && last_countdown_ >= 0 && countdown > last_countdown_ + 30) {
            Log(L"info", FormatW(L"检测到新一轮待回复消息（倒计时 %d → %d 秒），清除该消息的去重记忆", last_countdown_,
                                 countdown));
            ForgetMessage(key);
        }
        last_countdown_key_ = key;
        last_countdown_ = countdown;
    }
    if (!hit.click) {
        Log(L"info", L"通知(" + hit.source + L") 仅提示不点击（" + hit.label.substr(0, 30) + L"），改走待回复队列路径");
        ScanPendingQueue();
        return;
    }
    // The logged-out dialog may have come up since the pass began: a click now could land on
    // it instead of the notification, and the chat would not change.
    if (ReloginDialogInTheWay(L"通知(" + hit.source + L")")) return;
    trigger_before_ = LookAtOpenConversation();
    const std::wstring label = L"通知(" + hit.source + L")";
    const TriggerClick click = ClickTrigger(label, hit.label, hit.look, hit.click_x, hit.click_y, true, 200);
    if (click != TriggerClick::kClicked) {
        trigger_before_ = ChatCapture();
        if (click == TriggerClick::kMerchantBusy) {
            // Said where it was decided; the message is left to the pending list, which opens it
            // once the merchant has paused. (Held by the merchant's words, the list is read once
            // they have been sent or cleared.)
            DeferToPendingList(CleanPreviewText(!hit.preview.empty() ? hit.preview : hit.text), false);
        } else if (click == TriggerClick::kChanged) {
            // Another buyer's message took its place: the click would open that buyer while the
            // preview read is the first one's. The next pass reads what it shows now.
            detectors_.Retract(hit);
            Log(L"info", L"通知(" + hit.source + L") 点击前弹窗已换成别的消息，本次不点，下一轮重新读取：" +
                             hit.label.substr(0, 40));
        } else if (click == TriggerClick::kFailed && !StopRequested()) {
            Log(L"warn",
                L"通知(" + hit.source + L") 点击新消息失败（鼠标无法定位），本条不读取：" + hit.label.substr(0, 40));
        }
        return;
    }
    Log(L"info", FormatW(L"点击新消息（%s）@(%d,%d)：%s", hit.source.c_str(), hit.click_x, hit.click_y,
                         hit.label.substr(0, 50).c_str()));
    if (config_.GetBool("notify.second_click_enabled", false)) {
        SleepMs(350);
        const int dy = config_.GetInt("notify.second_click_dy", 0);
        const int dx = config_.GetInt("notify.second_click_dx", 0);
        ClickTrigger(label, hit.label, TriggerLook(), hit.click_x + dx, hit.click_y + dy, false, 0);
    }
    const int wait = ClampSettleMs(config_.GetDouble("reply_delay_sec", 3.0), config_.GetInt("notify.settle_ms", 1200));
    if (wait > 0) {
        Log(L"info", FormatW(L"收到新消息，等待 %.1f 秒再读取最新内容并回复", wait / 1000.0));
        SleepUnlessStopped((wait / 100) * 100);
    }
    if (StopRequested()) return;
    std::wstring preview = !hit.preview.empty() ? hit.preview : hit.text;
    const bool garble_check = config_.GetBool("ocr_garble_filter", true);
    if (PreviewFromText(preview, garble_check).empty()) {
        const std::wstring cleaned = PreviewFromText(hit.text, garble_check);
        if (!cleaned.empty()) {
            Log(L"info", FormatW(L"弹窗预览剥出的是界面文字/乱码，改用全文剥出的买家原话：%s", cleaned.c_str()));
            preview = hit.text;
        }
    }
    const bool found = ReadChatRegion(L"通知(" + hit.source + L")", L"workbench:" + hit.source, preview, true, false);
    trigger_before_ = ChatCapture();
    // Its own round handled the message: a wait for its row (it was listed at the start, or
    // left to the list before) is over.
    if (found && read_matched_preview_) SettleDeferralsHandled(CleanPreviewText(preview));
    if (found && !read_matched_preview_ && !PreviewFromText(preview, garble_check).empty()) {
        Log(L"info", L"通知(" + hit.source +
                         L") 打开的会话里没有弹窗预览的那条消息（已按该会话自己的消息处理），原消息留给待回复队列：" +
                         CleanPreviewText(preview).substr(0, 30));
        DeferToPendingList(CleanPreviewText(preview), false);
    }
    const std::wstring label_key = CanonicalHintKey(hit.label);
    if (found) {
        empty_clicks_ = 0;
        empty_click_key_.clear();
        return;
    }
    if (label_key != empty_click_key_) {
        empty_click_key_ = label_key;
        empty_clicks_ = 0;
    }
    ++empty_clicks_;
    if (ReachedMaxAttempts(empty_clicks_, config_.GetInt("notify.empty_click_threshold", 3))) {
        Log(L"warn", FormatW(L"提醒弹窗连续 %d 次点了都没识别到买家消息，改走「点具体消息行」策略", empty_clicks_));
        empty_clicks_ = 0;
        empty_click_key_.clear();
        ScanPendingQueue();
    }
}

}  // namespace lmj
