// The "待回复" pending list: read it, click the topmost row that is not cooling down, and read
// the conversation it opens with the row's text as the hint. Also the probe of the
// notification region.
#include <algorithm>
#include <set>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/engine_rules.h"
#include "engine/pending_rows.h"
#include "workbench/notify_text.h"
#include "workbench/ocr_text.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

constexpr size_t kPendingMapCap = 600;
// Messages left to the list at once; each leaves within notify.pending_seconds anyway.
constexpr size_t kDeferralCap = 32;

}  // namespace

void TrimToNewest(std::map<std::wstring, double>& map, size_t cap) {
    while (map.size() > cap) {
        auto oldest = map.begin();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->second < oldest->second) oldest = it;
        }
        map.erase(oldest);
    }
}

bool Engine::RecentlyHandled(const BuyerRef& buyer, const std::wstring& key, const LineMark& shown) {
    return handled_messages_.Within(buyer, key, Now(), HandledMemorySeconds(),
                                    config_.GetInt("identity.visual_hash_max_dist", 8), shown);
}

double Engine::HandledMemorySeconds() const {
    const double repeat = config_.GetDouble("reply.repeat_suppress_seconds", 1800);
    return std::max(120.0, std::min(repeat, 21600.0));
}

bool Engine::ReadPendingList(ScreenRect* region, Bitmap* picture, std::vector<OcrLine>* lines, int* header) {
    if (!(config_.GetDouble("notify.pending_seconds", 90) > 0) || !ocr_available_.load()) return false;
    bool ok = false;
    *region = RegionFromConfig("notify.region", &ok);
    if (!ok) return false;
    std::wstring error;
    *picture = CaptureRegion(*region, &error);
    if (!picture->IsValid()) return false;
    *lines = ocr_.Recognize(*picture, 0);
    *header = FindPendingHeader(*lines);
    if (*header < 0) {
        if (!pending_rows_seen_.empty()) pending_list_lost_ = true;
        return false;
    }
    return true;
}

void Engine::ScanPendingQueue(bool deferred_only) {
    // The list moves when a message arrives between its read and the click: then it is read
    // again, a few times at most, before the row is left to the next scan.
    for (int read = 1; read <= kPendingReads; ++read) {
        if (ScanPendingList(read == kPendingReads, deferred_only) != PendingScan::kListMoved || StopRequested()) break;
    }
    last_pending_read_ = Now();
}

PendingClock Engine::PendingClockAt(double now, double last_notification) const {
    PendingClock c;
    c.now = now;
    c.interval = config_.GetDouble("notify.pending_seconds", 90);
    c.idle = config_.GetDouble("notify.pending_idle_seconds", 20);
    c.last_periodic = last_pending_scan_;
    c.last_read = last_pending_read_;
    c.last_notification = last_notification;
    return c;
}

void Engine::DeferToPendingList(const std::wstring& words, bool listed) {
    if (!(config_.GetDouble("notify.pending_seconds", 90) > 0)) {
        Log(L"warn", L"待回复队列未启用（notify.pending_seconds 不大于 0），这条消息不会自动打开，请人工查看：" +
                         words.substr(0, 30));
        return;
    }
    PendingDeferral d;
    d.words = words;
    d.key = DeferralKey(words);
    d.left_at = Now();
    d.listed = listed;
    if (d.key.empty()) {
        Log(L"info", L"待回复队列：这条消息的文字在列表里认不出来，随常规扫描处理：" + words.substr(0, 30));
        return;
    }
    // Left again (its trigger came back): the first time it was left still counts.
    for (const PendingDeferral& known : pending_deferrals_) {
        if (known.key == d.key) return;
    }
    pending_deferrals_.push_back(d);
    while (pending_deferrals_.size() > kDeferralCap) {
        Log(L"warn", L"待回复队列：留下的消息太多，最早的一条不再单独等待，随常规扫描处理：" +
                         pending_deferrals_.front().words.substr(0, 30));
        pending_deferrals_.erase(pending_deferrals_.begin());
    }
}

