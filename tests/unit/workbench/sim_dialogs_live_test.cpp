// The simulator's pending list and service-attitude prompt, checked against what the assistant
// reads of them: the list's header and rows as OCR lines in the notify region, the prompt's
// texts and its "去修改" button (light or blue), and what clicks and sends do to them.
#include "workbench/input_helpers.h"
#include "workbench/ocr_engine.h"
#include "workbench/ocr_text.h"
#include "workbench/preview_text.h"
#include "workbench/relogin_rules.h"
#include "workbench/service_prompt_text.h"
#include "workbench/window_helpers.h"
#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using sim::SimEvent;

class SimDialogs : public WorkbenchSimInputTest {
protected:
    void SetUp() override {
        WorkbenchSimInputTest::SetUp();
        ocr_.scale = 2.0;
        std::wstring error;
        ASSERT_TRUE(ocr_.Start(&error)) << WideToUtf8(error);
    }
    // Lines of a screen box once its picture holds some dark text.
    std::vector<OcrLine> Read(const sim::Box& box) {
        const Bitmap shot = CaptureWhen(Rect(box), [](const Bitmap& b) {
            for (int y = 0; y < b.height; y += 2)
                for (int x = 0; x < b.width; x += 2)
                    if (Bitmap::GreyAt(b, x, y) < 0x60) return true;
            return false;
        });
        return ocr_.Recognize(shot, 0);
    }
    // The prompt as the assistant reads it in service_prompt.region of the window: its texts,
    // and "去修改" found inside the button's box; where that is on the screen.
    void ReadPrompt(const sim::Box& edit_button, POINT* edit) {
        const sim::Box region = {537, 712, 998, 324};
        const std::vector<OcrLine> lines = Read(region);
        std::wstring joined;
        for (const OcrLine& l : lines) joined += NormalizeLine(l.text) + L" ";
        EXPECT_TRUE(IsServicePromptText(joined)) << WideToUtf8(joined);
        int bx = 0, by = 0;
        std::wstring caption;
        ASSERT_TRUE(FindEditButton(lines, &bx, &by, &caption)) << Describe(lines);
        *edit = POINT{region.x + bx, region.y + by};
        EXPECT_TRUE(edit_button.Contains(edit->x, edit->y)) << bx << "," << by;
    }
    bool Type(const std::wstring& text) {
        if (!ClickInputBox()) return false;
        const bool ok = PasteAndSend(text, L"enter", 250);
        ReleaseAllInputs();
        return ok;
    }
    static std::string Describe(const std::vector<OcrLine>& lines) {
        std::string out;
        for (const OcrLine& l : lines) out += "\n  " + WideToUtf8(l.text);
        return out;
    }

    OcrEngine ocr_;
};

TEST_F(SimDialogs, PendingListReadsAsHeaderAndRowsAndARowOpensItsConversation) {
    ASSERT_TRUE(sim_.Command(L"buyer c2 配方\nbuyer c4 在吗\npending add c2 配方 167秒后超时\npending add c4 在吗"));
    const std::vector<OcrLine> lines = Read(sim::kNotifyRegion);
    const OcrLine* header = nullptr;
    for (const OcrLine& l : lines) {
        const std::wstring t = NormalizeLine(l.text);
        if (t.find(L"待回复") != std::wstring::npos && t.find(L"消息") != std::wstring::npos) {
            header = &l;
            break;
        }
    }
    ASSERT_NE(nullptr, header) << Describe(lines);
    const double header_centre = header->y + header->h * 0.5;
    std::vector<std::wstring> rows;
    for (const OcrLine& l : lines) {
        const double centre = l.y + l.h * 0.5;
        if (centre > header_centre + 16 && centre <= header_centre + 190 && l.x >= header->x - 30)
            rows.push_back(CleanPreviewText(NormalizeLine(l.text)));
    }
    EXPECT_EQ((std::vector<std::wstring>{L"配方", L"在吗"}), rows) << Describe(lines);

    const long seq = sim_.LastSeq();
    const int y = sim::kPendingRowY + sim::kPendingRowStep + 12;
    ASSERT_TRUE(LeftClickAt(sim::kPendingTextX + 20, y));
    SimEvent opened;
    ASSERT_TRUE(sim_.WaitForEvent("opened", nullptr, 5000, &opened, seq));
    EXPECT_EQ(L"c4", opened.Field("conv"));
    EXPECT_EQ(L"row", opened.Field("trigger"));

    ASSERT_TRUE(Type(L"在的亲"));
    ASSERT_TRUE(sim_.WaitForEvent("sent", nullptr, 10000, nullptr, seq));
    const std::vector<OcrLine> after = Read(sim::kPendingPanel);
    std::wstring joined;
    for (const OcrLine& l : after) joined += NormalizeLine(l.text) + L"|";
    EXPECT_NE(std::wstring::npos, joined.find(L"1条待回复消息")) << WideToUtf8(joined);
    EXPECT_EQ(std::wstring::npos, joined.find(L"在吗")) << "the answered row left the list";
}

