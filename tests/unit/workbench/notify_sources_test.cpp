/*
 * Pins down the rules that turn raw screen findings into notification hits, using made-up windows,
 * bitmaps and clock values, so no real window or wait is involved. The tests follow a pass: pick
 * sources and regions, find a popup, notice window, picture change or red badge, then build a hit
 * with click point and key, and lastly dedupe by that key. The trackers carry state from call to
 * call, so the order of calls inside a test is part of what it checks. Their first pass only
 * records a baseline, and times are plain seconds passed in by the caller.
 */
#include "workbench/notify_sources.h"

#include <gtest/gtest.h>

#include "core/text_util.h"
#include "detector_fakes.h"

namespace lmj {
namespace {

// ---- selection and regions -------------------------------------------------------------

TEST(SelectNotifySources, ByDetectValue) {
    using V = std::vector<std::wstring>;
    // Doubles as the fallback: a comma list, a value with a leading blank and an empty value all
    // give these three sources. Matching is therefore on the whole string, and unread badges are
    // searched only for exactly "all" or "unread".
    const V standard = {L"remind", L"window", L"image"};
    static const struct {
        const wchar_t* detect;  // as LoadSettings leaves it: lower-cased, untrimmed
        V expected;
    } cases[] = {
        {L"auto", standard},
        {L"all", {L"remind", L"window", L"image", L"unread"}},
        {L"remind", {L"remind"}},
        {L"window", {L"window"}},
        {L"image", {L"image"}},
        {L"unread", {L"unread"}},
        {L"remind,unread", standard},
        {L" all", standard},
        {L"", standard},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, SelectNotifySources(c.detect)) << WideToUtf8(c.detect);
}

// Products are cut to whole pixels, not rounded: 0.62 * 1080 = 669.6 gives 669, and 0.04 * 1920 =
// 76.8 gives 76. A 0.01 x 0.01 region would be 19 x 10 px and is raised to 120 x 100. The last row
// shows that the origin is not clamped to the screen: 1.5 * 1920 stays 2880 and -0.5 * 1080 stays
// -540.
TEST(NotifyRegionPixels, FractionsOfTheScreenWithMinimumSize) {
    static const struct {
        RegionFraction f;
        int x, y, w, h;
    } cases[] = {
        {{0.60, 0.62, 0.40, 0.38}, 1152, 669, 768, 410},
        {{0.04, 0.50, 0.25, 0.48}, 76, 540, 480, 518},
        {{0.60, 0.62, 0.01, 0.01}, 1152, 669, 120, 100},
        {{1.5, -0.5, 0.4, 0.4}, 2880, -540, 768, 432},
    };
    for (const auto& c : cases) {
        const ScreenRect r = NotifyRegionPixels(c.f, 1920, 1080);
        EXPECT_EQ(c.x, r.x);
        EXPECT_EQ(c.y, r.y);
        EXPECT_EQ(c.w, r.w);
        EXPECT_EQ(c.h, r.h);
    }
}

// ---- popup state ------------------------------------------------------------------------

TEST(PopupTracker, FirstPopupAfterAnEmptyStartIsReported) {
    PopupTracker p;
    // A pass without a popup also counts as the baseline. Without this call the first Seen would
    // be taken as the baseline and return false, as the next test shows.
    p.Gone();  // nothing on the screen at the first pass
    EXPECT_TRUE(p.baseline_taken());
    EXPECT_TRUE(p.Seen(L"111", 1000, 12));
    EXPECT_DOUBLE_EQ(1000, p.last_hit_time());
}

TEST(PopupTracker, PopupOpenAtTheStartIsOnlyRecorded) {
    PopupTracker p;
    EXPECT_FALSE(p.Seen(L"111", 1000, 12));
    EXPECT_FALSE(p.Seen(L"111", 1001, 12));
    p.Gone();
    EXPECT_TRUE(p.Seen(L"222", 1020, 12)) << "a new popup after the first closed";
}

// A change that comes too soon is stored although it is not reported, so it is lost rather than
// delayed: B arrives 5 s after the hit at 100, and at 120 it equals the stored hash. The interval
// counts from the last reported hit, not from the last change, which is why C at 121 passes with
// 21 s.
TEST(PopupTracker, ReportRulesOverTime) {
    // (present?, hash, now) steps after an empty first pass; min interval 12 s.
    static const struct {
        bool present;
        const wchar_t* hash;
        double now;
        bool reported;
    } steps[] = {
        {true, L"A", 100, true},  {true, L"A", 101, false},  // unchanged while present
        {true, L"B", 105, false},                            // changed 5 s after a hit: too soon
        {true, L"B", 120, false},                            // ... and not later either: B is already stored
        {true, L"C", 121, true},                             // changed again, 21 s after the last hit
        {false, L"", 122, false}, {true, L"C", 125, false},  // back after a pass away, but 4 s after the hit
        {false, L"", 130, false}, {true, L"C", 140, true},   // back again, 19 s after the hit
    };
    PopupTracker p;
    p.Gone();
    for (const auto& s : steps) {
        if (!s.present) {
            // Gone must clear the stored hash, otherwise C coming back at 140 would look unchanged
            // and never be reported again.
            p.Gone();
            EXPECT_FALSE(p.present());
            EXPECT_TRUE(p.last_hash().empty());
            continue;
        }
        EXPECT_EQ(s.reported, p.Seen(s.hash, s.now, 12)) << "at " << s.now;
    }
}

// With an interval of 0 the time check drops out and only the state decides: B at 10.5 counts
// although A was reported 0.5 s before, B at 11 is unchanged, and B at 11.5 counts again because
// Gone came in between.
TEST(PopupTracker, ZeroIntervalReportsEveryAppearanceAndChange) {
    PopupTracker p;
    p.Gone();
    EXPECT_TRUE(p.Seen(L"A", 10, 0));
    EXPECT_TRUE(p.Seen(L"B", 10.5, 0));
    EXPECT_FALSE(p.Seen(L"B", 11, 0));
    p.Gone();
    EXPECT_TRUE(p.Seen(L"B", 11.5, 0));
}

// The hash reads a grid of samples, not every pixel, so a small change between the sample points
// goes unnoticed. For a height of 80 the sample rows start 0, 3, 6, 10.
TEST(PopupPictureHash, SamplesDecideTheHash) {
    const Bitmap a = fakes::Solid(320, 80, 0xFF);
    Bitmap b = a;
    const std::wstring white = PopupPictureHash(a);
    EXPECT_EQ(white, PopupPictureHash(b));
    EXPECT_FALSE(white.empty());
    EXPECT_EQ(std::wstring::npos, white.find_first_not_of(L"0123456789"));
    // Row 1 is not a sample row (rows at 80 * i / 24), column 0 of row 0 is.
    b.pixels[(1 * 320 + 0) * 4] = 0;
    b.pixels[(1 * 320 + 0) * 4 + 1] = 0;
    b.pixels[(1 * 320 + 0) * 4 + 2] = 0;
    EXPECT_EQ(white, PopupPictureHash(b));
    // Pixel (0, 0) lies on the grid, so blackening its three colour bytes alone must change the
    // hash.
    b.pixels[0] = b.pixels[1] = b.pixels[2] = 0;
    EXPECT_NE(white, PopupPictureHash(b));
}

// ---- notice windows ---------------------------------------------------------------------

constexpr uintptr_t kWorkbench = 0x100;
constexpr uint32_t kWorkbenchPid = 42;
// The limits apply to a window's centre and are looser than the region vertically: 567 is 102 px
// above its top and 1199 is 120 px below its bottom (669 + 410 = 1079). Horizontally they are
// tighter, as 1382 lies 230 px inside the left edge.
const ScreenRect kRegion = {1152, 669, 768, 410};  // cx >= 1382, 567 <= cy <= 1199

// Takes position and size and stores edges, so the centre is left + w / 2 and top + h / 2. The pid
// defaults to the workbench's; rows that need a foreign window pass 7, and 0 stands for a pid that
// cannot be read.
NoticeWindow Window(uintptr_t hwnd, const wchar_t* cls, const wchar_t* title, int left, int top, int w, int h,
                    uint32_t pid = kWorkbenchPid) {
    NoticeWindow n;
    n.hwnd = hwnd;
    n.class_name = cls;
    n.title = title;
    n.left = left;
    n.top = top;
    n.right = left + w;
    n.bottom = top + h;
    n.pid = pid;
    return n;
}

// Each window is ranked alone, so a result of size 1 means it passed the filter. Edge rows differ
// from a passing one by a single pixel: left 1231 puts the centre at 1231 + 150 = 1381 and fails,
// 1232 gives 1382 and passes. The last row passes without title or workbench pid, because
// ownership only affects the score here and is judged later by NoticeCandidateQualifies.
TEST(RankNoticeWindows, WhichWindowsAreCandidates) {
    static const struct {
        const char* name;
        NoticeWindow window;
        bool candidate;
    } cases[] = {
        {"plain notice", Window(1, L"NoticeWnd", L"新消息", 1500, 800, 300, 120), true},
        {"the workbench itself", Window(kWorkbench, L"Main", L"新消息", 1500, 800, 300, 120), false},
        {"149 px wide", Window(2, L"NoticeWnd", L"新消息", 1500, 800, 149, 120), false},
        {"150 px wide", Window(3, L"NoticeWnd", L"新消息", 1500, 800, 150, 120), true},
        {"1001 px wide", Window(4, L"NoticeWnd", L"新消息", 1000, 800, 1001, 120), false},
        {"59 px high", Window(5, L"NoticeWnd", L"新消息", 1500, 800, 300, 59), false},
        {"600 px high", Window(6, L"NoticeWnd", L"新消息", 1500, 600, 300, 600), true},
        {"excluded class", Window(7, L"MessageNoticeWnd", L"新消息", 1500, 800, 300, 120), false},
        {"excluded title", Window(8, L"NoticeWnd", L"文件资源管理器", 1500, 800, 300, 120), false},
        {"消息提示 title", Window(9, L"NoticeWnd", L"消息提示", 1500, 800, 300, 120), false},
        {"centre left of 1382", Window(10, L"NoticeWnd", L"新消息", 1231, 800, 300, 120), false},
        {"centre at 1382", Window(11, L"NoticeWnd", L"新消息", 1232, 800, 300, 120), true},
        {"centre above 567", Window(12, L"NoticeWnd", L"新消息", 1500, 506, 300, 120), false},
        {"centre at 567", Window(13, L"NoticeWnd", L"新消息", 1500, 507, 300, 120), true},
        {"centre at 1199", Window(14, L"NoticeWnd", L"新消息", 1500, 1139, 300, 120), true},
        {"centre below 1199", Window(15, L"NoticeWnd", L"新消息", 1500, 1140, 300, 120), false},
        {"untitled, other process", Window(16, L"Other", L"", 1500, 800, 300, 120, 7), true},
    };
    for (const auto& c : cases) {
        const auto ranked = RankNoticeWindows({c.window}, kWorkbench, kWorkbenchPid, kRegion, L"");
        EXPECT_EQ(c.candidate, ranked.size() == 1) << c.name;
    }
}

// The tie-breaker is (centre x + centre y) / 1000, which favours windows further right and down:
// window 5 gets (1750 + 960) / 1000 = 2.71 against 2.51 for window 3. On a screen of this size it
// stays far below the 40 points of a keyword, so it cannot overturn a real difference.
TEST(RankNoticeWindows, ScoreOrdersWorkbenchKeywordAndConfiguredClass) {
    const std::vector<NoticeWindow> windows = {
        Window(1, L"Other", L"", 1500, 800, 300, 120, 7),          // 0 + tie-breaker
        Window(2, L"Other", L"买家咨询", 1500, 800, 300, 120, 7),  // 40
        Window(3, L"WbPopup", L"", 1500, 800, 300, 120),           // 100
        Window(4, L"UserClass", L"", 1500, 800, 300, 120, 7),      // 200
        Window(5, L"WbPopup", L"", 1600, 900, 300, 120),           // 100, further right and down
    };
    const auto ranked = RankNoticeWindows(windows, kWorkbench, kWorkbenchPid, kRegion, L"UserClass");
    ASSERT_EQ(5u, ranked.size());
    const uintptr_t order[] = {4, 5, 3, 2, 1};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(order[i], ranked[i].hwnd) << i;
    EXPECT_NEAR(200 + (1650 + 860) / 1000.0, ranked[0].score, 1e-9);
}

TEST(NoticeCandidateQualifies, WorkbenchClassOrKeyword) {
    // Both windows have the same place and no points, so the indexes below rely on ties keeping
    // the input order. They also rely on pid 0 earning nothing for matching a workbench pid of 0,
    // which would move the second window to the front.
    auto ranked = RankNoticeWindows(
        {Window(1, L"Other", L"", 1500, 800, 300, 120, 7), Window(2, L"Other", L"", 1500, 800, 300, 120, 0)},
        kWorkbench, 0, kRegion, L"");
    ASSERT_EQ(2u, ranked.size());
    EXPECT_FALSE(NoticeCandidateQualifies(ranked[0], kWorkbenchPid, L""));
    EXPECT_TRUE(NoticeCandidateQualifies(ranked[0], 7, L""));
    EXPECT_TRUE(NoticeCandidateQualifies(ranked[0], kWorkbenchPid, L"Other"));
    // Without a workbench (pid 0) a window whose pid cannot be read is not the workbench's.
    EXPECT_FALSE(NoticeCandidateQualifies(ranked[1], 0, L""));
    ranked[0].title = L"通知";
    EXPECT_TRUE(NoticeCandidateQualifies(ranked[0], kWorkbenchPid, L""));
}

// The key holds the class, left and top divided by 20, and the first 24 units of the label: 1519 /
// 20 gives 75 and 839 / 20 gives 41. A window that shifts within a 20 px cell keeps its key and
// still dedupes. The offsets 3 and -2 move only the click point, from the centre 1669, 899.
TEST(NoticeWindowHit, FieldsLabelAndKey) {
    auto ranked =
        RankNoticeWindows({Window(1, L"WbNotice", L"", 1519, 839, 300, 120)}, kWorkbench, kWorkbenchPid, kRegion, L"");
    ASSERT_EQ(1u, ranked.size());
    NotifyHit hit = NoticeWindowHit(ranked[0], 3, -2);
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(L"window", hit.source);
    EXPECT_EQ(L"WbNotice 弹窗", hit.label);
    EXPECT_EQ(L"", hit.text);
    EXPECT_TRUE(hit.click);
    EXPECT_EQ(1669 + 3, hit.click_x);
    EXPECT_EQ(899 - 2, hit.click_y);
    EXPECT_EQ(1519, hit.x);
    EXPECT_EQ(120, hit.h);
    EXPECT_EQ(L"win:WbNotice:75:41:WbNotice 弹窗", hit.key);

    ranked[0].title = L"3条待回复消息";
    hit = NoticeWindowHit(ranked[0], 0, 0);
    EXPECT_FALSE(hit.click) << "shop panel title: no click";
    EXPECT_EQ(L"3条待回复消息", hit.label);

    // This title has 27 units, so the key drops the last three.
    ranked[0].title = L"买家消息：这个锅有涂层吗，请尽快回复，谢谢你呀，在线等";
    hit = NoticeWindowHit(ranked[0], 0, 0);
    EXPECT_TRUE(hit.click);
    EXPECT_EQ(L"win:WbNotice:75:41:" + ranked[0].title.substr(0, 24), hit.key);

    // -39 / 20 is -1.95 and becomes -1; rounding down would give -2 and a different key.
    ranked[0].left = -39;
    EXPECT_EQ(0u, NoticeWindowHit(ranked[0], 0, 0).key.find(L"win:WbNotice:-1:")) << "truncates toward zero";
}

// Step returns the index of the best new window in the ranked list, or -1 for none, so the list
// passed in must be kept to look the window up.
TEST(NoticeWindowTracker, FirstPassRecordsThenChangesAreReported) {
    NoticeWindow a = Window(1, L"WbNotice", L"新消息", 1500, 800, 300, 120);
    NoticeWindow b = Window(2, L"WbNotice", L"新消息", 1500, 700, 300, 120);
    auto rank = [](const std::vector<NoticeWindow>& ws) {
        return RankNoticeWindows(ws, kWorkbench, kWorkbenchPid, kRegion, L"");
    };
    NoticeWindowTracker t;
    EXPECT_EQ(-1, t.Step(rank({a})));
    EXPECT_FALSE(t.baseline_pending());
    EXPECT_EQ(-1, t.Step(rank({a}))) << "nothing changed";
    // One pixel is enough to make a window count as new, unlike the coarse key of NoticeWindowHit.
    // With b added there are two new windows, and a leads with a tie-breaker of 2.511 against
    // 2.410.
    a.left += 1;
    a.right += 1;
    auto moved = rank({a, b});
    const int changed = t.Step(moved);
    ASSERT_GE(changed, 0);
    EXPECT_EQ(1u, moved[static_cast<size_t>(changed)].hwnd) << "higher score of the two new ones";
    EXPECT_EQ(-1, t.Step(rank({a, b}))) << "both are recorded now";
    // The record is replaced on each pass, so an empty pass forgets both windows and b is new
    // again in the next one.
    EXPECT_EQ(-1, t.Step(rank({})));
    EXPECT_EQ(0, t.Step(rank({b}))) << "a window that dropped out counts as new when it returns";
}

// ---- image change -----------------------------------------------------------------------

TEST(ChangedBoxQualifies, SizeAndCoverage) {
    // A box must be at least 80 wide and 40 high, and must not cover too much of the region, since
    // a change that large is more than one notice. The rows bracket that limit: 700 x 263 is 58.5
    // % of the 314880 px and passes, 768 x 287 is 70 % and fails.
    static const struct {
        ScreenRect box;
        bool ok;
    } cases[] = {
        {{0, 0, 80, 40}, true},    {{0, 0, 79, 200}, false},
        {{0, 0, 200, 39}, false},  {{0, 0, 700, 263}, true},  // 65.0 % of 768 x 410 is 204672 px: 184100 here
        {{0, 0, 768, 287}, false},                            // 70 %
        {{0, 0, 768, 346}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ok, ChangedBoxQualifies(c.box, 768, 410)) << c.box.w << "x" << c.box.h;
}

// Only the first occurrence is cut: "ab ab" loses its first "ab" and the blank left over is
// trimmed. With an empty baseline the text comes back untouched, outer blanks included.
TEST(RemoveBaselineText, FirstOccurrenceThenTrim) {
    static const struct {
        const wchar_t* text;
        const wchar_t* baseline;
        const wchar_t* expected;
    } cases[] = {
        {L"3条待回复消息 在吗", L"3条待回复消息", L"在吗"},
        {L"3条待回复消息", L"3条待回复消息", L""},
        {L"ab ab", L"ab", L"ab"},
        {L"新内容", L"旧内容", L"新内容"},
        {L" 新内容 ", L"", L" 新内容 "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, RemoveBaselineText(c.text, c.baseline));
}

// Texts that differ only from unit 81 on share a key and dedupe as one; a difference in the first
// unit separates them.
TEST(ImageHitKey, HashOfTheFirst80Units) {
    const std::wstring head(80, L'好');
    EXPECT_EQ(ImageHitKey(head + L"甲"), ImageHitKey(head + L"乙"));
    EXPECT_NE(ImageHitKey(L"甲" + head), ImageHitKey(L"乙" + head));
    // FNV-1a over the two bytes 0x61, 0x00.
    EXPECT_EQ(L"img:" + std::to_wstring(Fnv1aUnits(L"a")), ImageHitKey(L"a"));
    // Fixes the absolute value, because the line above compares two functions that would drift
    // together if the hash changed.
    EXPECT_EQ(0x089be207b544f1e4ull, Fnv1aUnits(L"a"));
    EXPECT_EQ(L"img:14695981039346656037", ImageHitKey(L""));
}

// ---- unread badges ----------------------------------------------------------------------

Bitmap White(int w, int h) { return fakes::Solid(w, h, 0xFF); }

void Paint(Bitmap* b, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t bl) {
    fakes::Fill(b, x, y, w, h, r, g, bl);
}

// The picture is cut into bands 24 px high and the result is a band index: y = 80 lies in band 3
// (72 to 95). The badge at y = 90 reaches into band 4 but is reported for the upper one. Columns
// left of 30 % of the width are skipped (480 * 0.30 = 144), a lone red sample is treated as noise,
// and a wide red bar is no badge.
TEST(FindUnreadBand, BadgeShapesAndPlaces) {
    const int W = 480, H = 518;  // x0 = 144
    static const struct {
        const char* name;
        int x, y, w, h;
        int band;
    } cases[] = {
        {"16 px badge", 300, 80, 16, 16, 3},       {"badge across a band edge", 300, 90, 16, 16, 3},
        {"bar 100 px long", 200, 80, 100, 10, -1}, {"single sample", 300, 80, 1, 1, -1},
        {"two samples", 300, 80, 3, 1, 3},         {"left 30 %", 40, 80, 16, 16, -1},
        {"just right of x0", 144, 80, 16, 16, 3},
    };
    for (const auto& c : cases) {
        Bitmap b = White(W, H);
        Paint(&b, c.x, c.y, c.w, c.h, 245, 34, 45);
        EXPECT_EQ(c.band, FindUnreadBand(b, W)) << c.name;
    }
    // The lower badge is painted first, so the expected 3 comes from the position and not from the
    // drawing order.
    Bitmap two = White(W, H);
    Paint(&two, 300, 7 * 24 + 4, 16, 16, 245, 34, 45);
    Paint(&two, 300, 3 * 24 + 4, 16, 16, 245, 34, 45);
    EXPECT_EQ(3, FindUnreadBand(two, W)) << "the topmost badge";
    EXPECT_EQ(-1, FindUnreadBand(Bitmap(), W));
}

TEST(IsBadgePixel, RedOnly) {
    EXPECT_TRUE(IsBadgePixel(245, 34, 45));
    EXPECT_FALSE(IsBadgePixel(190, 20, 20));
    EXPECT_FALSE(IsBadgePixel(255, 95, 20));
    EXPECT_FALSE(IsBadgePixel(255, 150, 150));
    EXPECT_FALSE(IsBadgePixel(0x3D, 0x63, 0xE9));
}

// The click lands at 60 % of the region's width (480 * 0.6 = 288) and in the middle of the band (3
// * 24 + 12 = 84). The label shows the y after the offset, 629, while the key uses only the band
// and the region's left edge, so changing the offset does not change the key.
TEST(UnreadHit, ClickOnTheBadgeRow) {
    const NotifyHit hit = UnreadHit({76, 540, 480, 518}, 3, 0, 5);
    EXPECT_TRUE(hit.found);
    EXPECT_TRUE(hit.click);
    EXPECT_EQ(L"unread", hit.source);
    EXPECT_EQ(76 + 288, hit.click_x);
    EXPECT_EQ(540 + 84 + 5, hit.click_y);
    EXPECT_EQ(L"会话列表未读（y≈629）", hit.label);
    EXPECT_EQ(L"unread:3:76", hit.key);
    EXPECT_TRUE(hit.text.empty());
    EXPECT_EQ(518, hit.h);
}

// ---- dedupe -----------------------------------------------------------------------------

TEST(NotifyDedupe, SuppressWhileRecentAndForgetWhenGone) {
    NotifyDedupe d;
    const double t = 1000;
    EXPECT_FALSE(d.Suppresses(L"k", t, 45)) << "never handled";
    d.MarkHandled(L"k", t);
    // The window is inclusive: 45 s after handling the key is still suppressed, at 46 s it is not.
    // The expired key stays stored, since only Prune removes it.
    static const struct {
        double at;
        bool suppressed;
    } cases[] = {{t + 10, true}, {t + 45, true}, {t + 46, false}};
    for (const auto& c : cases) EXPECT_EQ(c.suppressed, d.Suppresses(L"k", c.at, 45)) << c.at;
    EXPECT_FALSE(d.Suppresses(L"k", t, 0)) << "0 suppresses nothing";
    EXPECT_FALSE(d.Suppresses(L"k", t, -5));

    d.Prune({}, t + 1.5);
    EXPECT_TRUE(d.Holds(L"k")) << "still remembered 1.5 s after handling";
    d.Prune({L"k"}, t + 30);
    EXPECT_TRUE(d.Holds(L"k")) << "seen in the pass";
    // The time goes back from t + 30 on purpose. The key is dropped at 2.01 s after handling, so
    // being seen in the earlier pass kept it but did not renew its handled time.
    d.Prune({L"other"}, t + 2.01);
    EXPECT_FALSE(d.Holds(L"k"));
    EXPECT_EQ(0u, d.size());
}

}  // namespace
}  // namespace lmj
