// What the workbench simulator and its test clients agree on: window class, control-channel
// id, screen layout, colours, identity strips and the event-log line format.
// Plain C++ (no windows.h) so tests, benchmarks and the simulator share one copy.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lmj {
namespace sim {

// ---- window and control channel -------------------------------------------------------

constexpr const wchar_t* kMainClass = L"WorkbenchSimMain";
constexpr const wchar_t* kDefaultTitle = L"鹿鸣集工作台";
// COPYDATASTRUCT::dwData of a command message; lpData holds UTF-8 command lines.
// The message returns 1 when every line was accepted, 0 otherwise.
constexpr uint32_t kCopyDataCommand = 0x4C4D4A53;  // "LMJS"

// ---- layout on the 1920 x 1080 screen (the main window covers it exactly) -------------

struct Box {
    int x, y, w, h;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

// Regions the assistant reads, as its default fractions give them on this screen.
constexpr Box kShopRegion = {161, 54, 288, 102};
constexpr Box kBuyerRegion = {566, 154, 460, 66};
constexpr Box kChatRegion = {556, 259, 806, 486};
constexpr Box kPromptRegion = {537, 712, 998, 324};
constexpr Box kNotifyRegion = {1152, 669, 768, 410};
constexpr Box kUnreadRegion = {76, 540, 480, 518};
constexpr int kInputPointX = 864;
constexpr int kInputPointY = 1004;

// The input box (an EDIT control) covers the input point.
constexpr Box kInputBox = {566, 940, 786, 96};
// Send button below the prompt region.
constexpr Box kSendButton = {1262, 1042, 90, 32};

// Chat bubbles: newest at the bottom, oldest dropped when they no longer fit. They stay above
// y 660 so that they never reach into the notify region (x >= 1152, y >= 669) or the prompt
// region (y >= 712).
constexpr int kBubbleAreaTop = 268;
constexpr int kBubbleAreaBottom = 656;
constexpr int kBuyerTextLeft = 576;
constexpr int kSellerTextRight = 1340;
constexpr int kChatFontPx = 17;
constexpr int kLineHeight = 24;
constexpr int kMaxTextWidth = 374;  // 22 CJK characters at 17 px
constexpr int kBubblePadX = 10;
constexpr int kBubblePadY = 8;
constexpr int kBubbleGap = 22;
// "set chat_font small": smaller text and lines (still within what OCR reads at 2x).
constexpr int kSmallChatFontPx = 13;
constexpr int kSmallLineHeight = 19;
// "set chat_contrast low": light grey text on the bubbles.
constexpr uint32_t kLowContrastText = 0x9A9FA6;

// Chat clutter the assistant must not take for a buyer's message.
// "set read_marks on": "已读" / "未读" (13 px grey) left of each seller bubble, level with its
// last line; the newest seller bubble that no buyer message follows reads "未读".
constexpr const wchar_t* kReadMark = L"已读";
constexpr const wchar_t* kUnreadMark = L"未读";
constexpr int kReadMarkGap = 8;  // between the mark and the bubble
// "card": a product card (picture, title, "¥" price) in the bubble area, on either side.
constexpr int kCardW = 300;
constexpr int kCardH = 88;
constexpr uint32_t kCardPriceColour = 0xFF5000;
// "robot": the grey note centred above a seller message the workbench's robot sent.
constexpr const wchar_t* kRobotNoteText = L"机器人自动回复";

// Conversation list: rows of 48 px from y 540 (the unread region's bands fall in them).
constexpr int kListTop = 540;
constexpr int kRowHeight = 48;
constexpr int kListRight = 546;

// Colours as 0xRRGGBB.
constexpr uint32_t kWindowBg = 0xEDEFF2;
constexpr uint32_t kChatBg = 0xF4F5F7;
constexpr uint32_t kBuyerBubble = 0xFFFFFF;
constexpr uint32_t kSellerBubble = 0xDCEBFF;
constexpr uint32_t kTextColour = 0x222222;
constexpr uint32_t kPanelBg = 0xFFFFFF;

// ---- notifications and dialogs --------------------------------------------------------
// Where the message popup, notice windows, unread badges, the pending list, the logged-out
// dialog and the service-attitude prompt appear (screen pixels).

// The message popup ("MsgRemindDlg"): its text in the top 80 px, below the pending rows.
constexpr Box kPopupBox = {1580, 890, 320, 160};
// A notice window: centre (1480, 990), beside the popup, below the pending list.
constexpr Box kNoticeBox = {1390, 930, 180, 120};
// Red unread badge of a conversation row, in the right 70 % of the unread region.
constexpr uint32_t kBadgeColour = 0xF5222D;
inline Box BadgeBox(int row) { return Box{522, kListTop + row * kRowHeight + 16, 16, 16}; }
// The "待回复" list in the right panel (inside the notify region, clear of the chat region):
// header line, then up to five rows of 32 px.
constexpr Box kPendingPanel = {1370, 676, 540, 210};
constexpr int kPendingTextX = 1384;
constexpr int kPendingHeaderY = 684;
constexpr int kPendingRowY = 724;
constexpr int kPendingRowStep = 32;
constexpr int kPendingMaxRows = 5;
// The logged-out dialog ("ChatLoginInOtherPlaceWnd") and its blue "立即重连" button, centred
// at (left + 0.557 W, top + 0.595 H) = (1005, 587).
constexpr Box kReloginBox = {560, 290, 800, 500};
constexpr Box kReloginButton = {925, 565, 160, 44};
constexpr uint32_t kButtonBlue = 0x3D63E9;
// The service-attitude prompt, inside the prompt region and below the chat region.
constexpr Box kPromptBox = {700, 750, 620, 185};
constexpr Box kPromptContinue = {1000, 860, 120, 40};  // "继续发送"
constexpr Box kPromptEdit = {1150, 860, 120, 40};      // "去修改"
// "prompt cover": the same prompt lower down, over the input box (the input point included),
// its texts and buttons still inside the prompt region. The box's right end (x >= 1300) stays
// free, where the merchant clicks into the box.
constexpr Box kPromptCoverBox = {700, 840, 600, 185};
constexpr Box kPromptCoverContinue = {1000, 950, 120, 40};
constexpr Box kPromptCoverEdit = {1150, 950, 120, 40};

// ---- the merchant's hands -------------------------------------------------------------
// The merchant's keys and clicks are real input that the simulator injects into the desktop
// (SendInput). Each event's extra information (dwExtraInfo) is this tag plus, in its low 16
// bits, the number of the batch it belongs to (bit 15 marks the batch's last event); whatever
// real input arrives without the tag is the assistant's.
constexpr uint64_t kMerchantInputTag = 0x4C4D0000;  // "LM"
constexpr uint64_t kMerchantInputLast = 0x8000;
inline bool IsMerchantInput(uint64_t extra_info) { return (extra_info & ~0xFFFFull) == kMerchantInputTag; }
// Where the merchant clicks into the input box: near its right end, below the first line (the
// caret then goes to the end of the text), alternating between two heights so that two
// clicks in a row are never a double click, which would select a word.
constexpr int kMerchantInputX = 1330;
constexpr int kMerchantInputY[2] = {1000, 1024};
// Where the merchant clicks a conversation's row: on its preview text, clear of the badge.
constexpr int kMerchantRowX = 300;

// ---- identity strips ------------------------------------------------------------------
// The identity regions are hashed from 9 x 8 grey samples (VisualHash: a bit per pair of
// neighbouring sample columns on each sample row, set when the right one is darker), which
// glyphs alone may miss. Each buyer and each shop therefore gets a grid of grey cells under
// sample points that no text covers, one cell per sample point, drawn identically on every
// redraw. Along each row the grey steps darker for a 1 bit of the owner's code word and
// lighter for a 0 bit, so the hash carries the code word. The greys stay light (0xA8 to 0xF8)
// so that OCR binarises the cells away and reads the nickname or shop name beside them.
//
// Code words: 40 bits each, taken in turn from a fixed pseudo-random sequence, keeping only
// those that differ from every earlier one in at least kStripMinDistance bits. So any number
// of buyers (and shops) get hashes that differ by far more than the tolerance (8 bits for a
// buyer, 12 for a shop), and the same owner always gets the same code word.
constexpr int kStripMinDistance = 14;

inline uint64_t StripCode(int index) {
    static std::vector<uint64_t> codes;
    static uint64_t state = 0x6C6D6A5F73696D31ull;  // fixed seed: the same code words every run
    if (index < 0) index = 0;
    while (static_cast<int>(codes.size()) <= index) {
        // splitmix64
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z = (z ^ (z >> 31)) & 0xFFFFFFFFFFull;
        bool distant = true;
        for (uint64_t c : codes) {
            int d = 0;
            for (uint64_t x = c ^ z; x; x &= x - 1) ++d;
            if (d < kStripMinDistance) {
                distant = false;
                break;
            }
        }
        if (distant) codes.push_back(z);
    }
    return codes[static_cast<size_t>(index)];
}

// Sample position k of n across a length, as VisualHash takes it.
inline int StripSample(int length, int k, int n) { return length * (2 * k + 1) / (2 * n); }

// The vertical span [top, bottom) of the cells of sample row i (of 8) in a region of height h:
// from halfway to the row above to halfway to the row below, inside a 2-px margin.
inline void StripRowSpan(int h, int i, int* top, int* bottom) {
    *top = i == 0 ? 2 : (StripSample(h, i - 1, 8) + StripSample(h, i, 8)) / 2 + 1;
    *bottom = i == 7 ? h - 2 : (StripSample(h, i, 8) + StripSample(h, i + 1, 8)) / 2 + 1;
}

// The cell of a region's grid at sample row `row` and sample column `col`, 2 * half_w wide.
inline Box StripCell(const Box& region, int row, int col, int half_w) {
    int top, bottom;
    StripRowSpan(region.h, row, &top, &bottom);
    const int centre = StripSample(region.w, col, 9);
    return Box{region.x + centre - half_w, region.y + top, 2 * half_w, bottom - top};
}

// Grey of the j-th cell of a row whose bits are walked from the first cell (0xD0).
inline int StripGrey(uint64_t row_bits, int j, int step) {
    int level = 0xD0;
    for (int k = 0; k < j; ++k) level += ((row_bits >> k) & 1) ? -step : step;
    return level;
}

// Buyer grid: the nickname is drawn over sample columns 0..2 (kNicknameMaxWidth from the
// region's left + kNicknameLeft), the cells sit on columns 3..8 of all 8 rows: 5 bits per row.
constexpr int kNicknameLeft = 8;
constexpr int kNicknameMaxWidth = 148;
constexpr int kBuyerStripFirstColumn = 3;
inline Box BuyerStripCell(int row, int col) { return StripCell(kBuyerRegion, row, col, 18); }  // col 3..8
inline int BuyerStripGrey(int pattern, int row, int col) {
    const uint64_t bits = (StripCode(pattern) >> (5 * row)) & 0x1F;
    return StripGrey(bits, col - kBuyerStripFirstColumn, 8);
}

// Shop grid: the shop name is drawn over sample rows 0..2, the cells sit on rows 3..7 of all 9
// columns: 8 bits per row.
constexpr int kShopStripFirstRow = 3;
inline Box ShopStripCell(int row, int col) { return StripCell(kShopRegion, row, col, 12); }  // row 3..7
inline int ShopStripGrey(int pattern, int row, int col) {
    const uint64_t bits = (StripCode(pattern) >> (8 * (row - kShopStripFirstRow))) & 0xFF;
    return StripGrey(bits, col, 5);
}

// ---- event log ------------------------------------------------------------------------
// One UTF-8 line per event: "<seq> <ms> <event>" then " key=\"value\"" per field, values
// escaped with \\ \" \n \r \t. seq counts from 1; ms is the time since the simulator started.

struct RawEvent {
    long seq = 0;
    long ms = 0;
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;  // UTF-8 values
};

inline std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

inline std::string FormatEventLine(const RawEvent& e) {
    std::string line = std::to_string(e.seq) + " " + std::to_string(e.ms) + " " + e.name;
    for (const auto& f : e.fields) line += " " + f.first + "=\"" + EscapeValue(f.second) + "\"";
    return line;
}

// False for a line that is not in the format above (a torn last line, for instance).
inline bool ParseEventLine(const std::string& line, RawEvent* out) {
    RawEvent e;
    size_t pos = 0;
    auto word = [&](std::string* w) {
        const size_t end = line.find(' ', pos);
        *w = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? line.size() : end + 1;
        return !w->empty();
    };
    std::string seq, ms;
    if (!word(&seq) || !word(&ms) || !word(&e.name)) return false;
    for (char c : seq + ms) {
        if (c < '0' || c > '9') return false;
    }
    e.seq = std::stol(seq);
    e.ms = std::stol(ms);
    while (pos < line.size()) {
        const size_t eq = line.find("=\"", pos);
        if (eq == std::string::npos) return false;
        std::string key = line.substr(pos, eq - pos), value;
        size_t i = eq + 2;
        bool closed = false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                closed = true;
                ++i;
                break;
            }
            if (c == '\\' && i + 1 < line.size()) {
                const char n = line[++i];
                value += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
            } else {
                value += c;
            }
        }
        if (!closed || key.empty()) return false;
        e.fields.emplace_back(key, value);
        if (i < line.size() && line[i] == ' ') ++i;
        pos = i;
    }
    *out = e;
    return true;
}

// Command texts carry line breaks as "\n" (a real line break separates commands).
inline std::wstring EscapeCommandText(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\\') {
            out += L"\\\\";
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c != L'\r') {
            out += c;
        }
    }
    return out;
}

}  // namespace sim
}  // namespace lmj
