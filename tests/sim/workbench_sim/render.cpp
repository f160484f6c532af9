// Drawing of the simulator's windows. Everything is painted from the state alone, into a
// memory bitmap first, so the same state always gives the same pixels.
#include <algorithm>

#include "workbench_sim/sim_app.h"

namespace lmj {
namespace sim {
namespace {

// Colours in this code are written 0xRRGGBB, but a COLORREF keeps red in the low byte. Each
// channel is therefore pulled out and repacked: 0xF0A04B becomes RGB(0xF0, 0xA0, 0x4B), which is
// stored as 0x004BA0F0. A raw value handed straight to GDI would swap red and blue.
COLORREF Rgb(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// FillRect leaves out the right column and bottom row of its RECT, so boxes that share an edge
// meet without overlapping.
void Fill(HDC dc, const Box& b, uint32_t rgb) {
    RECT r = {b.x, b.y, b.right(), b.bottom()};
    HBRUSH brush = CreateSolidBrush(Rgb(rgb));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// The radius goes to RoundRect as the width and height of the corner ellipse, so a 32 by 32 box
// with 32 comes out as a circle and 0 gives square corners. The old brush and pen are selected
// back before the deletes, because a GDI object must not be deleted while a DC still holds it.
void RoundBox(HDC dc, const Box& b, uint32_t fill, uint32_t border, int radius) {
    HBRUSH brush = CreateSolidBrush(Rgb(fill));
    HPEN pen = CreatePen(PS_SOLID, 1, Rgb(border));
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    RoundRect(dc, b.x, b.y, b.right(), b.bottom(), radius, radius);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(brush);
    DeleteObject(pen);
}

// LineTo does not draw its end point, so a line from x 550 to 1362 covers pixels 550 to 1361.
void Line(HDC dc, int x0, int y0, int x1, int y1, uint32_t rgb) {
    HPEN pen = CreatePen(PS_SOLID, 1, Rgb(rgb));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

// One line of text whose cell starts at (x, y); clipped to max_w when given.
void Text(HDC dc, HFONT font, int x, int y, const std::wstring& text, uint32_t rgb, int max_w = 0,
          int cell_h = kLineHeight) {
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, Rgb(rgb));
    SetBkMode(dc, TRANSPARENT);
    // Without a max_w the rectangle is 4000 pixels wide, so the text is in effect not cut on the
    // right. The ellipsis flag below is set only when there is a real width to respect.
    RECT r = {x, y, max_w > 0 ? x + max_w : x + 4000, y + cell_h};
    // DT_NOPREFIX keeps an ampersand in the text as a plain character instead of turning it into
    // an underline. DT_VCENTER works only together with DT_SINGLELINE, so the text sits in the
    // middle of cell_h.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_LEFT | (max_w > 0 ? DT_END_ELLIPSIS : 0));
    SelectObject(dc, old);
}

// The width holds only for the font passed in, so measure with the same font that will draw the
// text.
int TextWidth(HDC dc, HFONT font, const std::wstring& text) {
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    return size.cx;
}

// Breaks a message into lines no wider than kMaxTextWidth (character by character, which
// is how CJK text wraps; explicit line breaks are kept).
std::vector<std::wstring> WrapText(HDC dc, HFONT font, const std::wstring& text) {
    // The result has at least one entry: empty text gives one empty line, and text ending in a
    // line break gives an empty last line. PaintBubbles relies on this count for the height of a
    // bubble.
    std::vector<std::wstring> lines;
    std::wstring current;
    for (wchar_t c : text) {
        // Dropping the carriage return makes a CR LF pair count as one break and keeps it out of
        // the measured text.
        if (c == L'\r') continue;
        if (c == L'\n') {
            lines.push_back(current);
            current.clear();
            continue;
        }
        std::wstring next = current + c;
        // The check for an empty line lets a single character wider than the limit stand on a line
        // of its own. Without it, an empty line would be pushed ahead of that character.
        if (!current.empty() && TextWidth(dc, font, next) > kMaxTextWidth) {
            lines.push_back(current);
            current = std::wstring(1, c);
        } else {
            current = next;
        }
    }
    lines.push_back(current);
    return lines;
}

// Gives the newest message's text for the one-line list row. The early return is needed because
// back() on an empty vector is undefined, and the line breaks are replaced in a copy so that the
// stored message keeps them.
std::wstring Preview(const Conversation& c) {
    if (c.messages.empty()) return std::wstring();
    std::wstring text = c.messages.back().text;
    std::replace(text.begin(), text.end(), L'\n', L' ');
    return text;
}

}  // namespace

// Fonts are created on first use and kept in fonts_ by size and weight, so callers must not delete
// what they get. The face is read from font_face_ at creation, so CreateFonts has to run before
// the first call; a cached font would not pick up a later change of face. The negative height asks
// for the character height rather than the cell height.
HFONT SimApp::Font(int px, bool bold) {
    auto key = std::make_pair(px, bold);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    HFONT font =
        CreateFontW(-px, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font_face_.c_str());
    fonts_[key] = font;
    return font;
}

void SimApp::CreateFonts() {
    // The first CJK face the system has: the Linux test prefix has WenQuanYi Micro Hei, a
    // Windows machine Microsoft YaHei.
    static const wchar_t* const kFaces[] = {L"WenQuanYi Micro Hei", L"Microsoft YaHei", L"SimSun"};
    HDC dc = GetDC(nullptr);
    for (const wchar_t* face : kFaces) {
        LOGFONTW lf = {};
        lf.lfCharSet = DEFAULT_CHARSET;
        // lf starts zeroed and one character fewer than the array holds is copied, so the name
        // stays terminated.
        wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        bool found = false;
        // The callback runs only if the face exists, and returning 0 ends the enumeration after
        // the first hit. The flag travels through the LPARAM because only a lambda without
        // captures converts to the plain function pointer that Windows expects.
        EnumFontFamiliesExW(
            dc, &lf,
            [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM p) -> int {
                *reinterpret_cast<bool*>(p) = true;
                return 0;
            },
            reinterpret_cast<LPARAM>(&found), 0);
        if (found) {
            font_face_ = face;
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    // If no face was found a name is still set, and GDI then picks the closest font it has.
    if (font_face_.empty()) font_face_ = L"Microsoft YaHei";
}

// Painting runs from back to front. The panels fill their own backgrounds, so PaintFeatures comes
// last; run earlier, its badges and pending list could be painted over.
void SimApp::Paint(HDC dc) {
    Fill(dc, Box{0, 0, kScreenW, kScreenH}, kWindowBg);
    // Title bar of the workbench itself.
    Fill(dc, Box{0, 0, kScreenW, 44}, 0x2F3542);
    Text(dc, Font(16, true), 20, 10, L"鹿鸣集 · 商家客服工作台", 0xFFFFFF);
    Text(dc, Font(16), 1700, 10, L"客服：小棠（在线）", 0xDDE1E6);
    PaintLeftPanel(dc);
    PaintChatColumn(dc);
    PaintRightPanel(dc);
    PaintFeatures(dc);
}

void SimApp::PaintLeftPanel(HDC dc) {
    Fill(dc, Box{0, 44, kListRight, kScreenH - 44}, kPanelBg);
    Line(dc, kListRight + 1, 44, kListRight + 1, kScreenH, 0xD9DCE1);
    // With no conversation displayed, the header falls back to a fixed shop name and pattern 0, so
    // the panel is still drawn in full.
    const Conversation* shown = Displayed();
    const std::wstring shop = shown ? shown->shop : L"棠溪家居生活专营店";
    const int shop_pattern = shown ? shown->shop_pattern : 0;

    // Shop header: logo, name (one line with 店) and the shop's strip of bars.
    RoundBox(dc, Box{92, 70, 56, 56}, 0xF0A04B, 0xF0A04B, 12);
    Text(dc, Font(26, true), 107, 84, L"棠", 0xFFFFFF, 0, 30);
    // The region is cleared before the name and the bars go in; a later fill would wipe them out.
    Fill(dc, kShopRegion, kPanelBg);
    Text(dc, Font(20, true), kShopRegion.x + 16, kShopRegion.y + 4, shop, kTextColour, 256, 30);
    for (int row = kShopStripFirstRow; row < 8; ++row) {
        for (int col = 0; col < 9; ++col) {
            const int g = ShopStripGrey(shop_pattern, row, col);
            // One grey level is copied into all three channels, so 0x80 becomes 0x808080. The
            // level has to fit in a byte, or it would spill into the next channel.
            Fill(dc, ShopStripCell(row, col), (g << 16) | (g << 8) | g);
        }
    }
    Text(dc, Font(16), 177, 166, L"接待中 · 今日已接待 12 人", 0x666666);

    RoundBox(dc, Box{20, 206, 506, 36}, 0xF2F3F5, 0xF2F3F5, 8);
    Text(dc, Font(16), 36, 212, L"搜索买家昵称 / 订单号", 0x999999);

    Text(dc, Font(16, true), 24, 268, L"今日接待", kTextColour);
    static const wchar_t* const kStats[][2] = {{L"12", L"咨询人数"}, {L"18秒", L"平均响应"}, {L"98%", L"满意度"}};
    // The cards are 156 wide at a step of 168, which leaves gaps of 12: they start at x 24, 192
    // and 360, and the last ends at 516.
    for (int i = 0; i < 3; ++i) {
        RoundBox(dc, Box{24 + i * 168, 300, 156, 110}, 0xF7F8FA, 0xF7F8FA, 10);
        Text(dc, Font(24, true), 44 + i * 168, 324, kStats[i][0], kTextColour, 0, 32);
        Text(dc, Font(16), 44 + i * 168, 366, kStats[i][1], 0x888888);
    }

    Text(dc, Font(17, true), 24, 496, L"当前会话", kTextColour);
    Text(dc, Font(17), 124, 496, L"最近联系", 0x666666);
    Text(dc, Font(17), 224, 496, L"星标买家", 0x666666);
    Fill(dc, Box{24, 524, 68, 3}, 0x2F3542);
    Line(dc, 0, 532, kListRight, 532, 0xE5E7EB);

    for (size_t i = 0; i < conversations_.size(); ++i) {
        const Conversation& c = conversations_[i];
        const int top = kListTop + static_cast<int>(i) * kRowHeight;
        // Only rows that fit completely are drawn. Rows go downwards, so the first one that does
        // not fit ends the list.
        if (top + kRowHeight > kScreenH) break;
        // The highlight goes by open_id_, not by Displayed() as the header above does. It is
        // filled before the row's contents so that it lies behind them.
        if (c.id == open_id_) Fill(dc, Box{0, top, kListRight, kRowHeight}, 0xEEF0F3);
        // The avatar takes its grey from row 3, column 8 of the buyer's pattern, the same function
        // that PaintChatColumn uses for the grid in the chat header, so the two agree for a given
        // buyer.
        const int g = BuyerStripGrey(c.buyer_pattern, 3, 8);
        RoundBox(dc, Box{88, top + 8, 32, 32}, (g << 16) | (g << 8) | g, (g << 16) | (g << 8) | g, 32);
        // The columns of a row are kept apart by width limits: the nickname may use x 132 to 222,
        // the preview 230 to 470, and the unread count starts at 488.
        Text(dc, Font(16), 132, top + 12, c.nickname, kTextColour, 90);
        Text(dc, Font(16), 230, top + 12, Preview(c), 0x888888, 240);
        if (c.unread > 0) Text(dc, Font(16), 488, top + 12, L"(" + std::to_wstring(c.unread) + L")", 0x888888);
    }
}

// Draws the header, the chat area and the tool row in that order. Displayed() may return null; the
// frame is then still painted, with a notice in place of the buyer's details.
void SimApp::PaintChatColumn(HDC dc) {
    // Header with the buyer's nickname and the buyer's grid of grey cells.
    Fill(dc, Box{550, 44, 812, 196}, kPanelBg);
    Line(dc, 550, 240, 1362, 240, 0xE5E7EB);
    const Conversation* shown = Displayed();
    Text(dc, Font(16), 576, 100, shown ? L"正在接待 · 来自商品详情页" : L"暂无会话", 0x888888);
    if (shown) {
        Text(dc, Font(18, true), kBuyerRegion.x + kNicknameLeft, kBuyerRegion.y + 8,
             FitText(Font(18, true), shown->nickname, kNicknameMaxWidth), kTextColour, kNicknameMaxWidth, 28);
        for (int row = 0; row < 8; ++row) {
            for (int col = kBuyerStripFirstColumn; col < 9; ++col) {
                const int g = BuyerStripGrey(shown->buyer_pattern, row, col);
                Fill(dc, BuyerStripCell(row, col), (g << 16) | (g << 8) | g);
            }
        }
    }
    // Chat area and bubbles (none yet while a two-step switch has drawn only the header).
    Fill(dc, Box{550, 241, 812, 664}, kChatBg);
    // Bubbles come before the tool row is filled, so anything reaching below y 905 would be
    // covered by it.
    if (shown && !shown_partial_) PaintBubbles(dc, *shown);
    // Tool row, input box frame and the send button.
    Fill(dc, Box{550, 905, 812, 175}, kPanelBg);
    Line(dc, 550, 905, 1362, 905, 0xE5E7EB);
    for (int i = 0; i < 4; ++i) RoundBox(dc, Box{572 + i * 36, 912, 22, 22}, 0xC9CDD4, 0xC9CDD4, 6);
    Fill(dc, kSendButton, 0xE9EBEE);
    Text(dc, Font(16), kSendButton.x + 29, kSendButton.y + 4, L"发送", kTextColour);
}

// This and ChatLineHeight test the same setting and must change together, since PaintBubbles
// spaces its lines by one and draws them with the other. Any value other than "small" gives the
// normal size.
int SimApp::ChatFontPx() const { return SettingIs(L"chat_font", L"small") ? kSmallChatFontPx : kChatFontPx; }
int SimApp::ChatLineHeight() const { return SettingIs(L"chat_font", L"small") ? kSmallLineHeight : kLineHeight; }
uint32_t SimApp::ChatTextColour() const { return SettingIs(L"chat_contrast", L"low") ? kLowContrastText : kTextColour; }

// Stacks the messages upwards from the bottom of the area, newest first. Each one is wrapped and
// measured before it is drawn, because its top is the current bottom less its height, and that top
// less kBubbleGap becomes the bottom for the next older message.
void SimApp::PaintBubbles(HDC dc, const Conversation& conv) {
    HFONT font = Font(ChatFontPx());
    const int line_h = ChatLineHeight();
    const bool marks = SettingOn(L"read_marks");
    // The newest seller message that no buyer message follows has not been read yet.
    size_t unread_seller = conv.messages.size();
    // The scan goes back from the newest message, stops at side 0 and passes over sides 2 and 3.
    // With sides 0, 1, 2, 1 it picks index 3, and index 1 gets the read mark; with 1, 0 it stops
    // at once and index 0 counts as read.
    for (size_t i = conv.messages.size(); i-- > 0;) {
        if (conv.messages[i].side == 0) break;
        if (conv.messages[i].side == 1) {
            unread_seller = i;
            break;
        }
    }
    int bottom = kBubbleAreaBottom;
    for (size_t index = conv.messages.size(); index-- > 0;) {
        const Message& m = conv.messages[index];
        if (m.side == 3) {
            const int top = bottom - kCardH;
            // This ends the whole loop rather than skipping the card, so no older message can
            // appear above a gap.
            if (top < kBubbleAreaTop) break;
            PaintCard(dc, m, top);
            bottom = top - kBubbleGap;
            continue;
        }
        const std::vector<std::wstring> lines = WrapText(dc, font, m.text);
        const int text_h = static_cast<int>(lines.size()) * line_h;
        // Side 2 is drawn as bare text without a bubble, so it gets no padding here or in text_top
        // below.
        const int h = m.side == 2 ? text_h : text_h + 2 * kBubblePadY;
        const int top = bottom - h;
        if (top < kBubbleAreaTop) break;  // older messages have scrolled away
        int text_w = 0;
        // The widest line sets the width of the bubble.
        for (const auto& l : lines) text_w = std::max(text_w, TextWidth(dc, font, l));
        int text_left;
        uint32_t colour = ChatTextColour();
        if (m.side == 0) {
            text_left = kBuyerTextLeft;
            RoundBox(dc, Box{text_left - kBubblePadX, top, text_w + 2 * kBubblePadX, h}, kBuyerBubble, 0xE3E5E8, 10);
        } else if (m.side == 1) {
            // The widest line ends exactly at kSellerTextRight; shorter lines start at the same
            // left edge and are not pushed to the right.
            text_left = kSellerTextRight - text_w;
            const Box bubble{text_left - kBubblePadX, top, text_w + 2 * kBubblePadX, h};
            RoundBox(dc, bubble, kSellerBubble, kSellerBubble, 10);
            if (marks) {
                const std::wstring mark = index == unread_seller ? kUnreadMark : kReadMark;
                HFONT small = Font(13);
                const int mark_w = TextWidth(dc, small, mark);
                // The mark is level with the last line of text. With n lines, h is n * line_h + 2
                // * kBubblePadY, so this y equals top + kBubblePadY + (n - 1) * line_h.
                Text(dc, small, bubble.x - kReadMarkGap - mark_w, top + h - kBubblePadY - line_h, mark, 0x999999, 0,
                     line_h);
            }
        } else {
            // The block is centred by its widest line, and its lines share one left edge.
            text_left = kChatRegion.x + (kChatRegion.w - text_w) / 2;
            colour = 0x999999;
        }
        const int text_top = m.side == 2 ? top : top + kBubblePadY;
        for (size_t i = 0; i < lines.size(); ++i) {
            Text(dc, font, text_left, text_top + static_cast<int>(i) * line_h, lines[i], colour, 0, line_h);
        }
        bottom = top - kBubbleGap;
    }
}

void SimApp::PaintCard(HDC dc, const Message& card, int top) {
    // A card has side 3, so card_side tells who sent it. Its outer edge lines up with that side's
    // bubbles: the left edge for the buyer, the right edge at kSellerTextRight + kBubblePadX for
    // the seller.
    const int left = card.card_side == 0 ? kBuyerTextLeft - kBubblePadX : kSellerTextRight + kBubblePadX - kCardW;
    RoundBox(dc, Box{left, top, kCardW, kCardH}, 0xFFFFFF, 0xE3E5E8, 10);
    RoundBox(dc, Box{left + 12, top + 12, 64, 64}, 0xD9DCE1, 0xD9DCE1, 6);
    HFONT title = Font(15);
    const int text_left = left + 88;
    // The 88 is the 12 margin, the 64 picture and another 12 of space; the last 12 is the right
    // margin.
    const int text_w = kCardW - 88 - 12;
    Text(dc, title, text_left, top + 12, FitText(title, card.text, text_w), kTextColour, 0, 22);
    Text(dc, Font(18, true), text_left, top + 48, L"¥" + card.price, kCardPriceColour, 0, 26);
}

// Only the nickname depends on the displayed conversation, and it is left blank when there is
// none. The other rows are fixed text.
void SimApp::PaintRightPanel(HDC dc) {
    Fill(dc, Box{1364, 44, kScreenW - 1364, kScreenH - 44}, kPanelBg);
    Line(dc, 1363, 44, 1363, kScreenH, 0xD9DCE1);
    Text(dc, Font(18, true), 1384, 64, L"买家信息", kTextColour);
    const Conversation* open = Displayed();
    const std::wstring nick = open ? open->nickname : L"";
    static const wchar_t* const kRows[] = {L"会员等级：普通会员", L"历史订单：2 笔", L"收货地区：浙江 杭州"};
    Text(dc, Font(16), 1384, 104, L"昵称：" + nick, 0x555555);
    for (int i = 0; i < 3; ++i) Text(dc, Font(16), 1384, 136 + 32 * i, kRows[i], 0x555555);
    Line(dc, 1364, 250, kScreenW, 250, 0xE5E7EB);
    Text(dc, Font(18, true), 1384, 266, L"订单记录", kTextColour);
    Text(dc, Font(16), 1384, 306, L"暂无进行中的订单", 0x999999);
}

// A window with its own paint function draws everything itself, background included. Otherwise it
// gets a white background and one line of text: the body, or the window title if the body is
// empty.
void SimApp::PaintExtra(HDC dc, const ExtraWindow& w, const RECT& client) {
    if (w.paint) {
        w.paint(dc, w.hwnd, client);
        return;
    }
    HBRUSH brush = CreateSolidBrush(Rgb(0xFFFFFF));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    // The zeroed buffer reads as an empty string if the title cannot be fetched. Longer titles are
    // cut to 511 characters and the terminator.
    wchar_t title[512] = {};
    GetWindowTextW(w.hwnd, title, 512);
    const std::wstring text = w.body.empty() ? std::wstring(title) : w.body;
    Text(dc, Font(16), 12, 10, text, kTextColour, client.right - 24);
}

}  // namespace sim
}  // namespace lmj

// ---- notifications and dialogs (their commands are in notify_features.cpp) ----------------

namespace lmj {
namespace sim {
namespace {

// The pen has the fill's colour because Ellipse outlines with the current pen, which would
// otherwise leave a rim of another colour.
void Disc(HDC dc, const Box& b, uint32_t rgb) {
    HBRUSH brush = CreateSolidBrush(Rgb(rgb));
    HPEN pen = CreatePen(PS_SOLID, 1, Rgb(rgb));
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    Ellipse(dc, b.x, b.y, b.right(), b.bottom());
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(brush);
    DeleteObject(pen);
}

// A button: a box with its caption centred.
void Button(HDC dc, HFONT font, const Box& b, const std::wstring& caption, uint32_t fill, uint32_t border,
            uint32_t text) {
    RoundBox(dc, b, fill, border, 6);
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, Rgb(text));
    SetBkMode(dc, TRANSPARENT);
    RECT r = {b.x, b.y, b.right(), b.bottom()};
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r,
              DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_CENTER);
    SelectObject(dc, old);
}

// A screen box in the client coordinates of a window.
Box InClient(HWND hwnd, const Box& screen) {
    // The window's client origin is found in screen coordinates and subtracted. With the origin at
    // (700, 400), a screen box at (900, 650) lands at (200, 250) with its size unchanged.
    POINT origin = {0, 0};
    ClientToScreen(hwnd, &origin);
    return Box{screen.x - origin.x, screen.y - origin.y, screen.w, screen.h};
}

void Background(HDC dc, const RECT& client, uint32_t fill, uint32_t border) {
    RoundBox(dc, Box{0, 0, client.right, client.bottom}, fill, border, 0);
}

}  // namespace

// Badges are looked up by conversation id but placed by list index, so a badge follows its
// conversation if the order changes. The pending panel is left out entirely when nothing is
// pending.
void SimApp::PaintFeatures(HDC dc) {
    for (size_t i = 0; i < conversations_.size(); ++i) {
        const Box badge = BadgeBox(static_cast<int>(i));
        if (badge.bottom() > kScreenH) break;
        if (badges_.count(conversations_[i].id)) Disc(dc, badge, kBadgeColour);
    }
    if (pending_.empty()) return;
    RoundBox(dc, kPendingPanel, kPanelBg, 0xE5E7EB, 8);
    Text(dc, Font(17, true), kPendingTextX, kPendingHeaderY, std::to_wstring(pending_.size()) + L"条待回复消息",
         kTextColour);
    // The rows stop at kPendingMaxRows, while the header above gives the full count, so the number
    // can be larger than the rows listed.
    for (size_t i = 0; i < pending_.size() && i < static_cast<size_t>(kPendingMaxRows); ++i) {
        Text(dc, Font(17), kPendingTextX, kPendingRowY + static_cast<int>(i) * kPendingRowStep, PendingRowText(i),
             kTextColour, kPendingPanel.right() - kPendingTextX - 16);
    }
}

void SimApp::PaintPopup(HDC dc, HWND, const RECT& client) {
    Background(dc, client, 0xFFFFFF, 0xD9DCE1);
    // The countdown is added to a copy; adding it to popup_lines_ would make the popup grow by a
    // line with every paint.
    std::vector<std::wstring> lines = popup_lines_;
    // Painting changes state here: the member keeps the number of seconds last drawn. At zero or
    // below the countdown line is dropped.
    popup_shown_seconds_ = SecondsLeft(popup_deadline_);
    if (popup_shown_seconds_ > 0) lines.push_back(std::to_wstring(popup_shown_seconds_) + L"秒后超时");
    for (size_t i = 0; i < lines.size(); ++i) {
        Text(dc, Font(16), 12, 4 + static_cast<int>(i) * kLineHeight, lines[i], kTextColour, client.right - 24);
    }
    Text(dc, Font(14), 12, client.bottom - 36, L"点击查看", 0x999999);
}

void SimApp::PaintReloginDialog(HDC dc, HWND hwnd, const RECT& client) {
    Background(dc, client, 0xFFFFFF, 0xD9DCE1);
    Text(dc, Font(20, true), 32, 28, L"客服账号登录状态失效提醒", kTextColour, 0, 32);
    Text(dc, Font(17), 32, 130, L"客服账号登录状态失效，请立即重连", 0x444444);
    // kReloginButton is in screen coordinates, so it is converted for the window's present
    // position. The grey button is placed from it: it starts 180 to the left and is 140 wide,
    // which leaves a gap of 40.
    const Box blue = InClient(hwnd, kReloginButton);
    Button(dc, Font(17), Box{blue.x - 180, blue.y, 140, blue.h}, L"退出账号", 0xF2F3F5, 0xDCDFE6, 0x333333);
    Button(dc, Font(17), blue, L"立即重连", kButtonBlue, kButtonBlue, 0xFFFFFF);
}

void SimApp::PaintPrompt(HDC dc, HWND, const RECT& client) {
    Background(dc, client, 0xFFFFFF, 0xDCDFE6);
    Text(dc, Font(18, true), 24, 16, L"服务态度提醒", kTextColour, 0, 28);
    Text(dc, Font(16), 24, 56, L"您已向当前消费者发送过2次内容相同的消息，确认继续发送？", 0x444444);
    // The buttons' place within the prompt is the same wherever the prompt is ("cover").
    auto in_prompt = [](const Box& b) { return Box{b.x - kPromptBox.x, b.y - kPromptBox.y, b.w, b.h}; };
    Button(dc, Font(16), in_prompt(kPromptContinue), L"继续发送", 0xF2F3F5, 0xC9CDD4, kTextColour);
    // The mode changes only the colours of the edit button; its place and caption stay the same.
    // Any mode other than "blue" gives the white one.
    if (prompt_mode_ == L"blue") {
        Button(dc, Font(16), in_prompt(kPromptEdit), L"去修改", kButtonBlue, kButtonBlue, 0xFFFFFF);
    } else {
        Button(dc, Font(16), in_prompt(kPromptEdit), L"去修改", 0xFFFFFF, 0xC9CDD4, kTextColour);
    }
}

}  // namespace sim
}  // namespace lmj
