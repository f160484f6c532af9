#include "workbench/notify_detector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "core/config.h"
#include "core/text_util.h"
#include "detector_fakes.h"
#include "workbench/notify_text.h"

// Allocations of this test program are counted while a test asks for it, on its own thread.
namespace {
thread_local bool g_count_allocations = false;
thread_local int g_allocations = 0;
}  // namespace

// The replacements pair malloc with free; the compiler cannot see that new and delete are both
// replaced here and warns wherever they meet.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_count_allocations) ++g_allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace lmj {
namespace {

using fakes::FakeDesktop;
using fakes::ScriptedOcrEngine;

constexpr uintptr_t kWorkbench = 0x100;
constexpr uintptr_t kPopup = 0x200;
constexpr uint32_t kPid = 42;
const ScreenRect kNotifyRegion = {1152, 669, 768, 410};
const ScreenRect kUnreadRegion = {76, 540, 480, 518};

// A popup picture whose content (and so its hash) depends on `variant`.
Bitmap PopupPicture(int w, int h, int variant) {
    Bitmap b = fakes::Solid(w, h, 0xFF);
    fakes::Fill(&b, 0, 0, 8 * (variant + 1), h, 0x22, 0x22, 0x22);
    return b;
}

struct DetectorTest : ::testing::Test {
    FakeDesktop desk;
    NotifyDetector detector{desk.Seam()};

    void SetUp() override { desk.AddWindow(kWorkbench, L"WorkbenchSimMain", L"鹿鸣集工作台", 0, 0, 1920, 1080, kPid); }

    void Use(const wchar_t* detect) {
        NotifySettings s;
        s.detect = detect;
        detector.SetSettings(s);
    }
    void ShowPopup(int left, int top, int w, int h, int variant) {
        desk.RemoveWindow(kPopup);
        desk.AddWindow(kPopup, L"MsgRemindDlg", L"", left, top, w, h, kPid);
        desk.SetPicture({left, top, w, std::min(h / 2, 200)}, PopupPicture(w, std::min(h / 2, 200), variant));
    }
    NotifyHit Pass(OcrEngine* ocr = nullptr) { return detector.Detect(fakes::FakeHandle(kWorkbench), ocr); }
};

TEST_F(DetectorTest, PopupAppearingAfterStartIsReportedWithPreviewAndClickPoint) {
    ScriptedOcrEngine ocr;
    ocr.Say({L"1个账号 · 1条待回复消息", L"这个锅有涂层吗", L"179秒后超时"});
    Use(L"remind");
    EXPECT_FALSE(Pass(&ocr.engine).found) << "start: no popup";
    ShowPopup(1580, 890, 320, 160, 0);
    desk.now += 1.2;
    const NotifyHit hit = Pass(&ocr.engine);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"remind", hit.source);
    EXPECT_EQ(L"这个锅有涂层吗", hit.preview);
    EXPECT_NE(std::wstring::npos, hit.text.find(L"这个锅有涂层吗"));
    EXPECT_EQ(FirstUnits(hit.text, 36), hit.label);
    EXPECT_EQ(1772, hit.click_x);
    EXPECT_EQ(930, hit.click_y);
    EXPECT_TRUE(hit.click);
    EXPECT_EQ(1580, hit.x);
    EXPECT_EQ(160, hit.h);
    EXPECT_EQ(L"remind:" + std::to_wstring(kPopup) + L":" + PopupPictureHash(PopupPicture(320, 80, 0)), hit.key);
    ASSERT_FALSE(desk.captured.empty());
    EXPECT_EQ(80, desk.captured.back().h) << "the popup's upper half";
}

TEST_F(DetectorTest, PopupOpenAtStartIsNotReportedButTheNextOneIs) {
    Use(L"remind");
    ShowPopup(1580, 890, 320, 160, 0);
    EXPECT_FALSE(Pass().found);
    desk.now += 30;
    EXPECT_FALSE(Pass().found) << "still the same popup";
    desk.RemoveWindow(kPopup);
    EXPECT_FALSE(Pass().found);
    ShowPopup(1580, 890, 320, 160, 1);
    const NotifyHit hit = Pass();
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"MsgRemindDlg 消息弹窗", hit.label) << "no OCR engine: no text";
    EXPECT_TRUE(hit.text.empty());
}

