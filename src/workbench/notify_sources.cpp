/*
 * Holds the decisions behind the detector without touching the desktop: callers pass in windows,
 * pictures, texts and times, and get back candidates, keys and filled hits. PopupTracker and
 * NoticeWindowTracker remember the last pass to tell what is new, and NotifyDedupe remembers when
 * a key was handled. For notice windows the path is RankNoticeWindows, then
 * NoticeWindowTracker::Step on that ranking, then NoticeCandidateQualifies and NoticeWindowHit for
 * the one chosen. Keys are built so that the same notification gives the same key at the next
 * pass, which the dedupe depends on.
 */
#include "workbench/notify_sources.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <set>

#include "core/text_util.h"
#include "workbench/notify_text.h"
#include "workbench/ocr_text.h"
#include "workbench/preview_text.h"

namespace lmj {
namespace {

// The standard start value and prime of 64-bit FNV-1a. The products are meant to wrap, which is
// defined for unsigned integers.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Has no closing nullptr, unlike the word lists below: IsExcludedClass walks the array by its
// size, and comparing a std::wstring with a null pointer would be undefined. The match is on the
// whole class name.
const wchar_t* const kExcludedClasses[] = {
    L"Progman",
    L"WorkerW",
    L"Shell_TrayWnd",
    L"Shell_SecondaryTrayWnd",
    L"LmjCsAssistantWindow",
    L"ApplicationFrameWindow",
    L"Windows.UI.Core.CoreWindow",
    L"CabinetWClass",
    L"ExploreWClass",
    L"MessageNoticeWnd",
    L"PerryShadowWnd",
};

// Passed to ContainsAnyOf without a length, so new words go before the closing nullptr. One word
// found in the title rules the window out.
const wchar_t* const kExcludedTitleWords[] = {
    L"Program Manager", L"鹿鸣集客服助手",   L"WorkBuddy", L"Realtek",
    L"文件资源管理器",  L"Windows 输入体验", L"消息提示",  nullptr,
};

const wchar_t* const kNoticeTitleKeywords[] = {
    L"消息", L"回复", L"提醒", L"通知", L"咨询", L"买家", L"鹿鸣集", nullptr,
};

bool IsExcludedClass(const std::wstring& cls) {
    for (const wchar_t* c : kExcludedClasses)
        if (cls == c) return true;
    return false;
}

bool HasNoticeKeyword(const std::wstring& title) {
    return !title.empty() && ContainsAnyOf(title, kNoticeTitleKeywords);
}

// A workbench pid of 0 means unknown; without that test, windows whose own pid is 0 would pass as
// the workbench's.
bool IsWorkbenchPid(uint32_t pid, uint32_t workbench_pid) { return workbench_pid != 0 && pid == workbench_pid; }

// An empty setting turns this rule off, so that a window with an empty class name does not match
// it.
bool ConfiguredClass(const std::wstring& cls, const std::wstring& window_class) {
    return !window_class.empty() && cls == window_class;
}

// int(value) for a screen coordinate, without the undefined conversion of NaN or huge values.
int TruncToInt(double value) {
    // Must come first: NaN compares false with both limits and would reach the cast.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

// With the default notification region on a 1920 by 1080 screen, y is 669 (from 669.6) and h is
// 410 (from 410.4). The minimum sizes apply to negative and zero fractions as well.
ScreenRect NotifyRegionPixels(const RegionFraction& region, int screen_w, int screen_h) {
    ScreenRect r;
    r.x = TruncToInt(screen_w * region.fx);
    r.y = TruncToInt(screen_h * region.fy);
    r.w = std::max(120, TruncToInt(screen_w * region.fw));
    r.h = std::max(100, TruncToInt(screen_h * region.fh));
    return r;
}

// "auto" and any unknown word end in the last line, which leaves out the unread badge; that source
// runs only when named or with "all". The order returned is the order of priority in Detect.
std::vector<std::wstring> SelectNotifySources(const std::wstring& detect) {
    if (detect == L"all") return {L"remind", L"window", L"image", L"unread"};
    if (detect == L"remind" || detect == L"window" || detect == L"image" || detect == L"unread") return {detect};
    return {L"remind", L"window", L"image"};
}

// The space after each line keeps the last word of one from running into the first word of the
// next.
std::wstring JoinOcrText(const std::vector<OcrLine>& lines) {
    std::wstring joined;
    for (const OcrLine& line : lines) {
        joined += line.text;
        joined += L' ';
    }
    return NormalizeLine(joined);
}

std::vector<std::wstring> OcrLineTexts(const std::vector<OcrLine>& lines) {
    std::vector<std::wstring> texts;
    texts.reserve(lines.size());
    for (const OcrLine& line : lines) texts.push_back(line.text);
    return texts;
}

// Hashes each unit as two bytes, the low one first. The value depends on the text alone, so equal
// texts give equal keys.
uint64_t Fnv1aUnits(const std::wstring& text) {
    uint64_t hash = kFnvOffset;
    for (wchar_t unit : text) {
        const uint16_t u = static_cast<uint16_t>(unit);
        hash = (hash ^ (u & 0xFF)) * kFnvPrime;
        hash = (hash ^ (u >> 8)) * kFnvPrime;
    }
    return hash;
}

// n counts wchar_t units. A shorter or empty text comes back whole, since position 0 is valid even
// there.
std::wstring FirstUnits(const std::wstring& text, size_t n) { return text.substr(0, n); }

// ---- popup ----------------------------------------------------------------------------

std::wstring PopupPictureHash(const Bitmap& capture) {
    // Samples 24 rows, and every pixel of a row up to a width of 127, fewer beyond that. A capture
    // 400 by 150 has step 6, so 67 columns, in rows 0, 6, 12 and so on to 143. The hash has no
    // tolerance: one sampled grey value that differs gives another hash.
    uint64_t hash = kFnvOffset;
    const int cw = capture.width;
    const int ch = capture.height;
    const int step = std::max(1, cw / 64);
    for (int i = 0; i < 24; ++i) {
        // i stays below 24, so y stays below ch; a picture lower than 24 rows has some rows
        // sampled more than once.
        const int y = static_cast<int>(static_cast<int64_t>(ch) * i / 24);
        for (int x = 0; x < cw; x += step) {
            hash = (hash ^ Bitmap::GreyAt(capture, x, y)) * kFnvPrime;
        }
    }
    return std::to_wstring(hash);
}

// A pass without a popup is a baseline too, so the first popup after it is reported and not merely
// recorded. last_hit_time_ is kept, so the minimum interval also holds across closing and
// reopening.
void PopupTracker::Gone() {
    present_ = false;
    last_hash_.clear();
    baseline_taken_ = true;
}

// True when this sighting should be reported: the popup has just appeared or its picture changed,
// and the minimum interval is over. The very first sighting only sets the baseline. With an
// interval of 12 and a report at 100, a change at 105 gives false and one at 112 gives true.
bool PopupTracker::Seen(const std::wstring& hash, double now, double min_interval) {
    const bool was_present = present_;
    present_ = true;
    if (!baseline_taken_) {
        baseline_taken_ = true;
        last_hash_ = hash;
        return false;
    }
    const bool changed = hash != last_hash_;
    last_hash_ = hash;
    if (was_present && !changed) return false;
    // A last_hit_time_ of 0 means that no report stands, so there is nothing to wait for.
    if (min_interval > 0 && last_hit_time_ > 0 && now - last_hit_time_ < min_interval) return false;
    last_hit_time_ = now;
    return true;
}

void PopupTracker::Retract() {
    // PopupPictureHash gives at least one digit, so an empty hash differs from every real one and
    // the next Seen finds a change. The zero time lifts the interval.
    last_hash_.clear();
    last_hit_time_ = 0;
}

// ---- notice windows -------------------------------------------------------------------

std::vector<NoticeWindowCandidate> RankNoticeWindows(const std::vector<NoticeWindow>& windows, uintptr_t workbench,
                                                     uint32_t workbench_pid, const ScreenRect& region,
                                                     const std::wstring& window_class) {
    std::vector<NoticeWindowCandidate> out;
    for (const NoticeWindow& w : windows) {
        if (workbench != 0 && w.hwnd == workbench) continue;
        if (IsExcludedClass(w.class_name)) continue;
        if (!w.title.empty() && ContainsAnyOf(w.title, kExcludedTitleWords)) continue;
        // Widened to 64 bits because the difference or sum of two extreme coordinates can overflow
        // an int.
        const int64_t width = static_cast<int64_t>(w.right) - w.left;
        const int64_t height = static_cast<int64_t>(w.bottom) - w.top;
        if (width < 150 || width > 1000 || height < 60 || height > 600) continue;
        const int cx = static_cast<int>((static_cast<int64_t>(w.left) + w.right) / 2);
        const int cy = static_cast<int>((static_cast<int64_t>(w.top) + w.bottom) / 2);
        // The centre of the window must lie near the region, with no limit to the right. For a
        // region at 1152, 669 of 768 by 410 it needs cx of at least 1382 and cy from 567 to 1199.
        const int64_t min_cx = region.x + static_cast<int64_t>(0.3 * region.w);
        const int64_t min_cy = region.y - static_cast<int64_t>(0.25 * region.h);
        const int64_t max_cy = static_cast<int64_t>(region.y) + region.h + 120;
        if (cx < min_cx || cy < min_cy || cy > max_cy) continue;

        NoticeWindowCandidate c;
        // Assigns only the NoticeWindow part of the candidate; centre and score follow.
        static_cast<NoticeWindow&>(c) = w;
        c.cx = cx;
        c.cy = cy;
        // A configured class (200) outranks workbench and keyword together (140). The position
        // adds little, 2.5 for a centre at 1600, 900, so it mainly decides between equal reasons,
        // in favour of the lower right.
        c.score = (IsWorkbenchPid(w.pid, workbench_pid) ? 100.0 : 0.0) + (HasNoticeKeyword(w.title) ? 40.0 : 0.0) +
                  (ConfiguredClass(w.class_name, window_class) ? 200.0 : 0.0) + (static_cast<double>(cx) + cy) / 1000.0;
        out.push_back(std::move(c));
    }
    // Stable, so windows with equal scores keep the order in which they were listed.
    std::stable_sort(out.begin(), out.end(),
                     [](const NoticeWindowCandidate& a, const NoticeWindowCandidate& b) { return a.score > b.score; });
    return out;
}

// Any move, resize or new title changes the signature, and Step then takes the window as changed.
std::wstring NoticeSignature(const NoticeWindowCandidate& c) {
    return c.title + L"|" + std::to_wstring(c.left) + L"," + std::to_wstring(c.top) + L"," + std::to_wstring(c.right) +
           L"," + std::to_wstring(c.bottom);
}

// Accepts the same three reasons that score in RankNoticeWindows; position alone is not enough. A
// reason added to one belongs in the other.
bool NoticeCandidateQualifies(const NoticeWindowCandidate& c, uint32_t workbench_pid,
                              const std::wstring& window_class) {
    return IsWorkbenchPid(c.pid, workbench_pid) || ConfiguredClass(c.class_name, window_class) ||
           HasNoticeKeyword(c.title);
}

NotifyHit NoticeWindowHit(const NoticeWindowCandidate& c, int click_dx, int click_dy) {
    NotifyHit hit;
    hit.found = true;
    hit.source = L"window";
    hit.label = c.title.empty() ? c.class_name + L" 弹窗" : c.title;
    hit.text = c.title;
    hit.preview = FirstUsablePreview({c.title});
    // A shop panel title is still reported, but marked as not to be clicked.
    hit.click = !IsShopUiText(c.title);
    hit.click_x = c.cx + click_dx;
    hit.click_y = c.cy + click_dy;
    hit.x = c.left;
    hit.y = c.top;
    hit.w = c.right - c.left;
    hit.h = c.bottom - c.top;
    // The position goes in as steps of 20 pixels, so a small shift usually keeps the key: left
    // edges 405 and 419 both give 20, while 420 gives 21.
    hit.key = L"win:" + c.class_name + L":" + std::to_wstring(c.left / 20) + L":" + std::to_wstring(c.top / 20) + L":" +
              FirstUnits(hit.label, 24);
    return hit;
}

// Returns the index of the best-ranked window that is new or changed, or -1. The index refers to
// the ranked list passed in, so the caller must use that same list.
int NoticeWindowTracker::Step(const std::vector<NoticeWindowCandidate>& ranked) {
    std::map<uintptr_t, std::wstring> current;
    int first_changed = -1;
    for (size_t i = 0; i < ranked.size(); ++i) {
        const std::wstring signature = NoticeSignature(ranked[i]);
        const auto old = last_.find(ranked[i].hwnd);
        if (first_changed < 0 && (old == last_.end() || old->second != signature)) first_changed = static_cast<int>(i);
        current[ranked[i].hwnd] = signature;
    }
    // Replaces the whole map, so a window missing from this ranking is forgotten and counts as new
    // when it returns.
    last_ = std::move(current);
    const bool was_pending = baseline_pending_;
    baseline_pending_ = false;
    // The first call only records what is there, whatever it found.
    return was_pending ? -1 : first_changed;
}

// ---- image change ---------------------------------------------------------------------

bool ChangedBoxQualifies(const ScreenRect& box, int width, int height) {
    if (box.w < 80 || box.h < 40) return false;
    const double area = static_cast<double>(box.w) * box.h;
    // At least 1, so that an empty picture does not lead to a division by zero. In a picture of
    // 768 by 410, a box of 600 by 300 covers 57 percent and passes, while one of 768 by 300 covers
    // 73 percent and fails.
    const double picture = std::max(1.0, static_cast<double>(width) * height);
    return area / picture <= 0.65;
}

std::wstring RemoveBaselineText(const std::wstring& text, const std::wstring& baseline) {
    if (baseline.empty()) return text;
    // Removes one exact occurrence: baseline "A B" turns "A B hello" into "hello". If a single
    // character of the baseline is read differently this time, the text stays whole.
    const size_t at = text.find(baseline);
    if (at == std::wstring::npos) return text;
    std::wstring rest = text;
    rest.erase(at, baseline.size());
    return TrimWhitespace(rest);
}

// Only the first 80 units count, so texts that differ after that share a key.
std::wstring ImageHitKey(const std::wstring& text) {
    return L"img:" + std::to_wstring(Fnv1aUnits(FirstUnits(text, 80)));
}

// ---- unread badges --------------------------------------------------------------------

bool IsBadgePixel(uint8_t r, uint8_t g, uint8_t b) { return r > 190 && g < 95 && b < 95 && r - g > 110 && r - b > 110; }

// Cuts the picture into bands 24 pixels high and returns the number of the topmost one holding a
// small, narrow group of badge-red pixels, or -1. Bands count from the top of the picture.
int FindUnreadBand(const Bitmap& picture, int region_w) {
    if (!picture.IsValid()) return -1;
    std::map<int, std::vector<int>> columns;  // band -> badge columns
    // The left 30 percent is not searched: with a region 480 wide the scan starts at column 144.
    const int x0 = static_cast<int>(0.3 * region_w);
    for (int y = 0; y < picture.height; y += 2) {
        const uint8_t* row = picture.pixels.data() + static_cast<size_t>(y) * picture.width * 4;
        for (int x = std::max(0, x0); x < picture.width; x += 2) {
            const uint8_t* p = row + static_cast<size_t>(x) * 4;
            // The pixels are stored blue, green, red, so p[2] is the red value. A column is added
            // once per matching pixel, so the size of the list is a pixel count, not a width.
            if (IsBadgePixel(p[2], p[1], p[0])) columns[y / 24].push_back(x);
        }
    }
    for (const auto& band : columns) {  // ascending band number: the topmost first
        const std::vector<int>& xs = band.second;
        // Every second row and column is sampled, so a red square of 16 by 16 inside one band
        // gives 64 entries with a spread of 14 and passes. A single red dot or a large red area
        // does not.
        if (xs.size() < 2 || xs.size() > 125) continue;
        const auto mm = std::minmax_element(xs.begin(), xs.end());
        if (*mm.second - *mm.first <= 30) return band.first;
    }
    return -1;
}

NotifyHit UnreadHit(const ScreenRect& region, int band, int click_dx, int click_dy) {
    NotifyHit hit;
    hit.found = true;
    hit.source = L"unread";
    hit.click_x = region.x + static_cast<int>(0.6 * region.w) + click_dx;
    // The middle of the band: band 3 gives 84 pixels below the top of the region.
    hit.click_y = region.y + band * 24 + 12 + click_dy;
    hit.label = FormatW(L"会话列表未读（y≈%d）", hit.click_y);
    hit.x = region.x;
    hit.y = region.y;
    hit.w = region.w;
    hit.h = region.h;
    // Built from the band, not the click point, so the key holds while the badge stays in its
    // band, whatever the click offsets are.
    hit.key = L"unread:" + std::to_wstring(band) + L":" + std::to_wstring(region.x);
    hit.click = true;
    return hit;
}

// ---- dedupe ---------------------------------------------------------------------------

bool NotifyDedupe::Suppresses(const std::wstring& key, double now, double dedupe_seconds) const {
    if (dedupe_seconds <= 0) return false;
    const auto it = handled_.find(key);
    // The limit itself still counts: a key handled at 100 with 45 seconds is suppressed up to and
    // including 145.
    return it != handled_.end() && now - it->second <= dedupe_seconds;
}

// Handling a key again overwrites its time and so restarts the period.
void NotifyDedupe::MarkHandled(const std::wstring& key, double now) { handled_[key] = now; }

void NotifyDedupe::Prune(const std::vector<std::wstring>& seen, double now) {
    const std::set<std::wstring> seen_set(seen.begin(), seen.end());
    for (auto it = handled_.begin(); it != handled_.end();) {
        // The 2 seconds bridge a pass that misses the notification: a key handled at 100 and
        // unseen at 101.5 is kept, at 102.5 it goes. Once forgotten, the same notification is
        // reported anew. A key that is still seen stays, however old.
        if (!seen_set.count(it->first) && now - it->second > 2.0)
            it = handled_.erase(it);
        else
            ++it;
    }
}

}  // namespace lmj