TEST_F(SimDialogs, RepeatedReplyRaisesThePromptThatEditKeepsAndContinueSends) {
    ASSERT_TRUE(sim_.Command(L"prompt on\nopen c2"));
    const std::wstring repeat = L"长30厘米，宽20厘米，高15厘米。";  // c2's last seller message
    const long seq = sim_.LastSeq();
    ASSERT_TRUE(Type(repeat));
    SimEvent shown;
    ASSERT_TRUE(sim_.WaitForEvent("prompt_shown", nullptr, 10000, &shown, seq));
    EXPECT_EQ(L"c2", shown.Field("conv"));
    EXPECT_TRUE(sim_.EventsAfter(seq, "sent").empty()) << "the repeated reply was not sent";

    POINT edit = {};
    ASSERT_NO_FATAL_FAILURE(ReadPrompt(sim::kPromptEdit, &edit));
    ASSERT_TRUE(LeftClickAt(edit.x, edit.y));
    ASSERT_TRUE(sim_.WaitForEvent("prompt_edit", nullptr, 5000, nullptr, seq));

    // Enter again raises it again; 继续发送 sends the text that stayed in the box.
    const long before_enter = sim_.LastSeq();
    PressKeyChord({VK_RETURN});
    ReleaseAllInputs();
    ASSERT_TRUE(sim_.WaitForEvent("prompt_shown", nullptr, 5000, nullptr, before_enter));
    CaptureWhen(Rect(sim::kPromptContinue), [](const Bitmap& b) { return PixelRgb(b, 4, 20) != 0; });
    ASSERT_TRUE(LeftClickAt(sim::kPromptContinue.x + 60, sim::kPromptContinue.y + 20));
    SimEvent sent;
    ASSERT_TRUE(sim_.WaitForEvent("sent", nullptr, 5000, &sent, seq));
    EXPECT_EQ(repeat, sent.Field("text"));
    EXPECT_EQ(L"prompt", sent.Field("via"));
}

TEST_F(SimDialogs, BlueVariantHasOneBlueButtonInThePromptRegion) {
    ASSERT_TRUE(sim_.Command(L"prompt blue\nopen c3"));
    const long seq = sim_.LastSeq();
    ASSERT_TRUE(Type(L"可以的，下单时备注抬头和税号即可。"));
    ASSERT_TRUE(sim_.WaitForEvent("prompt_shown", nullptr, 10000, nullptr, seq));
    const sim::Box region = {537, 712, 998, 324};
    const Bitmap shot = CaptureWhen(Rect(region), [&](const Bitmap& b) {
        return PixelRgb(b, sim::kPromptEdit.x - region.x + 6, sim::kPromptEdit.y - region.y + 6) == sim::kButtonBlue;
    });
    int cx = 0, cy = 0, cells = 0, w = 0, h = 0;
    ASSERT_TRUE(FindBlueButton(shot, &cx, &cy, &cells, &w, &h)) << cells << " " << w << "x" << h;
    EXPECT_TRUE(sim::kPromptEdit.Contains(region.x + cx, region.y + cy)) << cx << "," << cy;
}

