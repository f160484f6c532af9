// The notification detectors against the workbench simulator under Xvfb and Wine: its message
// popup, a notice window, a change in the notification region and a red unread badge, each
// reported with a click point that opens the right conversation. Text is read by the product's
// OCR path (the Tesseract stand-in in the test prefix).
#include <memory>

#include "workbench/input_helpers.h"
#include "workbench/notify_detector.h"
#include "workbench/notify_sources.h"
#include "workbench/ocr_engine.h"
#include "workbench/window_helpers.h"
#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using sim::SimEvent;

class NotifyLive : public WorkbenchSimInputTest {
protected:
    void Select(const wchar_t* detect, double image_threshold = 6) {
        NotifySettings s;
        s.detect = detect;
        s.image_diff_threshold = image_threshold;
        detector_.SetSettings(s);
    }
    void StartOcr() {
        ocr_.scale = 2.0;  // the shipped `ocr_scale`
        std::wstring error;
        ASSERT_TRUE(ocr_.Start(&error)) << WideToUtf8(error);
    }
    NotifyHit Pass(bool with_ocr) { return detector_.Detect(sim_.MainWindow(), with_ocr ? &ocr_ : nullptr); }

    // Waits until the box on the screen shows dark text on a light ground, so that a pass sees
    // what the simulator has just drawn (a window not painted yet shows black under Wine).
    static void WaitForText(const sim::Box& box) {
        const sim::Box inside = {box.x + 4, box.y + 4, box.w - 8, box.h - 8};  // not the border
        CaptureWhen(Rect(inside), [](const Bitmap& b) {
            int dark = 0, light = 0;
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) {
                    const int g = Bitmap::GreyAt(b, x, y);
                    dark += g < 0x60;
                    light += g > 0xE0;
                }
            return dark > 0 && light > b.width * b.height / 2;
        });
    }

    // Clicks the hit's point and waits for the conversation it opens.
    SimEvent ClickAndWaitOpened(const NotifyHit& hit, long after) {
        SimEvent opened;
        EXPECT_TRUE(LeftClickAt(hit.click_x, hit.click_y));
        EXPECT_TRUE(sim_.WaitForEvent("opened", nullptr, 5000, &opened, after));
        return opened;
    }

    NotifyDetector detector_;
    OcrEngine ocr_;
};

TEST_F(NotifyLive, PopupAppearingAfterStartIsReportedWithItsPreviewAndOpensTheConversation) {
    StartOcr();
    Select(L"remind");
    EXPECT_FALSE(Pass(true).found) << "no popup at the start";
    ASSERT_TRUE(sim_.Command(L"buyer c2 这个锅有涂层吗\npopup c2"));
    WaitForText(sim::kPopupBox);

    const NotifyHit hit = Pass(true);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"remind", hit.source);
    EXPECT_EQ(L"这个锅有涂层吗", hit.preview) << "text: " << WideToUtf8(hit.text);
    EXPECT_EQ(1772, hit.click_x);
    EXPECT_EQ(930, hit.click_y);
    EXPECT_TRUE(hit.click);
    EXPECT_FALSE(Pass(true).found) << "the same popup again";

    const long seq = sim_.LastSeq();
    const SimEvent opened = ClickAndWaitOpened(hit, seq);
    EXPECT_EQ(L"c2", opened.Field("conv"));
    EXPECT_EQ(L"popup", opened.Field("trigger"));
}

TEST_F(NotifyLive, PopupOpenBeforeTheStartIsOnlyTheBaseline) {
    ASSERT_TRUE(sim_.Command(L"popup c3 可以开发票吗"));
    WaitForText(sim::kPopupBox);
    Select(L"remind");
    EXPECT_FALSE(Pass(false).found);
    ASSERT_TRUE(sim_.Command(L"popup hide"));
    EXPECT_FALSE(Pass(false).found);
    ASSERT_TRUE(sim_.Command(L"buyer c4 还在吗\npopup c4"));
    WaitForText(sim::kPopupBox);
    const NotifyHit hit = Pass(false);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"MsgRemindDlg 消息弹窗", hit.label) << "no OCR: no text";
}

TEST_F(NotifyLive, NoticeWindowGivesAWindowHitClickedAtItsCentre) {
    Select(L"window");
    EXPECT_FALSE(Pass(false).found) << "the first pass records what is open";
    ASSERT_TRUE(sim_.Command(L"notice n1 c3 买家消息提醒"));
    const NotifyHit hit = Pass(false);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"window", hit.source);
    EXPECT_EQ(L"买家消息提醒", hit.label);
    EXPECT_EQ(sim::kNoticeBox.x + sim::kNoticeBox.w / 2, hit.click_x);
    EXPECT_EQ(sim::kNoticeBox.y + sim::kNoticeBox.h / 2, hit.click_y);
    EXPECT_TRUE(hit.click);
    EXPECT_FALSE(Pass(false).found);

    const SimEvent opened = ClickAndWaitOpened(hit, sim_.LastSeq());
    EXPECT_EQ(L"c3", opened.Field("conv"));
    EXPECT_EQ(L"notice", opened.Field("trigger"));

    ASSERT_TRUE(sim_.Command(L"notice n2 - 3条待回复消息"));
    const NotifyHit panel = Pass(false);
    ASSERT_TRUE(panel.found);
    EXPECT_FALSE(panel.click) << "a shop panel title is not clicked";
}

TEST_F(NotifyLive, ChangedNotificationRegionGivesAnImageHit) {
    StartOcr();
    // A white window on the white panel changes the picture's mean by far less than the
    // default 6 %; the test lowers the threshold so that the drawn notice counts.
    Select(L"image", 0.1);
    EXPECT_FALSE(Pass(true).found) << "the first frame is the baseline";
    EXPECT_FALSE(Pass(true).found) << "nothing changed";
    ASSERT_TRUE(sim_.Command(L"window toast SimToast 1500 700 360 120 这个锅有涂层吗"));
    WaitForText(sim::Box{1500, 700, 360, 120});
    const NotifyHit hit = Pass(true);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"image", hit.source);
    EXPECT_NE(std::wstring::npos, hit.text.find(L"这个锅有涂层吗")) << WideToUtf8(hit.text);
    EXPECT_FALSE(hit.click);
    EXPECT_EQ(sim::kNotifyRegion.x, hit.x);
    EXPECT_EQ(ImageHitKey(hit.text), hit.key);
}

TEST_F(NotifyLive, BadgeGivesAnUnreadHitAtItsRow) {
    Select(L"unread");
    EXPECT_FALSE(Pass(false).found);
    ASSERT_TRUE(sim_.Command(L"buyer c3 发票抬头写公司\nbadge c3"));
    CaptureWhen(Rect(sim::BadgeBox(2)), [](const Bitmap& b) { return PixelRgb(b, 8, 8) == sim::kBadgeColour; });
    const NotifyHit hit = Pass(false);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(L"unread", hit.source);
    EXPECT_EQ(364, hit.click_x);
    const int row = (hit.click_y - sim::kListTop) / sim::kRowHeight;
    EXPECT_EQ(2, row) << "click y " << hit.click_y;

    const SimEvent opened = ClickAndWaitOpened(hit, sim_.LastSeq());
    EXPECT_EQ(L"c3", opened.Field("conv"));
    EXPECT_EQ(L"badge", opened.Field("trigger"));
    CaptureWhen(Rect(sim::BadgeBox(2)), [](const Bitmap& b) { return PixelRgb(b, 8, 8) != sim::kBadgeColour; });
    EXPECT_FALSE(Pass(false).found) << "opening the conversation clears its badge";
}

}  // namespace
}  // namespace lmj
