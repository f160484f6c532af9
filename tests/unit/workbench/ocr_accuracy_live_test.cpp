// How well the product's OCR path reads what the workbench simulator draws: buyer messages of
// every kind (questions, order numbers, sizes, addresses that wrap, digits and Latin mixed in)
// are shown a screen at a time, the chat region is captured and read by OcrEngine at the
// shipped scale (the test prefix serves Windows.Media.Ocr with the Tesseract stand-in), and
// each bubble's text is compared with what was drawn.
//
// The messages live in tests/data/ocr: buyer_messages_heldout.txt was written before the
// recogniser was tuned and is what the bar applies to; buyer_messages_tuning.txt is what the
// tuning looked at.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "common/message_pump.h"
#include "core/text_util.h"
#include "sim/workbench_sim_client.h"
#include "sim/workbench_sim_protocol.h"
#include "workbench/bitmap.h"
#include "workbench/ocr_engine.h"
#include "workbench/ocr_text.h"

namespace lmj {
namespace {

constexpr ScreenRect kChatArea{sim::kChatRegion.x, sim::kChatRegion.y, sim::kChatRegion.w, sim::kChatRegion.h};
// Columns of the capture inside every buyer bubble's left padding and every seller bubble's
// right padding, beside their text.
constexpr int kBuyerProbeX = sim::kBuyerTextLeft - sim::kBubblePadX + 4 - sim::kChatRegion.x;
constexpr int kSellerProbeX = sim::kSellerTextRight + sim::kBubblePadX - 4 - sim::kChatRegion.x;
// Buyer messages per screen, a seller reply between each two, as in a real conversation.
constexpr size_t kBuyerPerScreen = 3;
// The clutter on every screen: a time note above the messages and read marks beside the
// seller's bubbles. Lines reading one of these are not counted as stray text.
const wchar_t kTimeNote[] = L"昨天 12:30";
const wchar_t* const kClutter[] = {kTimeNote, sim::kReadMark, sim::kUnreadMark};
const wchar_t* const kSellerReplies[] = {
    L"亲，有的呢，现在下单今天发货", L"好的，马上为您查询",     L"亲亲稍等一下哦，我看看库存", L"已经为您备注好了",
    L"收到，这就帮您处理",           L"尺码表在详情页第三张图",
};

std::vector<std::wstring> LoadMessages(const wchar_t* name) {
    std::vector<std::wstring> out;
    const std::wstring text = Utf8ToWide(ReadFileBytes(std::wstring(LMJ_TEST_DATA_DIR) + L"\\ocr\\" + name));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = TrimWhitespace(text.substr(pos, end - pos));
        if (!line.empty() && line[0] != L'#') out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// Text as compared: no blanks, and full-width ASCII forms (，？！：) as their ASCII twins, since
// recognisers report either width.
std::wstring Comparable(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L' ' || c == L'\t') continue;
        if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<wchar_t>(c - 0xFEE0);
        out += c;
    }
    return out;
}

bool IsClutter(const std::wstring& text) {
    for (const wchar_t* c : kClutter) {
        if (Comparable(text) == Comparable(c)) return true;
    }
    return false;
}

struct Bubble {
    int top;
    int bottom;
    bool buyer;
};

// The bubbles on the captured chat area, top to bottom: runs of the buyer bubbles' white in a
// column left of their text, and of the seller bubbles' blue in a column right of theirs.
std::vector<Bubble> FindBubbles(const Bitmap& shot) {
    std::vector<Bubble> bubbles;
    for (bool buyer : {true, false}) {
        const int x = buyer ? kBuyerProbeX : kSellerProbeX;
        int start = -1;
        for (int y = 0; y <= shot.height; ++y) {
            bool in = false;
            if (y < shot.height) {
                const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4];  // B, G, R
                const uint32_t rgb = (p[2] << 16) | (p[1] << 8) | p[0];
                in = rgb == (buyer ? sim::kBuyerBubble : sim::kSellerBubble);
            }
            if (in && start < 0) start = y;
            if (!in && start >= 0) {
                if (y - start >= sim::kLineHeight) bubbles.push_back(Bubble{start, y, buyer});
                start = -1;
            }
        }
    }
    std::sort(bubbles.begin(), bubbles.end(), [](const Bubble& a, const Bubble& b) { return a.top < b.top; });
    return bubbles;
}

struct Score {
    size_t messages = 0;
    size_t chars = 0;
    size_t errors = 0;
    double ms = 0;
    int calls = 0;
    double Accuracy() const { return chars ? 100.0 * (1.0 - static_cast<double>(errors) / chars) : 0.0; }
    void Print(const char* what) const {
        std::printf("%s: character accuracy %.2f %% (%zu errors in %zu characters, %zu messages)\n", what, Accuracy(),
                    errors, chars, messages);
    }
};

struct Item {
    std::wstring text;
    bool buyer;
};

