#pragma once
// NotifyDetector: looks once per pass of the engine's main loop for a sign that a buyer wrote
// (the workbench's message popup, a notice window, a change in the notification region, a red
// unread badge) and reports at most one new notification, leaving out those the engine has
// already handled. The sources' decisions live in notify_sources.h.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "workbench/bitmap.h"
#include "workbench/desktop_seam.h"
#include "workbench/notify_hit.h"
#include "workbench/notify_sources.h"

namespace lmj {

class Config;
class OcrEngine;

struct NotifySettings {
    std::wstring detect = L"auto";  // source selection, lower-cased
    double dedupe_seconds = 45;
    double image_diff_threshold = 6;  // percent
    int click_dx = 0;                 // added to every click point
    int click_dy = 0;
    std::wstring window_class;  // a notice-window class named by the user
    RegionFraction region = {0.60, 0.62, 0.40, 0.38};
    RegionFraction unread_region = {0.04, 0.50, 0.25, 0.48};
    double remind_min_interval = 12;  // seconds between two popup reports
};

class NotifyDetector {
public:
    explicit NotifyDetector(DesktopSeam seam = DesktopSeam());

    // Reads the notify.* keys; the sources' state is kept. Safe while Detect runs on another
    // thread: a pass works on the settings it started with.
    void LoadSettings(const Config& config);
    void SetSettings(const NotifySettings& settings);
    NotifySettings Settings() const;

    // One pass over the selected sources: the first hit not handled within dedupe_seconds, or
    // the empty hit. Every selected source runs, so each keeps its own baseline current.
    NotifyHit Detect(HWND workbench, OcrEngine* ocr);
    // Takes every source's baseline anew, as at a first pass (a popup or notice window there
    // now is only recorded; what appears after is reported): the engine does this when it
    // starts, right before it takes the chat's baseline. Nothing found here is reported or lost:
    // a source without a baseline of its own (the unread badge) reports it at the next pass.
    void TakeBaseline(HWND workbench, OcrEngine* ocr);
    // The engine took this hit: it is suppressed for dedupe_seconds while it stays.
    void MarkHandled(const NotifyHit& hit);
    // The engine could not act on this hit (what it showed changed before the click): it is
    // neither suppressed nor counted, and its source reports what it shows at the next pass.
    void Retract(const NotifyHit& hit);
    // Forgets handled keys that were not seen in this pass and were handled over 2 s ago.
    void PruneDedupe(const std::vector<std::wstring>& seen_keys);
    // Handled hits per source.
    std::map<std::wstring, int> HitCounts() const;

    // The four sources (engine thread only), with the settings the last Detect began with.
    NotifyHit DetectRemindPopup(OcrEngine* ocr);
    NotifyHit DetectNoticeWindow(HWND workbench, const ScreenRect& region);
    NotifyHit DetectImageChange(const ScreenRect& region, OcrEngine* ocr);
    NotifyHit DetectUnreadBadge(const ScreenRect& region);

private:
    NotifyHit RunSource(const std::wstring& source, HWND workbench, OcrEngine* ocr, int screen_w, int screen_h);
    void Log(const std::wstring& level, const std::wstring& text);

    DesktopSeam seam_;
    mutable std::mutex mutex_;  // settings and hit counts
    NotifySettings settings_;
    NotifySettings pass_;  // the settings of the running pass (engine thread)
    std::map<std::wstring, int> hit_counts_;

    // popup source
    PopupTracker popup_;
    std::wstring unread_popup_;  // the popup sighting that read as nothing, looked at once more
    bool popup_second_look_ = false;  // this pass held that popup back
    double last_capture_warning_ = 0;
    // notice-window source
    NoticeWindowTracker notices_;
    // image source: the picture, captured into the same memory every pass, and digests of the
    // last picture and of a changed one, so that a pass neither allocates nor copies
    ScreenFrame frame_;
    PictureDigest last_;
    PictureDigest changed_;
    bool frame_present_ = false;
    std::wstring baseline_text_;

    NotifyDedupe dedupe_;
};

}  // namespace lmj