TEST_F(DetectorTest, APopupHitCarriesWhatItShowedAndARetractedOneIsReportedAgainAtOnce) {
    ScriptedOcrEngine ocr;
    ocr.Say({L"1个账号 · 1条待回复消息", L"这个锅有涂层吗", L"179秒后超时"});
    Use(L"remind");
    Pass(&ocr.engine);
    ShowPopup(1580, 890, 320, 160, 0);
    desk.now += 1.2;
    const NotifyHit hit = Pass(&ocr.engine);
    ASSERT_TRUE(hit.found);
    // The engine compares these before its click: the popup's upper half, where it was taken,
    // and the bands of the two lines that name the message (not the countdown's).
    EXPECT_TRUE(hit.look.IsSet());
    EXPECT_EQ(1580, hit.look.rect.x);
    EXPECT_EQ(80, hit.look.rect.h);
    EXPECT_EQ(2u, hit.look.bands.size());
    detector.MarkHandled(hit);
    desk.now += 1;
    EXPECT_FALSE(Pass(&ocr.engine).found) << "handled: not reported while it stays";
    // The popup changed before the engine's click: it did not act, so the next pass reports the
    // popup again at once, within both the dedupe window and the least report interval.
    detector.Retract(hit);
    desk.now += 1;
    const NotifyHit again = Pass(&ocr.engine);
    ASSERT_TRUE(again.found);
    EXPECT_EQ(hit.key, again.key);
    EXPECT_EQ(0, detector.HitCounts()[L"remind"]) << "a retracted hit is not counted";
}

// A popup caught before it is drawn reads as nothing: it is not clicked unread at once but looked
// at again, and what it shows then is what the hit carries. One that still reads as nothing is
// clicked as before.
TEST_F(DetectorTest, APopupThatReadsAsNothingIsLookedAtOnceMoreBeforeItIsClickedUnread) {
    ScriptedOcrEngine ocr;
    Use(L"auto");  // the notice-window source sees the popup's window as well
    Pass(&ocr.engine);
    ShowPopup(1580, 890, 320, 160, 0);
    desk.now += 1.2;
    ocr.Say({});
    EXPECT_FALSE(Pass(&ocr.engine).found) << "nothing read: looked at again first";
    ocr.Say({L"1个账号 · 1条待回复消息", L"这个锅有涂层吗", L"179秒后超时"});
    desk.now += 0.3;
    const NotifyHit drawn = Pass(&ocr.engine);
    ASSERT_TRUE(drawn.found) << "reported at the next pass, within the least report interval";
    EXPECT_EQ(L"这个锅有涂层吗", drawn.preview);
    EXPECT_TRUE(drawn.look.IsSet());

    desk.RemoveWindow(kPopup);
    Pass(&ocr.engine);
    ShowPopup(1580, 890, 320, 160, 1);
    desk.now += 30;
    ocr.Say({});
    EXPECT_FALSE(Pass(&ocr.engine).found);
    desk.now += 0.3;
    const NotifyHit unread = Pass(&ocr.engine);
    ASSERT_TRUE(unread.found) << "still nothing read: clicked as before";
    EXPECT_EQ(L"MsgRemindDlg 消息弹窗", unread.label);
}

// The engine takes the sources' baseline anew when it starts, right before the chat's: a popup
// there then is only recorded, one that appears after is reported, however long the detector
// has run before.
TEST_F(DetectorTest, ABaselineTakenAnewRecordsWhatIsThereAndReportsWhatComesAfter) {
    Use(L"remind");
    Pass();
    ShowPopup(1580, 890, 320, 160, 0);
    ASSERT_TRUE(Pass().found) << "an earlier run reports the popup";
    desk.RemoveWindow(kPopup);
    Pass();
    ShowPopup(1580, 890, 320, 160, 1);
    detector.TakeBaseline(fakes::FakeHandle(kWorkbench), nullptr);
    desk.now += 30;
    EXPECT_FALSE(Pass().found) << "there at the new baseline: recorded only";
    ShowPopup(1580, 890, 320, 160, 2);
    EXPECT_TRUE(Pass().found) << "new after the baseline";
    // A source without a baseline of its own loses nothing found at the baseline.
    Use(L"unread");
    Bitmap list = fakes::Solid(480, 518, 0xFF);
    fakes::Fill(&list, 300, 16, 16, 16, 245, 34, 45);
    desk.SetPicture(kUnreadRegion, list);
    detector.TakeBaseline(fakes::FakeHandle(kWorkbench), nullptr);
    EXPECT_TRUE(Pass().found);
}

