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

// ---- identity strips ------------------------------------------------------------------
// The identity regions are hashed from 9 x 8 grey samples, which glyphs alone may miss.
// Each buyer and each shop therefore gets a strip of grey bars under its sample columns,
// in a pattern of its own, drawn identically on every redraw. The greys stay light (0xA8 to
// 0xF8) so that OCR binarises the bars away and reads the nickname beside them cleanly.

// Buyer strip: five bars centred on the sample columns 4..8 of the buyer region. The 4-bit
// codes have even weight, so two buyers differ in at least 2 bits on each of the 8 sample
// rows (16 bits of hash), far beyond the 8-bit tolerance.
constexpr int kBuyerPatterns = 8;
inline int BuyerBarCount() { return 5; }
inline Box BuyerBar(int i) {
    const int centre = kBuyerRegion.w * (2 * (i + 4) + 1) / 18;  // int(w * (k + 0.5) / 9)
    return Box{kBuyerRegion.x + centre - 18, kBuyerRegion.y + 2, 36, kBuyerRegion.h - 4};
}
inline int BuyerBarGrey(int pattern, int i) {
    static const int kCodes[kBuyerPatterns] = {0x3, 0x5, 0x6, 0x9, 0xA, 0xC, 0x0, 0xF};
    const int code = kCodes[((pattern % kBuyerPatterns) + kBuyerPatterns) % kBuyerPatterns];
    int level = 0xD0;
    // Bit (3 - j) set: bar j + 1 is darker than bar j.
    for (int j = 0; j < i; ++j) level += ((code >> (3 - j)) & 1) ? -0x0A : 0x0A;
    return level;
}

// Shop strip: nine bars on the lower rows of the shop region, one per sample column; the
// 8-bit codes (an extended Hamming code) differ in at least 4 bits, on 5 sample rows.
constexpr int kShopPatterns = 16;
inline int ShopBarCount() { return 9; }
inline Box ShopBar(int i) {
    const int centre = kShopRegion.w * (2 * i + 1) / 18;
    return Box{kShopRegion.x + centre - 12, kShopRegion.y + 40, 24, kShopRegion.h - 42};
}
inline int ShopBarGrey(int pattern, int i) {
    static const int kCodes[kShopPatterns] = {0x33, 0x55, 0x66, 0x99, 0xAA, 0xCC, 0x1E, 0x2D,
                                              0x4B, 0x78, 0x87, 0xB4, 0xD2, 0xE1, 0x00, 0xFF};
    const int code = kCodes[((pattern % kShopPatterns) + kShopPatterns) % kShopPatterns];
    int level = 0xD0;
    for (int j = 0; j < i; ++j) level += ((code >> (7 - j)) & 1) ? -0x05 : 0x05;
    return level;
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
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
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
