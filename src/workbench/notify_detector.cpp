/*
 * Runs one detection pass at a time: it copies the settings, asks the selected sources in turn and
 * returns the first hit that dedupe_ does not suppress. Each source turns what seam_ gives it
 * (windows, captures, the clock) into a NotifyHit, leaving most decisions to the trackers and
 * functions of notify_sources. The popup, notice-window and image sources compare with state kept
 * from earlier passes, so their first run only records. A caller follows Detect with MarkHandled
 * once it acts on a hit, or Retract to take that back. mutex_ guards just the settings and the hit
 * counts; the rest belongs to the engine thread.
 */
#include "workbench/notify_detector.h"

#include <algorithm>
#include <exception>

#include "core/config.h"
#include "core/text_util.h"
#include "workbench/notify_text.h"
#include "workbench/ocr_engine.h"
#include "workbench/preview_text.h"

namespace lmj {
namespace {

// Each fraction falls back by itself, so a config that sets only ".fx" keeps the default for the
// other three.
RegionFraction ReadRegion(const Config& config, const std::string& key, const RegionFraction& def) {
    RegionFraction r;
    r.fx = config.GetDouble(key + ".fx", def.fx);
    r.fy = config.GetDouble(key + ".fy", def.fy);
    r.fw = config.GetDouble(key + ".fw", def.fw);
    r.fh = config.GetDouble(key + ".fh", def.fh);
    return r;
}

// Without an engine the result is the same empty list as for a picture with no text, so callers
// need no case of their own.
std::vector<OcrLine> RecognizeIfAny(OcrEngine* ocr, const Bitmap& picture) {
    if (!ocr) return {};
    return ocr->Recognize(picture, 0);
}

}  // namespace

NotifyDetector::NotifyDetector(DesktopSeam seam) : seam_(CompleteDesktopSeam(std::move(seam))) {}

// The new settings are built in a local and handed over in one locked assignment, so a pass that
// starts meanwhile gets either the old set or the new one, not a mixture. A missing key takes its
// value from a default NotifySettings.
void NotifyDetector::LoadSettings(const Config& config) {
    const NotifySettings def;
    NotifySettings s;
    // SelectNotifySources compares with lower-case names, so "ALL" in the config has to become
    // "all" here; SetSettings stores its argument as it is.
    s.detect = AsciiLower(config.GetString("notify.detect", def.detect));
    s.dedupe_seconds = config.GetDouble("notify.dedupe_seconds", def.dedupe_seconds);
    s.image_diff_threshold = config.GetDouble("notify.image_diff_threshold", def.image_diff_threshold);
    s.click_dx = config.GetInt("notify.click_dx", def.click_dx);
    s.click_dy = config.GetInt("notify.click_dy", def.click_dy);
    s.window_class = config.GetString("notify.window_class", def.window_class);
    s.region = ReadRegion(config, "notify.region", def.region);
    s.unread_region = ReadRegion(config, "notify.unread_region", def.unread_region);
    s.remind_min_interval = config.GetDouble("notify.remind_min_interval", def.remind_min_interval);
    SetSettings(s);
}

void NotifyDetector::SetSettings(const NotifySettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
}

NotifySettings NotifyDetector::Settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

std::map<std::wstring, int> NotifyDetector::HitCounts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hit_counts_;
}

void NotifyDetector::Log(const std::wstring& level, const std::wstring& text) { seam_.log(level, text); }

NotifyHit NotifyDetector::Detect(HWND workbench, OcrEngine* ocr) {
    // The sources read pass_ without the lock, which works because only the engine thread writes
    // it, here at the start of a pass.
    pass_ = Settings();
    int screen_w = 0, screen_h = 0;
    // Asked for at each pass, because the watched regions are fractions of the screen and must
    // follow a change of resolution.
    seam_.screen_size(&screen_w, &screen_h);
    NotifyHit result;
    std::vector<std::wstring> seen;
    popup_second_look_ = false;
    // The order of the list is the priority: when two sources have a hit to report, the earlier
    // one becomes the result.
    for (const std::wstring& source : SelectNotifySources(pass_.detect)) {
        NotifyHit hit;
        try {
            hit = RunSource(source, workbench, ocr, screen_w, screen_h);
        } catch (const std::exception& e) {
            // A source that throws counts as having found nothing, and the loop goes on to the
            // others.
            Log(L"warn", L"通知检测(" + source + L")异常：" + Utf8ToWide(e.what()));
            hit = NotifyHit();
        } catch (...) {
            Log(L"warn", L"通知检测(" + source + L")异常");
            hit = NotifyHit();
        }
        // A popup held back for a second look is there for the other sources too (the notice
        // window source sees its window): none reports it, or moves on, before that look.
        if (popup_second_look_) return NotifyHit();
        if (!hit.found) continue;
        // Noted before the dedupe test, so that a suppressed hit still counts as seen. Otherwise
        // PruneDedupe would forget its key after 2 s and it would be reported again long before
        // dedupe_seconds are over.
        seen.push_back(hit.key);
        if (!result.found && !dedupe_.Suppresses(hit.key, seam_.now(), pass_.dedupe_seconds)) result = hit;
    }
    PruneDedupe(seen);
    return result;
}