TEST_F(DetectorTest, TallPopupIsCapturedAtMost200High) {
    Use(L"remind");
    Pass();
    ShowPopup(1000, 300, 300, 500, 0);
    const NotifyHit hit = Pass();
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(200, desk.captured.back().h);
    EXPECT_EQ(300, desk.captured.back().w);
    EXPECT_EQ(1000 + 180, hit.click_x);
    EXPECT_EQ(300 + 95, hit.click_y);
}

TEST_F(DetectorTest, PopupCaptureFailureWarnsOncePerMinute) {
    Use(L"remind");
    desk.AddWindow(kPopup, L"MsgRemindDlg", L"", 1580, 890, 320, 160, kPid);  // no picture: fails
    const std::wstring warning = L"提醒弹窗截图失败（屏幕锁定 / 安全桌面），本轮跳过检测";
    for (int i = 0; i < 5; ++i, desk.now += 10) EXPECT_FALSE(Pass().found);
    EXPECT_EQ(1, desk.CountLogs(warning));
    desk.now += 30;
    Pass();
    EXPECT_EQ(2, desk.CountLogs(warning));
}

TEST_F(DetectorTest, NoticeWindowGivesAWindowHitAfterTheFirstPass) {
    Use(L"window");
    desk.AddWindow(0x300, L"WbNotice", L"旧通知", 1500, 800, 300, 120, kPid);
    EXPECT_FALSE(Pass().found) << "the first pass records what is open";
    EXPECT_FALSE(Pass().found);
    desk.AddWindow(0x301, L"WbNotice", L"买家消息", 1560, 900, 320, 140, kPid);
    const NotifyHit hit = Pass();
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"window", hit.source);
    EXPECT_EQ(L"买家消息", hit.label);
    EXPECT_EQ(1720, hit.click_x);
    EXPECT_EQ(970, hit.click_y);
    EXPECT_TRUE(hit.click);
    EXPECT_FALSE(Pass().found) << "unchanged";

    desk.AddWindow(0x302, L"WbNotice", L"3条待回复消息", 1560, 700, 320, 140, kPid);
    const NotifyHit panel = Pass();
    ASSERT_TRUE(panel.found);
    EXPECT_FALSE(panel.click);
}

TEST_F(DetectorTest, ForeignWindowWithoutKeywordIsNotReported) {
    Use(L"window");
    Pass();
    desk.AddWindow(0x300, L"Other", L"Calculator", 1500, 800, 300, 120, 7);
    EXPECT_FALSE(Pass().found);
}

struct ImageTest : DetectorTest {
    ScriptedOcrEngine ocr;
    Bitmap frame = fakes::Solid(768, 410, 0xFF);

    void SetUp() override {
        DetectorTest::SetUp();
        Use(L"image");
        ocr.Say({L"3条待回复消息"});
        desk.SetPicture(kNotifyRegion, frame);
        EXPECT_FALSE(Pass(&ocr.engine).found) << "first frame: baseline";
    }
    // Darkens a box of the region's picture.
    void Change(int x, int y, int w, int h) {
        fakes::Fill(&frame, x, y, w, h, 0x20, 0x20, 0x20);
        desk.SetPicture(kNotifyRegion, frame);
    }
};

TEST_F(ImageTest, NewTextInTheRegionGivesAnImageHitThatIsNotClicked) {
    ocr.Say({L"3条待回复消息", L"这个锅有涂层吗"});
    Change(100, 100, 400, 150);
    const NotifyHit hit = Pass(&ocr.engine);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"image", hit.source);
    EXPECT_EQ(L"这个锅有涂层吗", hit.text) << "the baseline text is taken out";
    EXPECT_EQ(L"这个锅有涂层吗", hit.label);
    EXPECT_TRUE(hit.preview.empty());
    EXPECT_FALSE(hit.click);
    EXPECT_EQ(ImageHitKey(L"这个锅有涂层吗"), hit.key);
    // The first line is 7 units wide (140 px) at (10, 4), 20 px high.
    EXPECT_EQ(1152 + 10 + 70, hit.click_x);
    EXPECT_EQ(669 + 4 + 10, hit.click_y);
    EXPECT_FALSE(Pass(&ocr.engine).found) << "the changed frame is the new reference";
}