void Engine::SettleDeferrals(const PendingListRead& list, double now) {
    if (pending_deferrals_.empty()) return;
    const double interval = config_.GetDouble("notify.pending_seconds", 90);
    for (auto it = pending_deferrals_.begin(); it != pending_deferrals_.end();) {
        const DeferralFate fate = DeferralAfterRead(*it, list, now, interval);
        const std::wstring words = it->words.substr(0, 30);
        switch (fate) {
            case DeferralFate::kWaiting:
                for (const std::wstring& row : list.row_keys)
                    it->listed = it->listed || DeferralMatchesRow(it->key, row);
                ++it;
                continue;
            case DeferralFate::kOpened:
                Log(L"info", FormatW(L"待回复队列：留下的消息 %.0f 秒后从列表打开：", now - it->left_at) + words);
                break;
            case DeferralFate::kHandled:
                Log(L"info", L"待回复队列：留下的消息已经处理过，不再单独等它的行：" + words);
                break;
            case DeferralFate::kGone:
                Log(L"info", L"待回复队列：留下的消息已不在列表里（已被打开或回复），不再等待：" + words);
                break;
            case DeferralFate::kExpired:
                Log(L"warn",
                    FormatW(L"待回复队列：留下的消息 %.0f 秒内没能从列表打开，之后随常规扫描处理：", interval) + words);
                break;
        }
        it = pending_deferrals_.erase(it);
    }
}

void Engine::SettleDeferralsHandled(const std::wstring& words) {
    const std::wstring key = DeferralKey(words);
    for (auto it = pending_deferrals_.begin(); it != pending_deferrals_.end();) {
        if (!DeferralMatchesRow(it->key, key)) {
            ++it;
            continue;
        }
        Log(L"info", L"待回复队列：留下的消息已经处理过，不再单独等它的行：" + it->words.substr(0, 30));
        it = pending_deferrals_.erase(it);
    }
}

void Engine::DeferListedRows() {
    ScreenRect region;
    Bitmap picture;
    std::vector<OcrLine> lines;
    int h = -1;
    if (!ReadPendingList(&region, &picture, &lines, &h)) return;
    const OcrLine& header = lines[static_cast<size_t>(h)];
    const std::vector<PendingRow> rows = ParsePendingRows(lines, header.y + header.h * 0.5, header.x);
    if (rows.empty()) return;
    // Written before the start (or while the assistant restarted): the chat may have shown them
    // as history, and their popups were the signs' baseline. The list is their way in.
    Log(L"info", FormatW(L"通知模式基线：待回复队列里已有 %zu 条消息，稍后逐条从列表打开", rows.size()));
    for (const PendingRow& row : rows) DeferToPendingList(row.text, true);
}

Engine::PendingScan Engine::ScanPendingList(bool last_read, bool deferred_only) {
    PendingList list;
    if (!ReadListRows(&list)) return PendingScan::kDone;
    NoteListedRows(list);
    const double now = Now();
    const int chosen = ChooseListRow(&list, deferred_only, now);
    if (chosen < 0) {
        SettleDeferrals(list.read, Now());
        // No row was opened, so the conversation on screen is not one of theirs: no holding
        // reply goes there.
        if (!deferred_only && ++quiet_skips_ % 20 == 1) {
            Log(L"info", FormatW(L"待回复队列：%zu 条都在冷却中，本轮跳过", list.rows.size()));
        }
        return PendingScan::kDone;
    }
    quiet_skips_ = 0;
    PendingScan scan = PendingScan::kDone;
    if (OpenListRow(list, chosen, last_read, &scan) != TriggerClick::kClicked) return scan;
    ReadOpenedRow(&list, chosen, now);
    return PendingScan::kDone;
}

bool Engine::ReadListRows(PendingList* list) {
    // What this read tells about the messages left to the list: the workbench shows no list
    // when nothing waits in it.
    list->read.read = true;
    int h = -1;
    if (!ReadPendingList(&list->region, &list->picture, &list->lines, &h)) {
        if (list->picture.IsValid() && h < 0) SettleDeferrals(list->read, Now());
        return false;
    }
    const OcrLine& header = list->lines[static_cast<size_t>(h)];
    list->rows = ParsePendingRows(list->lines, header.y + header.h * 0.5, header.x);
    if (list->rows.empty()) {
        SettleDeferrals(list->read, Now());
        return false;
    }
    for (const PendingRow& row : list->rows) {
        list->row_keys.push_back(CanonicalHintKey(row.text));
        list->read.row_keys.push_back(DeferralKey(row.text));
    }
    return true;
}