// A name that matches no source gives the empty hit. The window and image sources share
// pass_.region; the unread source has its own.
NotifyHit NotifyDetector::RunSource(const std::wstring& source, HWND workbench, OcrEngine* ocr, int screen_w,
                                    int screen_h) {
    if (source == L"remind") return DetectRemindPopup(ocr);
    if (source == L"window") return DetectNoticeWindow(workbench, NotifyRegionPixels(pass_.region, screen_w, screen_h));
    if (source == L"image") return DetectImageChange(NotifyRegionPixels(pass_.region, screen_w, screen_h), ocr);
    if (source == L"unread") return DetectUnreadBadge(NotifyRegionPixels(pass_.unread_region, screen_w, screen_h));
    return NotifyHit();
}

// Starts the suppression period of the key at the current time. The lock is taken only for the
// count, which HitCounts may read from another thread.
void NotifyDetector::MarkHandled(const NotifyHit& hit) {
    dedupe_.MarkHandled(hit.key, seam_.now());
    std::lock_guard<std::mutex> lock(mutex_);
    ++hit_counts_[hit.source];
}

// Fresh trackers and a cleared frame_present_ make the following Detect a first run for these
// sources. Its result is dropped without MarkHandled, so no key becomes suppressed. Handled keys
// and hit counts are kept.
void NotifyDetector::TakeBaseline(HWND workbench, OcrEngine* ocr) {
    popup_ = PopupTracker();
    notices_ = NoticeWindowTracker();
    frame_present_ = false;
    baseline_text_.clear();
    Detect(workbench, ocr);
}

// Takes back what MarkHandled did. The popup tracker must be reset as well, since it would
// otherwise treat the unchanged picture as already reported. The count stops at zero if the hit
// had not been counted.
void NotifyDetector::Retract(const NotifyHit& hit) {
    dedupe_.Forget(hit.key);
    if (hit.source == L"remind") popup_.Retract();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = hit_counts_.find(hit.source);
    if (it != hit_counts_.end() && it->second > 0) --it->second;
}

void NotifyDetector::PruneDedupe(const std::vector<std::wstring>& seen_keys) { dedupe_.Prune(seen_keys, seam_.now()); }

NotifyHit NotifyDetector::DetectRemindPopup(OcrEngine* ocr) {
    RECT r = {0, 0, 0, 0};
    HWND popup = seam_.find_window_by_class(L"MsgRemindDlg", &r);
    if (!popup) {
        // The tracker has to learn that the popup is away, so that the same picture counts as new
        // when it comes back.
        popup_.Gone();
        return NotifyHit();
    }
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    // Only the upper half is captured, at most 200 pixels of it: 150 for a popup 300 high, 200 for
    // one 500 high.
    const Bitmap capture = seam_.capture({r.left, r.top, w, std::min(h / 2, 200)}, nullptr);
    const double now = seam_.now();
    // A failed capture returns before popup_ is touched, so the popup is judged at the next pass
    // that gets a picture. The warning is written at most once a minute, not at every pass.
    if (!capture.IsValid()) {
        if (now - last_capture_warning_ > 60) {
            Log(L"warn", L"提醒弹窗截图失败（屏幕锁定 / 安全桌面），本轮跳过检测");
            last_capture_warning_ = now;
        }
        return NotifyHit();
    }
    const std::wstring hash = PopupPictureHash(capture);
    if (!popup_.Seen(hash, now, pass_.remind_min_interval)) return NotifyHit();

    NotifyHit hit;
    // The key joins window and picture: the same window showing something else is a new
    // notification.
    hit.key = L"remind:" + std::to_wstring(reinterpret_cast<uintptr_t>(popup)) + L":" + hash;
    if (ocr) {
        const std::vector<OcrLine> lines = RecognizeIfAny(ocr, capture);
        hit.text = JoinOcrText(lines);
        hit.preview = FirstUsablePreview(OcrLineTexts(lines));
        hit.look = MakeTriggerLook({r.left, r.top, w, std::min(h / 2, 200)}, capture, lines);
        // A popup caught while it is still being drawn reads as nothing, and a click on it could
        // not be checked against what it showed. It is looked at once more at the next pass; one
        // that still reads as nothing there is clicked as before (the opened chat tells its message).
        if (hit.text.empty() && hit.key != unread_popup_) {
            unread_popup_ = hit.key;
            // Without this the next pass would see an unchanged picture inside the minimum
            // interval, and Seen would refuse the second look.
            popup_.Retract();
            popup_second_look_ = true;
            return NotifyHit();
        }
        unread_popup_.clear();
    }
    hit.found = true;
    hit.source = L"remind";
    hit.label = hit.text.empty() ? L"MsgRemindDlg 消息弹窗" : FirstUnits(hit.text, 36);
    hit.click_x = r.left + static_cast<int>(0.6 * w) + pass_.click_dx;
    // Before the click offsets are added the point lies within the captured strip, since h / 4 is
    // not above h / 2 and 95 is below 200. For a popup 400 by 300 it is 240 right and 75 down.
    hit.click_y = r.top + std::min(h / 4, 95) + pass_.click_dy;
    hit.x = r.left;
    hit.y = r.top;
    hit.w = w;
    hit.h = h;
    hit.click = true;
    return hit;
}