TEST_F(ImageTest, SmallOrPanelOrBaselineChangesGiveNoHit) {
    ocr.Say({L"3条待回复消息", L"这个锅有涂层吗"});
    Change(100, 0, 70, 410);  // enough change, but a box only 70 px wide
    EXPECT_FALSE(Pass(&ocr.engine).found);

    ocr.Say({L"发送商品 库存：12"});
    Change(100, 300, 400, 100);
    EXPECT_FALSE(Pass(&ocr.engine).found);
    ASSERT_EQ(1, desk.CountLogs(L"image 源：右侧面板变化（发送商品"));
    EXPECT_EQ(1, desk.CountLogs(L"），不是买家消息，不点击"));

    ocr.Say({L"3条待回复消息"});
    Change(500, 100, 200, 200);
    EXPECT_FALSE(Pass(&ocr.engine).found) << "nothing beyond the baseline";

    ocr.Say({L"3条待回复消息", L"好"});
    Change(500, 300, 260, 110);
    EXPECT_FALSE(Pass(&ocr.engine).found) << "one unit left";
}

TEST_F(ImageTest, WithoutOcrNothingIsReported) {
    Change(100, 100, 400, 150);
    EXPECT_FALSE(Pass(nullptr).found);
}

// The image source's pass over a still region, the pass an idle assistant makes every poll
// interval, allocates nothing: the picture goes into the frame kept from the last pass and is
// told unchanged by its digest. A change after many still passes is still found.
TEST_F(DetectorTest, AStillRegionIsComparedWithoutAllocatingAndAChangeIsStillFound) {
    Bitmap screen = fakes::Solid(768, 410, 0xFF);
    DesktopSeam seam = desk.Seam();
    seam.capture_into = [&screen](const ScreenRect&, ScreenFrame* frame, std::wstring*) {
        return frame->Assign(screen);
    };
    NotifyDetector image(seam);
    ScriptedOcrEngine ocr;
    ocr.Say({L"这个锅有涂层吗"});
    EXPECT_FALSE(image.DetectImageChange(kNotifyRegion, nullptr).found) << "the first picture is the baseline";
    EXPECT_FALSE(image.DetectImageChange(kNotifyRegion, nullptr).found);

    bool found[5];
    g_allocations = 0;
    g_count_allocations = true;
    for (bool& f : found) f = image.DetectImageChange(kNotifyRegion, nullptr).found;
    g_count_allocations = false;
    EXPECT_EQ(0, g_allocations);
    for (bool f : found) EXPECT_FALSE(f);

    fakes::Fill(&screen, 100, 100, 400, 150, 0x20, 0x20, 0x20);
    const NotifyHit hit = image.DetectImageChange(kNotifyRegion, &ocr.engine);
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(L"这个锅有涂层吗", hit.text);
    EXPECT_FALSE(image.DetectImageChange(kNotifyRegion, &ocr.engine).found) << "the changed picture is the reference";
}

TEST_F(DetectorTest, UnreadBadgeGivesAHitOnItsRow) {
    Use(L"unread");
    Bitmap list = fakes::Solid(480, 518, 0xFF);
    fakes::Fill(&list, 300, 3 * 48 + 16, 16, 16, 245, 34, 45);  // the badge of the fourth row
    desk.SetPicture(kUnreadRegion, list);
    const NotifyHit hit = Pass();
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"unread", hit.source);
    EXPECT_EQ(364, hit.click_x);
    EXPECT_EQ(540 + 6 * 24 + 12, hit.click_y);
    EXPECT_EQ(L"unread:6:76", hit.key);
}