// "prompt cover" lays the prompt over the input box: its window covers the input point, so the
// assistant's click there reaches the prompt and not the box, while its texts and "去修改"
// stay readable inside the prompt region. "prompt show" lays it there at a moment of the test's
// choosing.
TEST_F(SimDialogs, TheCoveringPromptLiesOverTheInputBoxWithItsButtonsInThePromptRegion) {
    ASSERT_TRUE(sim_.Command(L"prompt cover\nopen c2"));
    const long seq = sim_.LastSeq();
    ASSERT_TRUE(Type(L"长30厘米，宽20厘米，高15厘米。"));  // c2's last seller message again
    ASSERT_TRUE(sim_.WaitForEvent("prompt_shown", nullptr, 10000, nullptr, seq));
    HWND prompt = FindWindowW(L"SimServicePrompt", nullptr);
    ASSERT_TRUE(prompt != nullptr);
    RECT r = {};
    GetWindowRect(prompt, &r);
    const RECT input = {567, 940, 1340, 1032};  // the input region the assistant reads
    RECT overlap = {};
    EXPECT_TRUE(IntersectRect(&overlap, &r, &input)) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    EXPECT_TRUE(PtInRect(&r, POINT{sim::kInputPointX, sim::kInputPointY}));

    POINT edit = {};
    ASSERT_NO_FATAL_FAILURE(ReadPrompt(sim::kPromptCoverEdit, &edit));

    // The assistant's click at the input point lands on the prompt, not in the box.
    // (A click on a small window of the simulator's after it tells when that click was handled:
    // input is handled in order.)
    ASSERT_TRUE(sim_.Command(L"window probe SimProbe 20 60 40 40"));
    long before = sim_.LastSeq();
    ASSERT_TRUE(LeftClickAt(sim::kInputPointX, sim::kInputPointY));
    ASSERT_TRUE(LeftClickAt(40, 80));
    SimEvent probe;
    ASSERT_TRUE(sim_.WaitForEvent("click", nullptr, 5000, &probe, before));
    EXPECT_EQ(L"probe", probe.Field("window"))
        << "the click at the input point reached " << WideToUtf8(probe.Field("target"));

    ASSERT_TRUE(LeftClickAt(edit.x, edit.y));
    ASSERT_TRUE(sim_.WaitForEvent("prompt_edit", nullptr, 5000, nullptr, seq));
    // Shown again on command, in the same place; Enter sends nothing while it is up.
    before = sim_.LastSeq();
    ASSERT_TRUE(sim_.Command(L"prompt show c2"));
    SimEvent shown;
    ASSERT_TRUE(sim_.WaitForEvent("prompt_shown", nullptr, 0, &shown, before));
    EXPECT_EQ(L"command", shown.Field("by"));
    EXPECT_EQ(L"840", shown.Field("y"));
    PressKeyChord({VK_RETURN});
    ReleaseAllInputs();
    SimEvent skipped;
    ASSERT_TRUE(sim_.WaitForEvent("send_skipped", nullptr, 5000, &skipped, before));
    EXPECT_EQ(L"prompt", skipped.Field("reason"));
}

// Only a change is an event: hiding, closing or showing what already is so writes no line
// (a popup_hidden after the click had taken the popup away named a popup that was not there).
class SimWindowEvents : public WorkbenchSimInputTest {};

TEST_F(SimWindowEvents, HidingShowingOrClosingWhatAlreadyIsSoIsNoEvent) {
    ASSERT_TRUE(sim_.Command(L"popup c2 在吗"));
    const long seq = sim_.LastSeq();
    ASSERT_TRUE(sim_.Command(L"popup show"));
    ASSERT_TRUE(LeftClickAt(1772, 930));
    ASSERT_TRUE(sim_.WaitForEvent("opened", nullptr, 5000, nullptr, seq));
    ASSERT_TRUE(sim_.Command(L"popup hide\npopup close\nrelogin show\nrelogin hide\nrelogin hide"));
    std::vector<std::string> lines;
    for (const SimEvent& e : sim_.EventsAfter(seq)) {
        if (e.name.find("shown") != std::string::npos || e.name.find("hidden") != std::string::npos)
            lines.push_back(e.name + " " + WideToUtf8(e.Field("by")));
    }
    EXPECT_EQ((std::vector<std::string>{"popup_hidden click", "relogin_shown ", "relogin_hidden command"}), lines);
}

}  // namespace
}  // namespace lmj
