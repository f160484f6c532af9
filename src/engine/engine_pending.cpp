// The "待回复" pending list: read it, click the topmost row that is not cooling down, and read
// the conversation it opens with the row's text as the hint. Also the probe of the
// notification region.
#include <algorithm>
#include <set>

#include "core/text_util.h"
#include "engine/engine.h"
#include "engine/pending_rows.h"
#include "workbench/notify_text.h"
#include "workbench/ocr_text.h"
#include "workbench/privilege.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

constexpr size_t kPendingMapCap = 600;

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

bool Engine::RecentlyHandled(const IdentitySnapshot& buyer, const std::wstring& key) {
    return handled_messages_.Within(buyer, key, Now(), HandledMemorySeconds(),
                                    config_.GetInt("identity.visual_hash_max_dist", 8));
}

double Engine::HandledMemorySeconds() const {
    const double repeat = config_.GetDouble("reply.repeat_suppress_seconds", 1800);
    return std::max(120.0, std::min(repeat, 21600.0));
}

void Engine::ScanPendingQueue() {
    if (!(config_.GetDouble("notify.pending_seconds", 90) > 0) || !ocr_available_.load()) return;
    bool ok = false;
    const ScreenRect region = RegionFromConfig("notify.region", &ok);
    if (!ok) return;
    std::wstring error;
    const Bitmap picture = CaptureRegion(region, &error);
    if (!picture.IsValid()) return;
    const std::vector<OcrLine> lines = ocr_.Recognize(picture, 0);

    const OcrLine* header = nullptr;
    for (const OcrLine& line : lines) {
        const std::wstring t = NormalizeLine(line.text);
        if (ContainsText(t, L"待回复") && ContainsText(t, L"消息")) {
            header = &line;
            break;
        }
    }
    const double header_centre = header != nullptr ? header->y + header->h * 0.5 : -1;
    if (header == nullptr || header_centre < 0) {
        if (!pending_rows_seen_.empty()) pending_list_lost_ = true;
        return;
    }
    const std::vector<PendingRow> rows = ParsePendingRows(lines, header_centre, header->x);
    if (rows.empty()) return;

    std::set<std::wstring> current;
    for (const PendingRow& row : rows) {
        const std::wstring key = CanonicalHintKey(row.text);
        if (!key.empty()) current.insert(key);
    }
    if (pending_list_lost_) {
        for (const std::wstring& key : current) {
            if (pending_rows_seen_.count(key)) ForgetMessage(key);
        }
        pending_list_lost_ = false;
    }
    for (const std::wstring& key : pending_rows_seen_) {
        if (!current.count(key)) ForgetMessage(key);  // the row left the list
    }
    pending_rows_seen_ = current;

    const double now = Now();
    const double dedupe_window = std::min(config_.GetDouble("notify.pending_dedupe_seconds", 90), 120.0);
    const double retry_window = std::min(config_.GetDouble("notify.hint_retry_seconds", 30), 60.0);
    // A row shows no buyer, so only the row's own memory cools it, within these windows: a row
    // with the words of a message handled for another buyer is that buyer's own and is opened.
    // When it turns out to be a message already handled for its buyer, the read leaves it alone.
    auto cooling = [&](const std::wstring& key) {
        if (key.empty()) return false;
        auto d = pending_dedupe_.find(key);
        if (d != pending_dedupe_.end() && now - d->second < dedupe_window) return true;
        auto r = pending_retry_.find(key);
        return r != pending_retry_.end() && now - r->second < retry_window;
    };
    const PendingRow* chosen = nullptr;
    for (const PendingRow& row : rows) {
        if (!cooling(CanonicalHintKey(row.text))) {
            chosen = &row;
            break;
        }
    }
    if (chosen == nullptr) {
        // No row was opened, so the conversation on screen is not one of theirs: no holding
        // reply goes there.
        if (++quiet_skips_ % 20 == 1) Log(L"info", FormatW(L"待回复队列：%zu 条都在冷却中，本轮跳过", rows.size()));
        return;
    }
    quiet_skips_ = 0;
    HWND workbench = workbench_.load();
    std::wstring detail;
    if (!CheckInputPrivilege(workbench, &detail)) {
        Log(L"warn", L"待回复队列：权限不足，点不动工作台：" + detail);
        return;
    }
    if (ReloginDialogInTheWay(L"待回复队列")) return;
    delivered_to_cloud_ = false;
    message_handled_ = false;
    trigger_identity_ = CaptureIdentityHashes();
    const OcrLine& line = *chosen->line;
    const int x = region.x + line.x + std::min(line.w / 2, 140);
    const int y = region.y + static_cast<int>(line.y + line.h * 0.5);
    ClickUnderInputLock(x, y, false, 0);
    Log(L"info", FormatW(L"待回复队列：点击挂起消息 @(%d,%d)：%s", x, y, chosen->text.substr(0, 50).c_str()));
    const int settle = config_.GetInt("notify.settle_ms", 1200);
    if (settle > 0) WaitEngine(settle);
    if (StopRequested()) return;
    const std::wstring row_text = chosen->text;
    const bool found =
        ReadChatRegion(L"待回复队列", L"pending:" + row_text.substr(0, 20), row_text, true, true);
    trigger_identity_ = IdentitySnapshot();
    const bool delivered = delivered_to_cloud_.load();
    const std::wstring key = CanonicalHintKey(row_text);
    if (!key.empty()) {
        if ((found && delivered) || message_handled_) {
            pending_dedupe_[key] = now;
        } else {
            pending_retry_[key] = now;
            Log(L"warn", L"待回复队列：本条未送达耀林云，30 秒后重试（" + row_text.substr(0, 30) + L"）");
        }
        TrimToNewest(pending_dedupe_, kPendingMapCap);
        TrimToNewest(pending_retry_, kPendingMapCap);
    }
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