void Engine::NoteListedRows(const PendingList& list) {
    std::set<std::wstring> current;
    std::map<std::wstring, int> counts;
    for (const std::wstring& key : list.row_keys) {
        if (key.empty()) continue;
        current.insert(key);
        ++counts[key];
    }
    std::set<std::wstring> seen_before;
    for (const auto& entry : pending_rows_seen_) seen_before.insert(entry.first);
    for (const std::wstring& key : PendingRowsToForget(seen_before, current, pending_list_lost_)) {
        ForgetListedMessage(key);
    }
    // A row with the same words came or went: the places of those words name other rows now.
    for (const std::wstring& key : PendingRowsShifted(pending_rows_seen_, counts)) ForgetPendingSlots(key);
    pending_list_lost_ = false;
    pending_rows_seen_ = counts;
}

int Engine::ChooseListRow(PendingList* list, bool deferred_only, double now) {
    // A row shows no buyer: a row is known by its words and its place among the rows with the
    // same words, so another buyer's row with the same words is a row of its own and is opened.
    PendingWindows windows;
    windows.handled = HandledMemorySeconds();
    windows.dedupe = std::min(config_.GetDouble("notify.pending_dedupe_seconds", 90), 120.0);
    windows.retry = std::min(config_.GetDouble("notify.hint_retry_seconds", 30), 60.0);
    const PendingChoice choice =
        ChoosePendingRow(list->row_keys, pending_handled_, pending_dedupe_, pending_retry_, now, windows);
    for (size_t i = 0; i < list->rows.size(); ++i) {
        // Said once per message, with the reason: a row left waiting is never left unexplained.
        if (choice.waits[i] == RowWait::kHandled && pending_waits_logged_.insert(list->row_keys[i]).second) {
            Log(L"info", L"待回复队列：这条已处理过（已回复/已转草稿/人工接待），列表里还在也不再点开：" +
                             list->rows[i].text.substr(0, 30));
        }
    }
    list->read.waits = choice.waits;
    // A message the assistant left here comes first.
    return ChooseRowToOpen(choice, list->read.row_keys, pending_deferrals_, deferred_only);
}

TriggerClick Engine::OpenListRow(const PendingList& list, int chosen, bool last_read, PendingScan* scan) {
    const PendingRow& row = list.rows[static_cast<size_t>(chosen)];
    std::wstring detail;
    if (!InputReachesWorkbench(workbench_.load(), &detail)) {
        Log(L"warn", L"待回复队列：权限不足，点不动工作台：" + detail);
        return TriggerClick::kFailed;
    }
    if (ReloginDialogInTheWay(L"待回复队列")) return TriggerClick::kFailed;
    delivered_to_cloud_ = false;
    message_handled_ = false;
    trigger_before_ = LookAtOpenConversation();
    int x = 0, y = 0;
    PendingRowClickPoint(*row.line, list.region.x, list.region.y, &x, &y);
    const TriggerClick click =
        ClickTrigger(L"待回复队列", row.text, MakeTriggerLook(list.region, list.picture, {*row.line}), x, y, false, 0);
    if (click == TriggerClick::kClicked) {
        Log(L"info", FormatW(L"待回复队列：点击挂起消息 @(%d,%d)：%s", x, y, row.text.substr(0, 50).c_str()));
        return click;
    }
    trigger_before_ = ChatCapture();
    // kMerchantBusy, kMerchantWords: said; the row is left as it was. A merchant who did not
    // pause while it lasted: read again soon. The merchant's words: read again once they have
    // been sent or cleared.
    if (click == TriggerClick::kMerchantBusy) {
        DeferToPendingList(row.text, true);
    } else if (click == TriggerClick::kChanged) {
        Log(L"info", last_read ? L"待回复队列：列表在点击前又变了，本轮不点，下次扫描再读：" + row.text.substr(0, 30)
                               : L"待回复队列：列表在点击前变了（有新消息），重新读取：" + row.text.substr(0, 30));
        *scan = PendingScan::kListMoved;
    } else if (click == TriggerClick::kFailed && !StopRequested()) {
        Log(L"warn", L"待回复队列：点击挂起消息失败（鼠标无法定位），本轮不读取");
    }
    return click;
}

