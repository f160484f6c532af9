#include "workbench/chat_picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lmj {
namespace {

// A chat area as the workbench draws it: a light background and bubbles of text, the newest
// line at the bottom and older ones above it; a line that no longer fits whole is not drawn.
// A line is a side (0 buyer, left; 1 seller, right) and its words, one glyph per character.
struct ChatLine {
    int side;
    std::wstring words;
};

constexpr int kWidth = 400, kHeight = 300, kLineHeight = 34, kBottom = 280;

void Fill(Bitmap* b, int x, int y, int w, int h, uint8_t grey) {
    for (int yy = std::max(0, y); yy < y + h && yy < b->height; ++yy) {
        for (int xx = std::max(0, x); xx < x + w && xx < b->width; ++xx) {
            uint8_t* p = &b->pixels[(static_cast<size_t>(yy) * b->width + xx) * 4];
            p[0] = p[1] = p[2] = grey;
        }
    }
}

// Strokes of a 16 px glyph that depend on the character, so two characters look different.
void Glyph(Bitmap* b, int x, int y, wchar_t c) {
    const unsigned v = static_cast<unsigned>(c) * 2654435761u;
    Fill(b, x, y + 2 + static_cast<int>(v % 10), 16, 2, 0x22);
    Fill(b, x + 2 + static_cast<int>((v >> 4) % 12), y, 2, 16, 0x22);
    Fill(b, x + static_cast<int>((v >> 8) % 8), y + 8 + static_cast<int>((v >> 12) % 6), 8, 2, 0x22);
}

Bitmap Chat(const std::vector<ChatLine>& lines, const std::vector<int>& marks = {}) {
    Bitmap b;
    b.width = kWidth;
    b.height = kHeight;
    b.pixels.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0xF4);
    for (size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = 255;
    int bottom = kBottom;
    for (size_t i = lines.size(); i-- > 0;) {
        const int top = bottom - kLineHeight + 6;
        if (top < 0) break;
        const int w = static_cast<int>(lines[i].words.size()) * 18 + 16;
        const int x = lines[i].side == 0 ? 8 : kWidth - 8 - w;
        Fill(&b, x, top, w, kLineHeight - 6, lines[i].side == 0 ? 0xFF : 0xE8);
        for (size_t g = 0; g < lines[i].words.size(); ++g)
            Glyph(&b, x + 8 + static_cast<int>(g) * 18, top + 6, lines[i].words[g]);
        for (int m : marks) {
            if (m == static_cast<int>(i)) Fill(&b, x - 30, top + 10, 24, 12, 0x99);  // a read mark beside it
        }
        bottom = top - 8;
    }
    return b;
}

const std::vector<ChatLine> kConversation = {
    {0, L"你好这款有现货吗"}, {1, L"亲有现货的今天发"}, {0, L"好的谢谢"}, {0, L"这个锅能用电磁炉吗"}};

std::vector<ChatLine> With(std::vector<ChatLine> lines, const std::vector<ChatLine>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

TEST(ChatChangePercent, LinesWrittenSinceChangeNothingAnotherConversationEverything) {
    std::vector<ChatLine> burst = kConversation;
    for (int i = 0; i < 9; ++i) burst.push_back({0, L"第" + std::to_wstring(i) + L"个问题还有吗"});
    static const struct {
        const char* name;
        std::vector<ChatLine> earlier, now;
        double at_least, at_most;
    } rows[] = {
        {"the same chat", kConversation, kConversation, 0, 0},
        {"a buyer's new line below", kConversation, With(kConversation, {{0, L"在吗"}}), 0, 0},
        {"the assistant's reply and a new line", kConversation,
         With(kConversation, {{1, L"亲可以用的"}, {0, L"那我下单了"}}), 0, 0},
        {"a full chat: the oldest line went out at the top",
         With(kConversation, {{0, L"一"}, {1, L"二"}, {0, L"三"}, {1, L"四"}}),
         With(kConversation, {{0, L"一"}, {1, L"二"}, {0, L"三"}, {1, L"四"}, {0, L"五"}}), 0, 0},
        {"another conversation",
         kConversation,
         {{0, L"可以开发票吗"}, {1, L"可以的下单时备注"}, {0, L"收到"}},
         90,
         100},
        {"another buyer's only line, one word apart", {{0, L"有白色的吗"}}, {{0, L"有黑色的吗"}}, 16, 30},
        {"the chat emptied", kConversation, {}, 100, 100},
        {"so many lines since that most of the chat went out", kConversation, burst, 50, 100},
        {"nothing to miss in an empty chat", {}, kConversation, 0, 0},
    };
    for (const auto& r : rows) {
        const double d = ChatChangePercent(Chat(r.earlier), Chat(r.now));
        EXPECT_GE(d, r.at_least) << r.name;
        EXPECT_LE(d, r.at_most) << r.name;
    }
}

TEST(ChatChangePercent, ASentBubbleMayPushMostOfTheChatOutWhenAllowed) {
    // A reply of many lines scrolls most of a full chat out at the top: right after the send the
    // chat is still the same conversation, and another conversation is still another.
    std::vector<ChatLine> long_reply = kConversation;
    for (int i = 0; i < 7; ++i) long_reply.push_back({1, L"亲这是回复的第" + std::to_wstring(i) + L"行"});
    const std::vector<ChatLine> other = {{0, L"可以开发票吗"}, {1, L"可以的下单时备注"}, {0, L"收到"}};
    EXPECT_GE(ChatChangePercent(Chat(kConversation), Chat(long_reply)), 50) << "half the chat gone: not the same";
    EXPECT_LE(ChatChangePercent(Chat(kConversation), Chat(long_reply), 0.0), 0) << "allowed: what is left is as it was";
    EXPECT_GE(ChatChangePercent(Chat(kConversation), Chat(other), 0.0), 90) << "another conversation all the same";
    EXPECT_GE(ChatChangePercent(Chat(kConversation), Chat({}), 0.0), 100) << "nothing left to compare";
}

TEST(ChatHasText, AnEmptyChatHasNone) {
    EXPECT_TRUE(ChatHasText(Chat(kConversation)));
    EXPECT_TRUE(ChatHasText(Chat({{1, L"亲"}})));
    EXPECT_FALSE(ChatHasText(Chat({})));
    EXPECT_FALSE(ChatHasText(Bitmap()));
}

TEST(ChatChangePercent, AMarkBesideALineChangesALittle) {
    const double d = ChatChangePercent(Chat(kConversation, {1}), Chat(kConversation, {}));
    EXPECT_GT(d, 0);
    EXPECT_LT(d, 15);
}

TEST(ChatChangePercent, PicturesThatCannotBeComparedAreAllChanged) {
    const Bitmap chat = Chat(kConversation);
    Bitmap smaller = chat;
    smaller.height -= 1;
    smaller.pixels.resize(static_cast<size_t>(smaller.width) * smaller.height * 4);
    EXPECT_EQ(ChatChangePercent(chat, smaller), 100);
    EXPECT_EQ(ChatChangePercent(chat, Bitmap()), 100);
    EXPECT_EQ(ChatChangePercent(Bitmap(), chat), 100);
}

}  // namespace
}  // namespace lmj