// Shows the buyer messages a few at a time in the simulator, with seller replies between them
// and the usual clutter, and reads every screen back; scores the buyer messages and the rest
// (seller replies, and text read where no message was drawn) apart, and prints every message
// that was not read exactly.
void ReadBack(OcrEngine* ocr, sim::WorkbenchSimClient* workbench, const std::vector<std::wstring>& messages,
              Score* buyer_score, Score* other_score) {
    std::deque<std::wstring> queue(messages.begin(), messages.end());
    for (int screen = 0; !queue.empty(); ++screen) {
        std::vector<Item> items;
        for (size_t n = 0; !queue.empty() && n < kBuyerPerScreen; ++n) {
            constexpr size_t kReplies = sizeof(kSellerReplies) / sizeof(kSellerReplies[0]);
            if (n) items.push_back(Item{kSellerReplies[(screen + n) % kReplies], false});
            items.push_back(Item{queue.front(), true});
            queue.pop_front();
        }
        const std::wstring conv = L"acc" + std::to_wstring(screen) + L"_" + std::to_wstring(GetTickCount());
        std::wstring commands = L"conv " + conv + L" 胡*** 棠溪家居生活专营店\nnote " + conv + L" " + kTimeNote + L"\n";
        for (const Item& it : items) {
            commands += (it.buyer ? L"buyer " : L"seller ") + conv + L" " + sim::EscapeCommandText(it.text) + L"\n";
        }
        commands += L"open " + conv;
        EXPECT_TRUE(workbench->Command(commands));
        testing_util::PumpMessagesFor(100);
        Bitmap shot = CaptureRegion(kChatArea);
        if (!shot.IsValid()) {
            ADD_FAILURE() << "cannot capture the chat area";
            return;
        }
        const std::vector<Bubble> bubbles = FindBubbles(shot);
        if (bubbles.empty() || bubbles.size() > items.size()) {
            ADD_FAILURE() << bubbles.size() << " bubbles on the screen for " << items.size() << " messages";
            return;
        }
        // The newest messages are shown; older buyer messages that did not fit come again.
        const size_t shown_from = items.size() - bubbles.size();
        for (size_t i = shown_from; i-- > 0;) {
            if (items[i].buyer) queue.push_front(items[i].text);
        }

        const DWORD start = GetTickCount();
        const std::vector<OcrLine> lines = ocr->Recognize(shot, 0);
        buyer_score->ms += GetTickCount() - start;
        ++buyer_score->calls;
        std::vector<bool> used(lines.size(), false);
        for (size_t k = 0; k < bubbles.size(); ++k) {
            const Item& drawn = items[shown_from + k];
            EXPECT_EQ(drawn.buyer, bubbles[k].buyer) << WideToUtf8(drawn.text);
            std::wstring read;
            for (size_t j = 0; j < lines.size(); ++j) {
                const int centre = lines[j].y + lines[j].h / 2;
                if (centre >= bubbles[k].top && centre < bubbles[k].bottom && !IsClutter(lines[j].text)) {
                    used[j] = true;
                    read += Comparable(lines[j].text);
                }
            }
            const std::wstring expected = Comparable(drawn.text);
            const size_t distance = static_cast<size_t>(EditDistance(expected, read));
            Score* score = drawn.buyer ? buyer_score : other_score;
            ++score->messages;
            score->chars += expected.size();
            score->errors += distance;
            if (distance) {
                std::printf("  %zu off: drawn \"%s\" read \"%s\"\n", distance, WideToUtf8(drawn.text).c_str(),
                            WideToUtf8(read).c_str());
            }
        }
        for (size_t j = 0; j < lines.size(); ++j) {
            if (used[j] || IsClutter(lines[j].text)) continue;
            other_score->errors += Comparable(lines[j].text).size();  // text where no message was drawn
            std::printf("  stray line \"%s\" at %d,%d\n", WideToUtf8(lines[j].text).c_str(), lines[j].x, lines[j].y);
        }
    }
}

TEST(OcrAccuracyLiveTest, HeldOutBuyerMessagesAreReadWithAtLeast98PercentOfCharactersRight) {
    const std::vector<std::wstring> heldout = LoadMessages(L"buyer_messages_heldout.txt");
    const std::vector<std::wstring> tuning = LoadMessages(L"buyer_messages_tuning.txt");
    ASSERT_GE(heldout.size(), 50u);
    ASSERT_FALSE(tuning.empty());
    SetEnvironmentVariableW(L"LMJ_OCR_STANDIN_PROFILE", nullptr);
    OcrEngine ocr;
    ocr.scale = 2.0;
    std::wstring error;
    ASSERT_TRUE(ocr.Start(&error)) << "OCR did not start: " << WideToUtf8(error)
                                   << " (is the OCR stand-in registered in the prefix? ./dev.sh test does it)";
    sim::WorkbenchSimClient workbench;
    ASSERT_TRUE(workbench.Start(L"--empty")) << WideToUtf8(workbench.error());

    ASSERT_TRUE(workbench.Command(L"set read_marks on"));

    Score held, held_seller, tuned, tuned_seller;
    std::printf("held-out messages:\n");
    ReadBack(&ocr, &workbench, heldout, &held, &held_seller);
    std::printf("tuning messages:\n");
    ReadBack(&ocr, &workbench, tuning, &tuned, &tuned_seller);
    held.Print("held-out buyer messages");
    tuned.Print("tuning buyer messages");
    Score seller = held_seller;
    seller.messages += tuned_seller.messages;
    seller.chars += tuned_seller.chars;
    seller.errors += tuned_seller.errors;
    seller.Print("seller replies and stray text");
    const int calls = held.calls + tuned.calls;
    std::printf("%d reads of the chat area, %.0f ms each\n", calls, calls ? (held.ms + tuned.ms) / calls : 0.0);
    EXPECT_EQ(heldout.size(), held.messages);
    EXPECT_EQ(tuning.size(), tuned.messages);
    RecordProperty("heldout_char_accuracy_percent", std::to_string(held.Accuracy()));
    RecordProperty("tuning_char_accuracy_percent", std::to_string(tuned.Accuracy()));
    EXPECT_GE(held.Accuracy(), 98.0);
    // What remains wrong are look-alike glyphs, a few per hundred characters whichever the set;
    // lost or scrambled runs of characters would take these far lower.
    EXPECT_GE(tuned.Accuracy(), 96.0);
    EXPECT_GE(seller.Accuracy(), 96.0);
}

}  // namespace
}  // namespace lmj