TEST_F(DetectorTest, EarlierSourceWinsLaterKeyStillCountsAsSeen) {
    Use(L"all");
    Bitmap list = fakes::Solid(480, 518, 0xFF);
    fakes::Fill(&list, 300, 16, 16, 16, 245, 34, 45);
    desk.SetPicture(kUnreadRegion, list);
    desk.SetPicture(kNotifyRegion, fakes::Solid(768, 410, 0xFF));

    const NotifyHit unread = Pass();
    ASSERT_EQ(L"unread", unread.source);
    detector.MarkHandled(unread);

    desk.now += 5;
    ShowPopup(1580, 890, 320, 160, 0);
    const NotifyHit popup = Pass();
    ASSERT_EQ(L"remind", popup.source) << "both found: the popup comes first";
    detector.MarkHandled(popup);

    desk.now += 5;
    EXPECT_FALSE(Pass().found) << "the badge handled 10 s ago is still suppressed";
    desk.now += 41;
    const NotifyHit again = Pass();
    EXPECT_EQ(L"unread", again.source) << "46 s after handling";
    EXPECT_EQ(1, detector.HitCounts()[L"unread"]);
}

TEST_F(DetectorTest, HandledHitComesBackAtOnceAfterItWentAway) {
    Use(L"unread");
    Bitmap list = fakes::Solid(480, 518, 0xFF);
    fakes::Fill(&list, 300, 16, 16, 16, 245, 34, 45);
    desk.SetPicture(kUnreadRegion, list);
    const NotifyHit hit = Pass();
    detector.MarkHandled(hit);
    desk.now += 1;
    EXPECT_FALSE(Pass().found);
    desk.SetPicture(kUnreadRegion, fakes::Solid(480, 518, 0xFF));
    desk.now += 0.5;
    EXPECT_FALSE(Pass().found);  // gone at t + 1.5: still remembered
    desk.now += 1;
    EXPECT_FALSE(Pass().found);  // gone at t + 2.5: forgotten
    desk.SetPicture(kUnreadRegion, list);
    desk.now += 1;
    EXPECT_TRUE(Pass().found) << "back 3.5 s after handling";
}

TEST_F(DetectorTest, ThrowingSourceIsLoggedAndTheOthersStillRun) {
    Use(L"all");
    desk.find_throws = true;
    Bitmap list = fakes::Solid(480, 518, 0xFF);
    fakes::Fill(&list, 300, 16, 16, 16, 245, 34, 45);
    desk.SetPicture(kUnreadRegion, list);
    const NotifyHit hit = Pass();
    EXPECT_EQ(L"unread", hit.source);
    EXPECT_EQ(1, desk.CountLogs(L"通知检测(remind)异常：boom"));
}

TEST(NotifyDetectorSettings, LoadSettingsReadsTheNotifyKeys) {
    Config config(L"Z:\\nonexistent\\config.json");
    NotifyDetector detector;
    detector.LoadSettings(config);
    NotifySettings s = detector.Settings();
    EXPECT_EQ(L"auto", s.detect);
    EXPECT_DOUBLE_EQ(45, s.dedupe_seconds);
    EXPECT_DOUBLE_EQ(12, s.remind_min_interval);
    EXPECT_DOUBLE_EQ(0.62, s.region.fy);
    EXPECT_DOUBLE_EQ(0.48, s.unread_region.fh);

    config.Set("notify.detect", JsonValue(L"UnRead"));
    config.Set("notify.dedupe_seconds", JsonValue(0));
    config.Set("notify.click_dx", JsonValue(-4));
    config.Set("notify.region.fw", JsonValue(0.01));
    config.Set("notify.window_class", JsonValue(L"WbNotice"));
    config.Set("notify.remind_min_interval", JsonValue(0));
    detector.LoadSettings(config);
    s = detector.Settings();
    EXPECT_EQ(L"unread", s.detect);
    EXPECT_DOUBLE_EQ(0, s.dedupe_seconds) << "not clamped";
    EXPECT_EQ(-4, s.click_dx);
    EXPECT_DOUBLE_EQ(0.01, s.region.fw);
    EXPECT_EQ(L"WbNotice", s.window_class);
    EXPECT_DOUBLE_EQ(0, s.remind_min_interval);

    config.Set("notify.detect", JsonValue(L" ALL"));
    detector.LoadSettings(config);
    EXPECT_EQ(L" all", detector.Settings().detect) << "lower-cased, not trimmed";
}

}  // namespace
}  // namespace lmj