void Engine::ReadOpenedRow(PendingList* list, int chosen, double now) {
    const int settle = config_.GetInt("notify.settle_ms", 1200);
    if (settle > 0) SleepUnlessStopped(settle);
    if (StopRequested()) return;
    const std::wstring row_text = list->rows[static_cast<size_t>(chosen)].text;
    const bool found = ReadChatRegion(L"待回复队列", L"pending:" + row_text.substr(0, 20), row_text, true, true);
    trigger_before_ = ChatCapture();
    const bool own_message = !(found && !read_matched_preview_);
    list->read.opened = chosen;
    list->read.opened_ended =
        own_message && (message_handled_ || PendingRowSettled(found, delivered_to_cloud_.load(), message_handled_));
    SettleDeferrals(list->read, Now());
    const std::wstring& key = list->row_keys[static_cast<size_t>(chosen)];
    if (key.empty()) return;
    const std::wstring slot = PendingRowSlot(list->row_keys, static_cast<size_t>(chosen));
    if (!own_message) {
        // The conversation that opened showed a message of its own, not this row's: the row's
        // message is still waiting and is tried again soon.
        pending_retry_[key] = now;
        Log(L"info", L"待回复队列：打开的会话里没有这一行的消息（已按该会话自己的消息处理），稍后重试：" +
                         row_text.substr(0, 30));
        DeferToPendingList(row_text, true);
    } else if (message_handled_) {
        // Handled for the buyer found there: the row stays handled while it stands.
        pending_handled_[slot] = now;
    } else if (PendingRowSettled(found, delivered_to_cloud_.load(), message_handled_)) {
        pending_dedupe_[slot] = now;
    } else {
        pending_retry_[key] = now;
        Log(L"warn", L"待回复队列：本条未送达耀林云，30 秒后重试（" + row_text.substr(0, 30) + L"）");
    }
    TrimToNewest(pending_handled_, kPendingMapCap);
    TrimToNewest(pending_dedupe_, kPendingMapCap);
    TrimToNewest(pending_retry_, kPendingMapCap);
}

std::wstring Engine::ProbeNotifyRegion() {
    detectors_.LoadSettings(config_);
    int W = 0, H = 0;
    GetScreenSize(&W, &H);
    const int x = static_cast<int>(config_.GetDouble("notify.region.fx", 0.6) * W);
    const int y = static_cast<int>(config_.GetDouble("notify.region.fy", 0.62) * H);
    const int w = static_cast<int>(config_.GetDouble("notify.region.fw", 0.4) * W);
    const int h = static_cast<int>(config_.GetDouble("notify.region.fh", 0.38) * H);
    const Bitmap picture = CaptureRegion(ScreenRect{x, y, w, h});
    const std::wstring logs = PathJoin(GetExeDir(), L"logs");
    EnsureDirectory(logs);
    const bool saved = picture.IsValid() && Bitmap::SaveBmp(picture, PathJoin(logs, L"notify_probe.bmp"));
    RECT r = {0, 0, 0, 0};
    const bool found = FindWindowByClass(L"MsgRemindDlg", &r) != nullptr;
    std::wstring report = FormatW(L"检测区 (%d,%d) %dx%d｜截图%s｜MsgRemindDlg %s", x, y, w, h,
                                  saved ? L"已保存" : L"保存失败", found ? L"可见" : L"不可见");
    if (found) report += FormatW(L" @(%ld,%ld) %ldx%ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
    Log(L"info", L"弹窗捕获：" + report);
    return report;
}

}  // namespace lmj
