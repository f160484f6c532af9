#pragma once
// The decisions of the four notification sources, free of any system call: which sources run,
// the popup's picture hash and report rule, the choice among notice windows, the image-change
// tests, the unread-badge band, and the dedupe of handled hits. Times are passed in.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "workbench/bitmap.h"
#include "workbench/notify_hit.h"
#include "workbench/ocr_line.h"

namespace lmj {

// ---- source selection ------------------------------------------------------------------

// The sources a (lower-cased) `notify.detect` value selects, in running order: "all" gives
// remind, window, image, unread; one source name gives that source; anything else remind,
// window, image.
std::vector<std::wstring> SelectNotifySources(const std::wstring& detect);

// ---- shared text helpers ---------------------------------------------------------------

// NormalizeLine of all line texts, each followed by one space.
std::wstring JoinOcrText(const std::vector<OcrLine>& lines);
std::vector<std::wstring> OcrLineTexts(const std::vector<OcrLine>& lines);
// 64-bit FNV-1a over the text's UTF-16 units, each taken as two bytes, low byte first.
uint64_t Fnv1aUnits(const std::wstring& text);
// The first n units (the whole text when shorter).
std::wstring FirstUnits(const std::wstring& text, size_t n);

// ---- popup ("remind") --------------------------------------------------------------------

// Unsigned decimal text of the FNV-1a hash over grey samples of 24 rows of the capture.
std::wstring PopupPictureHash(const Bitmap& capture);

// What the popup source remembers between passes.
class PopupTracker {
public:
    // The popup is not on the screen this pass. The first pass counts as the baseline even
    // without a popup, so that a popup first appearing after the start is reported.
    void Gone();
    // The popup is on the screen with this picture; true when it is to be reported now.
    // A popup open at the very first pass is only recorded.
    bool Seen(const std::wstring& hash, double now, double min_interval);
    // The last report was not acted on (the popup changed before it could be clicked): the
    // popup is reported again at the next pass, whatever it shows and however soon.
    void Retract();

    bool present() const { return present_; }
    bool baseline_taken() const { return baseline_taken_; }
    const std::wstring& last_hash() const { return last_hash_; }
    double last_hit_time() const { return last_hit_time_; }

private:
    bool present_ = false;
    bool baseline_taken_ = false;
    std::wstring last_hash_;
    double last_hit_time_ = 0;
};

// ---- notice windows ("window") -----------------------------------------------------------

// A visible top-level window as the notice-window source sees it; hwnd is the handle's value.
struct NoticeWindow {
    uintptr_t hwnd = 0;
    std::wstring class_name;
    std::wstring title;
    int left = 0, top = 0, right = 0, bottom = 0;
    uint32_t pid = 0;
};

// A window the notice-window source weighs: the window, its score and its centre.
struct NoticeWindowCandidate : NoticeWindow {
    double score = 0;
    int cx = 0, cy = 0;
};

// The windows that may be a notice near the notification region, best first. The workbench's
// pid is 0 when unknown; then no window counts as the workbench's.
std::vector<NoticeWindowCandidate> RankNoticeWindows(const std::vector<NoticeWindow>& windows, uintptr_t workbench,
                                                     uint32_t workbench_pid, const ScreenRect& region,
                                                     const std::wstring& window_class);
// Title, "|", then left, top, right, bottom joined by ",".
std::wstring NoticeSignature(const NoticeWindowCandidate& c);
// The workbench's own window, the configured class, or a title with a notice keyword.
bool NoticeCandidateQualifies(const NoticeWindowCandidate& c, uint32_t workbench_pid, const std::wstring& window_class);
NotifyHit NoticeWindowHit(const NoticeWindowCandidate& c, int click_dx, int click_dy);

// The signatures of the last pass; the first pass only records.
class NoticeWindowTracker {
public:
    // Records this pass's ranked candidates and gives the index of the first one that is new
    // or changed since the last pass, or -1 (always -1 on the first pass).
    int Step(const std::vector<NoticeWindowCandidate>& ranked);
    bool baseline_pending() const { return baseline_pending_; }

private:
    std::map<uintptr_t, std::wstring> last_;
    bool baseline_pending_ = true;
};

// ---- image change ("image") ----------------------------------------------------------

// A changed box counts when it is at least 80 x 40 px and covers at most 65 % of the picture.
bool ChangedBoxQualifies(const ScreenRect& box, int width, int height);
// The text without the first occurrence of the baseline, trimmed; unchanged when the baseline
// is empty or absent.
std::wstring RemoveBaselineText(const std::wstring& text, const std::wstring& baseline);
// "img:" + the decimal FNV-1a hash of the first 80 units.
std::wstring ImageHitKey(const std::wstring& text);

// ---- unread badges ("unread") ---------------------------------------------------------

bool IsBadgePixel(uint8_t r, uint8_t g, uint8_t b);
// The topmost 24-row band of the picture holding a badge-sized red mark in its right 70 %
// (x from int(0.3 region_w)), sampled on every second row and column; -1 when none.
int FindUnreadBand(const Bitmap& picture, int region_w);
NotifyHit UnreadHit(const ScreenRect& region, int band, int click_dx, int click_dy);

// ---- dedupe of handled hits -----------------------------------------------------------

class NotifyDedupe {
public:
    // True while the key was handled no more than dedupe_seconds ago (never for <= 0).
    bool Suppresses(const std::wstring& key, double now, double dedupe_seconds) const;
    void MarkHandled(const std::wstring& key, double now);
    void Forget(const std::wstring& key) { handled_.erase(key); }
    // Forgets keys not seen in this pass that were handled more than 2 s ago.
    void Prune(const std::vector<std::wstring>& seen, double now);
    bool Holds(const std::wstring& key) const { return handled_.count(key) != 0; }
    size_t size() const { return handled_.size(); }

private:
    std::map<std::wstring, double> handled_;
};

}  // namespace lmj
