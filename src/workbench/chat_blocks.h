#pragma once
#include <string>
#include <vector>

#include "workbench/ocr_line.h"

namespace lmj {

// One message block of the chat area.
struct ChatBlock {
    std::wstring text;               // NormalizeLine of the block's trimmed line texts, joined; never empty
    int side = 2;                    // 0 buyer, 1 seller, 2 undecided
    int x = 0, y = 0, w = 0, h = 0;  // bounding box in pixels of the recognised picture
    std::vector<OcrLine> lines;      // ordered by top edge, then left edge
};

constexpr int kSideBuyer = 0;
constexpr int kSideSeller = 1;
constexpr int kSideUndecided = 2;

// Groups the recognised lines of the chat area into message blocks, top to bottom, and tells
// buyer from seller by the block's horizontal position. Noise lines (read receipts, clock
// labels, recall notices, reception timers) are dropped first.
std::vector<ChatBlock> SplitChatBlocks(const std::vector<OcrLine>& lines, int chat_width, double buyer_x_max,
                                       double seller_x_min, int row_gap);

// The buyer blocks that say something once punctuation is ignored.
std::vector<ChatBlock> FilterBuyer(const std::vector<ChatBlock>& blocks);

// True when a seller block follows the last buyer block whose comparison form is `text`
// (someone already answered that message).
bool HasSellerReplyAfter(const std::vector<ChatBlock>& blocks, const std::wstring& text);

// The text without white space, quotes, brackets and the usual punctuation (the full-width
// comma stays).
std::wstring NormalizeForCompare(const std::wstring& text);
std::wstring NormalizeBlockText(const ChatBlock& block);

bool IsChatNoiseLine(const std::wstring& text);
bool IsClockText(const std::wstring& text);
bool IsReceptionTimerText(const std::wstring& text);
bool IsOwnAutoReplyText(const std::wstring& text);
bool IsAllDigits(const std::wstring& text);

}  // namespace lmj