NotifyHit NotifyDetector::DetectNoticeWindow(HWND workbench, const ScreenRect& region) {
    std::vector<NoticeWindow> windows;
    for (const WindowInfo& info : seam_.list_windows(false)) {
        NoticeWindow w;
        w.hwnd = reinterpret_cast<uintptr_t>(info.hwnd);
        w.class_name = info.class_name;
        w.title = info.title;
        w.left = info.rect.left;
        w.top = info.rect.top;
        w.right = info.rect.right;
        w.bottom = info.rect.bottom;
        w.pid = info.pid;
        windows.push_back(std::move(w));
    }
    // 0 stands for no workbench, and IsWorkbenchPid matches no window against it.
    const uint32_t workbench_pid = workbench ? seam_.window_pid(workbench) : 0;
    const std::vector<NoticeWindowCandidate> ranked =
        RankNoticeWindows(windows, reinterpret_cast<uintptr_t>(workbench), workbench_pid, region, pass_.window_class);
    const int changed = notices_.Step(ranked);
    if (changed < 0) return NotifyHit();
    const NoticeWindowCandidate& c = ranked[static_cast<size_t>(changed)];
    // Looking at one candidate is enough. One that fails here scored by its position alone, a few
    // points at usual coordinates, so those ranked below it have no better reason.
    if (!NoticeCandidateQualifies(c, workbench_pid, pass_.window_class)) return NotifyHit();
    return NoticeWindowHit(c, pass_.click_dx, pass_.click_dy);
}

// Compares the region with the picture of the pass before and reads text only after a large enough
// change. The first successful capture sets the baseline picture and text; a failed one changes
// nothing.
NotifyHit NotifyDetector::DetectImageChange(const ScreenRect& region, OcrEngine* ocr) {
    if (!seam_.capture_into(region, &frame_, nullptr)) return NotifyHit();
    const PixelView picture = frame_.View();
    if (!frame_present_) {
        last_.Take(picture);
        if (ocr) baseline_text_ = JoinOcrText(RecognizeIfAny(ocr, frame_.ToBitmap()));
        frame_present_ = true;
        return NotifyHit();
    }
    // A still region, the usual case, is told by the hash alone.
    if (last_.Matches(picture)) return NotifyHit();
    changed_.Take(picture);
    ScreenRect box;
    // The order matters: box is filled by DiffBounds, so ChangedBoxQualifies may run only after
    // that has succeeded.
    const bool too_small = DiffPercent(last_, changed_) < pass_.image_diff_threshold ||
                           !DiffBounds(last_, changed_, &box) ||
                           !ChangedBoxQualifies(box, picture.width, picture.height);
    std::swap(last_, changed_);  // the new picture is the one to compare with from now on
    if (too_small) return NotifyHit();
    const std::vector<OcrLine> lines = RecognizeIfAny(ocr, frame_.ToBitmap());
    // Text that already stood in the region at the baseline is taken out, so that it is not
    // reported as news.
    const std::wstring text = RemoveBaselineText(JoinOcrText(lines), baseline_text_);

    // Covers a missing engine too, which gives no lines. lines.front() below needs at least one.
    if (text.size() < 2 || lines.empty()) return NotifyHit();
    if (IsShopUiText(text)) {
        Log(L"info", L"image 源：右侧面板变化（" + FirstUnits(text, 30) + L"），不是买家消息，不点击");
        return NotifyHit();
    }
    const OcrLine& first = lines.front();
    NotifyHit hit;
    hit.found = true;
    hit.source = L"image";
    hit.label = FirstUnits(text, 40);
    hit.text = FirstUnits(text, 120);
    hit.click = false;
    hit.click_x = region.x + first.x + std::max(10, first.w / 2) + pass_.click_dx;
    hit.click_y = region.y + first.y + std::max(8, first.h / 2) + pass_.click_dy;
    hit.x = region.x;
    hit.y = region.y;
    hit.w = region.w;
    hit.h = region.h;
    hit.key = ImageHitKey(text);
    return hit;
}

// Keeps no state between passes: a badge that stays is found each time, and only dedupe_ stops it
// from being reported again.
NotifyHit NotifyDetector::DetectUnreadBadge(const ScreenRect& region) {
    const Bitmap picture = seam_.capture(region, nullptr);
    if (!picture.IsValid()) return NotifyHit();
    const int band = FindUnreadBand(picture, region.w);
    if (band < 0) return NotifyHit();
    return UnreadHit(region, band, pass_.click_dx, pass_.click_dy);
}

}  // namespace lmj
