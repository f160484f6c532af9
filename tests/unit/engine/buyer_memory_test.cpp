#include "engine/buyer_memory.h"

#include <gtest/gtest.h>

namespace lmj {
namespace {

IdentitySnapshot Buyer(const wchar_t* buyer_hash, const wchar_t* shop_hash = L"00000000000000ff") {
    IdentitySnapshot id;
    id.buyer_hash = buyer_hash;
    id.shop_hash = buyer_hash[0] ? shop_hash : L"";
    return id;
}

const IdentitySnapshot kA = Buyer(L"0000000000000000");
const IdentitySnapshot kADrifted = Buyer(L"0000000000000007");  // 3 bits off
const IdentitySnapshot kB = Buyer(L"ffffffffffff0000");
const IdentitySnapshot kUnknown = Buyer(L"");

TEST(BuyerTextMemory, OneBuyersMessageIsNeverAnotherBuyersIdenticalWords) {
    BuyerTextMemory m;
    m.Note(kA, L"转人工", 1000, 8);
    static const struct {
        const char* name;
        IdentitySnapshot buyer;
        const wchar_t* key;
        double now, window;
        bool expected;
    } cases[] = {
        {"the same buyer", kA, L"转人工", 1010, 1800, true},
        {"the same buyer, picture drifted a little", kADrifted, L"转人工", 1010, 1800, true},
        {"another buyer, the same words", kB, L"转人工", 1010, 1800, false},
        {"a buyer nobody can tell", kUnknown, L"转人工", 1010, 1800, false},
        {"other words", kA, L"在吗", 1010, 1800, false},
        {"the window ends before", kA, L"转人工", 2800, 1800, false},
        {"just inside the window", kA, L"转人工", 2799, 1800, true},
        {"no key", kA, L"", 1010, 1800, false},
    };
    for (const auto& c : cases) EXPECT_EQ(m.Within(c.buyer, c.key, c.now, c.window, 8), c.expected) << c.name;
}

TEST(BuyerTextMemory, UnknownBuyersAreNotRememberedAndForgetCoversEveryBuyer) {
    BuyerTextMemory m;
    m.Note(kUnknown, L"转人工", 1000, 8);
    EXPECT_EQ(m.Size(), 0u);
    m.Note(kA, L"转人工", 1000, 8);
    m.Note(kADrifted, L"转人工", 1005, 8);  // the same buyer: refreshed, not added
    m.Note(kB, L"转人工", 1006, 8);
    EXPECT_EQ(m.Size(), 2u);
    EXPECT_TRUE(m.Within(kA, L"转人工", 1804, 800, 8)) << "the refreshed time counts";
    m.Forget(L"转人工");
    EXPECT_FALSE(m.Within(kA, L"转人工", 1010, 1800, 8));
    EXPECT_FALSE(m.Within(kB, L"转人工", 1010, 1800, 8));
}

// Read without identity hashes, a buyer is the conversation its message was taken in: a
// drafted message stays handled when its popup comes back, and another conversation's same
// words are a message of their own.
TEST(BuyerTextMemory, WithoutHashesTheConversationTellsTheBuyer) {
    const BuyerRef first = BuyerRef::OfConversation(L"lmj_aaaa#3");
    const BuyerRef again = BuyerRef::OfConversation(L"lmj_aaaa#3");
    const BuyerRef later = BuyerRef::OfConversation(L"lmj_aaaa#4");  // after another buyer
    const BuyerRef other = BuyerRef::OfConversation(L"lmj_bbbb#5");
    BuyerTextMemory m;
    m.Note(first, L"转人工", 1000, 8);
    EXPECT_TRUE(m.Within(again, L"转人工", 1010, 1800, 8));
    EXPECT_FALSE(m.Within(later, L"转人工", 1010, 1800, 8));
    EXPECT_FALSE(m.Within(other, L"转人工", 1010, 1800, 8));
    EXPECT_FALSE(m.Within(kA, L"转人工", 1010, 1800, 8)) << "a buyer known by hashes is not a conversation";
    m.Note(kA, L"转人工", 1000, 8);
    EXPECT_FALSE(m.Within(again, L"转人工", 2900, 1800, 8)) << "the window holds here too";
    EXPECT_FALSE(m.Within(BuyerRef(), L"转人工", 1010, 1800, 8)) << "nobody known finds nothing";
}

TEST(BuyerTextMemory, TrimDropsTheOldestEntriesWhateverTheirKey) {
    BuyerTextMemory m;
    m.Note(kB, L"b", 30, 8);
    m.Note(kA, L"a", 10, 8);
    m.Note(kB, L"a", 20, 8);
    m.TrimToNewest(2);
    EXPECT_FALSE(m.Within(kA, L"a", 31, 100, 8));
    EXPECT_TRUE(m.Within(kB, L"a", 31, 100, 8));
    EXPECT_TRUE(m.Within(kB, L"b", 31, 100, 8));
}

// The chat grows at the bottom and loses lines at the top: a line with the same words is new
// when there are more of them, or when the newest has fewer blocks below it than the newest had
// (more than one fewer: one may be a misreading).
TEST(LineMark, ANewLineIsMoreLinesOrANewestWithLessBelowIt) {
    static const struct {
        const char* name;
        LineMark then, now;
        bool expected;
    } cases[] = {
        {"the same line, nothing below yet", {1, 0}, {1, 0}, false},
        {"the same line, the answer below it now", {1, 0}, {1, 1}, false},
        {"asked again: a second line", {1, 1}, {2, 0}, true},
        {"asked again twice", {1, 1}, {3, 0}, true},
        {"the old line scrolled away as the new one came", {1, 4}, {1, 0}, true},
        {"two lines, the older scrolled away, nothing new", {2, 3}, {1, 3}, false},
        {"one block below missed by the recogniser", {1, 3}, {1, 2}, false},
        {"two blocks fewer below: a newer line", {1, 2}, {1, 0}, true},
        {"not shown now (scrolled away, or misread)", {1, 2}, {0, 0}, false},
        {"not shown then, shown now", {0, 0}, {1, 0}, true},
        {"nothing known of the lines either time", {0, 0}, {0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ShowsNewLine(c.then, c.now), c.expected) << c.name;
}

// Handled stays handled only while no line more with its words shows: a question asked again is
// a message of its own, whatever window the memory keeps.
TEST(BuyerTextMemory, ALineMoreWithTheWordsIsNotTheMessageRemembered) {
    BuyerTextMemory m;
    m.Note(kA, L"这个是什么材质的", 1000, 8, LineMark{1, 0});
    static const struct {
        const char* name;
        IdentitySnapshot buyer;
        LineMark shown;
        bool expected;
    } cases[] = {
        {"announced again, the chat shows the one line", kA, {1, 1}, true},
        {"announced again, the chat read nothing of it", kA, {0, 0}, true},
        {"asked again: a second line", kA, {2, 0}, false},
        {"asked again as the first line scrolled away", kA, {1, 0}, true},  // left: see below
        {"another buyer", kB, {1, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m.Within(c.buyer, L"这个是什么材质的", 1010, 1800, 8, c.shown), c.expected) << c.name;
    }
    // What the memory was told last stands for the line: seen later with the answer below it, the
    // line that replaces it at the bottom is told apart.
    m.Note(kA, L"这个是什么材质的", 1020, 8, LineMark{1, 2});
    EXPECT_FALSE(m.Within(kA, L"这个是什么材质的", 1030, 1800, 8, LineMark{1, 0}));
    EXPECT_TRUE(m.Within(kA, L"这个是什么材质的", 1030, 1800, 8, LineMark{1, 3}));
}

TEST(SeenMessages, SeenPerBuyerAndByTextOnlyWhereNoBuyerCanBeTold) {
    SeenMessages seen(600);
    seen.Note(L"有白色的吗", kA, LineMark{1, 0}, 8);
    seen.Note(L"在吗", kUnknown, LineMark{1, 0}, 8);
    static const struct {
        const char* name;
        const wchar_t* text;
        IdentitySnapshot buyer;
        int expected;  // new lines of the one shown
    } cases[] = {
        {"the buyer who wrote it", L"有白色的吗", kA, 0},
        {"the same buyer, drifted", L"有白色的吗", kADrifted, 0},
        {"another buyer's identical words are new", L"有白色的吗", kB, 1},
        {"read without identity: only the text can be compared", L"有白色的吗", kUnknown, 0},
        {"seen without identity counts for every buyer", L"在吗", kB, 0},
        {"never seen", L"几天到", kA, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(seen.NewLines(c.text, c.buyer, LineMark{1, 0}, 8), c.expected) << c.name;
}

// The same buyer's same words again: the lines beyond those seen are new, in both identity modes.
TEST(SeenMessages, TheLinesBeyondThoseSeenAreNew) {
    const BuyerRef conversation = BuyerRef::OfConversation(L"lmj_aaaa#3");
    for (const BuyerRef& buyer : {BuyerRef(kA), conversation}) {
        SeenMessages seen(600);
        seen.Note(L"在吗", buyer, LineMark{1, 0}, 8);
        static const struct {
            const char* name;
            LineMark shown;
            int expected;
        } cases[] = {
            {"the one line again, answered below", {1, 1}, 0},
            {"a second line", {2, 0}, 1},
            {"two more", {3, 0}, 2},
            {"not shown", {0, 0}, 0},
        };
        for (const auto& c : cases) EXPECT_EQ(seen.NewLines(L"在吗", buyer, c.shown, 8), c.expected) << c.name;
        // Seen with the answer and two more blocks below it: a line at the bottom with the words
        // is new also when the old one has scrolled away.
        seen.Note(L"在吗", buyer, LineMark{1, 3}, 8);
        EXPECT_EQ(seen.NewLines(L"在吗", buyer, LineMark{1, 0}, 8), 1);
        EXPECT_EQ(seen.NewLines(L"在吗", buyer, LineMark{1, 4}, 8), 0);
        // The older of two scrolled away: the blocks below the newest tell the line that comes.
        seen.Note(L"在吗", buyer, LineMark{2, 1}, 8);
        seen.Note(L"在吗", buyer, LineMark{1, 2}, 8);
        EXPECT_EQ(seen.NewLines(L"在吗", buyer, LineMark{2, 0}, 8), 1);
        EXPECT_EQ(seen.NewLines(L"在吗", buyer, LineMark{2, 2}, 8), 0);
    }
}

// A read that misses one of the lines, or a block below them, is no reason to take the next
// full read for a new line.
TEST(SeenMessages, AReadThatMissesALineOrABlockMakesNothingNewAfterIt) {
    SeenMessages seen(600);
    seen.Note(L"在吗", kA, LineMark{2, 3}, 8);
    seen.Note(L"在吗", kA, LineMark{1, 3}, 8);  // one of the two misread
    seen.Note(L"在吗", kA, LineMark{2, 2}, 8);  // a block below misread
    EXPECT_EQ(seen.NewLines(L"在吗", kA, LineMark{2, 3}, 8), 0);
    EXPECT_EQ(seen.NewLines(L"在吗", kA, LineMark{3, 0}, 8), 1);
    // A new newest line: its own blocks below count from here.
    seen.Note(L"在吗", kA, LineMark{3, 0}, 8);
    EXPECT_EQ(seen.NewLines(L"在吗", kA, LineMark{3, 1}, 8), 0);
    EXPECT_EQ(seen.NewLines(L"在吗", kA, LineMark{3, 0}, 8), 0);
}

// Read without a buyer anybody can tell, one conversation's lines may stand for another's: only
// a line more than any read showed is new, and such reads never lower that number.
TEST(SeenMessages, ReadsOfNobodyKnownKeepTheMostLinesAnyShowed) {
    SeenMessages seen(600);
    seen.Note(L"在吗", kUnknown, LineMark{2, 0}, 8);
    seen.Note(L"在吗", kUnknown, LineMark{1, 5}, 8);
    EXPECT_EQ(seen.Size(), 1u);
    EXPECT_EQ(seen.NewLines(L"在吗", kUnknown, LineMark{2, 0}, 8), 0);
    EXPECT_EQ(seen.NewLines(L"在吗", kUnknown, LineMark{3, 0}, 8), 1);
    EXPECT_EQ(seen.NewLines(L"在吗", kA, LineMark{1, 0}, 8), 0) << "no entry of its own: the most any showed";
    seen.Note(L"在吗", kA, LineMark{3, 3}, 8);
    EXPECT_EQ(seen.NewLines(L"在吗", kUnknown, LineMark{3, 0}, 8), 0) << "a known buyer's read counts for nobody known";
    EXPECT_EQ(seen.NewLines(L"在吗", kA, LineMark{3, 0}, 8), 1) << "its own entry: the newest line is a new one";
}

TEST(SeenMessages, EachBuyerOnceAndTheOldestGoesBeyondTheCap) {
    SeenMessages seen(3);
    seen.Note(L"一", kA, LineMark{1, 0}, 8);
    seen.Note(L"一", kADrifted, LineMark{1, 1}, 8);
    seen.Note(L"一", kB, LineMark{1, 0}, 8);
    EXPECT_EQ(seen.Size(), 2u);
    seen.Note(L"二", kA, LineMark{1, 0}, 8);
    seen.Note(L"三", kA, LineMark{1, 0}, 8);
    EXPECT_EQ(seen.Size(), 3u);
    EXPECT_EQ(seen.NewLines(L"一", kA, LineMark{1, 0}, 8), 1) << "the oldest went";
    EXPECT_EQ(seen.NewLines(L"一", kB, LineMark{1, 0}, 8), 0);
    // Noted again, a text is kept as the newest.
    seen.Note(L"一", kB, LineMark{1, 0}, 8);
    seen.Note(L"四", kA, LineMark{1, 0}, 8);
    EXPECT_EQ(seen.NewLines(L"一", kB, LineMark{1, 0}, 8), 0);
    EXPECT_EQ(seen.NewLines(L"二", kA, LineMark{1, 0}, 8), 1);
}

BuyerRef InConversation(const IdentitySnapshot& hashes, const wchar_t* conversation) {
    BuyerRef ref(hashes);
    ref.conversation = conversation;
    return ref;
}

TEST(SameBuyer, LookAlikesShareTheHashesButNotTheConversation) {
    static const struct {
        const char* name;
        BuyerRef a, b;
        bool same;
    } cases[] = {
        {"the same hashes, the same conversation", InConversation(kA, L""), InConversation(kADrifted, L""), true},
        {"the same hashes, a look-alike's conversation", InConversation(kA, L""), InConversation(kA, L"#2"), false},
        {"two look-alikes' conversations", InConversation(kA, L"#2"), InConversation(kA, L"#3"), false},
        {"other hashes, the same numbering", InConversation(kA, L"#2"), InConversation(kB, L"#2"), false},
        {"without hashes, one conversation", BuyerRef::OfConversation(L"conv:1"), BuyerRef::OfConversation(L"conv:1"),
         true},
        {"without hashes, two conversations", BuyerRef::OfConversation(L"conv:1"), BuyerRef::OfConversation(L"conv:2"),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameBuyer(c.a, c.b, 8), c.same) << c.name;
}

TEST(ChatContinues, AnEarlierReadGoesOnOrItsPastIsMissing) {
    using L = std::vector<std::wstring>;
    static const struct {
        const char* name;
        L earlier, now;
        bool from_start, hashed;
        bool same;
    } cases[] = {
        {"read again as it was", {L"你好", L"这个锅能用电磁炉吗"}, {L"你好", L"这个锅能用电磁炉吗"}, true, true, true},
        {"a line more below",
         {L"你好", L"这个锅能用电磁炉吗"},
         {L"你好", L"这个锅能用电磁炉吗", L"有小号的吗"},
         true,
         true,
         true},
        {"scrolled: the top line gone",
         {L"你好", L"这个锅能用电磁炉吗"},
         {L"这个锅能用电磁炉吗", L"有小号的吗"},
         false,
         true,
         true},
        {"the same question asked again",
         {L"这个锅能用电磁炉吗"},
         {L"这个锅能用电磁炉吗", L"这个锅能用电磁炉吗"},
         true,
         true,
         true},
        // Look-alike buyers: the same masked name and avatar, the same last words.
        {"a look-alike with only the question, the other had a past",
         {L"你好请问有货吗", L"这个锅能用电磁炉吗"},
         {L"这个锅能用电磁炉吗"},
         true,
         true,
         false},
        {"a look-alike with a past of its own",
         {L"这个锅能用电磁炉吗"},
         {L"昨天下的单", L"这个锅能用电磁炉吗"},
         true,
         true,
         false},
        {"both with only the question: nothing tells",
         {L"这个锅能用电磁炉吗"},
         {L"这个锅能用电磁炉吗"},
         true,
         true,
         true},
        {"scrolled so far only the newest is left",
         {L"你好请问有货吗", L"这个锅能用电磁炉吗"},
         {L"有小号的吗"},
         false,
         true,
         true},
        {"a long line read with one unit otherwise",
         {L"你好请问这款有现货吗", L"这个锅能用电磁炉吗"},
         {L"你好请问这款有现货鸣", L"这个锅能用电磁炉吗", L"有小号的吗"},
         true,
         true,
         true},
        {"a short line with one unit changed is other words", {L"有白色的吗"}, {L"有黑色的吗"}, true, true, false},
        {"its first line read otherwise, another line in common", {L"在吗", L"有小号的吗"},
         {L"在鸣", L"有小号的吗", L"几天能到"}, true, true, true},
        {"nothing read earlier", {}, {L"这个锅能用电磁炉吗"}, true, true, true},
        // Without the hashes many buyers begin alike: a short common line tells nothing.
        {"without hashes, only a greeting in common", {L"在吗", L"多少钱"}, {L"在吗", L"几天到"}, true, false, false},
        {"with hashes, the greeting is enough", {L"在吗", L"多少钱"}, {L"在吗", L"几天到"}, true, true, true},
        {"without hashes, a long line in common",
         {L"这个锅能用电磁炉吗", L"多少钱"},
         {L"这个锅能用电磁炉吗", L"几天到"},
         true,
         false,
         true},
        {"without hashes, read again as it was", {L"在吗", L"多少钱"}, {L"在吗", L"多少钱"}, true, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatContinues(c.earlier, c.from_start, c.now, c.from_start, c.hashed) > 0, c.same) << c.name;
    }
}

TEST(ConversationBook, LookAlikesGetConversationsOfTheirOwnAndKeepThem) {
    ConversationBook book;
    const std::vector<std::wstring> a_past = {L"你好请问有货吗", L"这个锅能用电磁炉吗"};
    const std::vector<std::wstring> b_only = {L"这个锅能用电磁炉吗"};
    const std::wstring a = book.Resolve(kA, a_past, true, 100, 8);
    EXPECT_EQ(a, L"") << "the first conversation of the hashes keeps the plain id";
    const std::wstring b = book.Resolve(kA, b_only, true, 110, 8);
    EXPECT_EQ(b, L"#2");
    // Each keeps its own as it goes on; a drifted picture is the same hashes.
    EXPECT_EQ(book.Resolve(kADrifted, {L"你好请问有货吗", L"这个锅能用电磁炉吗", L"有小号的吗"}, true, 120, 8), a);
    EXPECT_EQ(book.Resolve(kA, {L"这个锅能用电磁炉吗", L"这个锅能用电磁炉吗"}, true, 130, 8), b);
    EXPECT_EQ(book.Resolve(kB, b_only, true, 140, 8), L"") << "other hashes: a first conversation of their own";
    // Without hashes the conversations are numbered among themselves.
    const std::wstring u1 = book.Resolve(kUnknown, a_past, true, 150, 8);
    const std::wstring u2 = book.Resolve(kUnknown, b_only, true, 160, 8);
    EXPECT_EQ(u1.compare(0, 5, L"conv:"), 0);
    EXPECT_NE(u1, u2);
    EXPECT_EQ(book.Resolve(kUnknown, a_past, true, 170, 8), u1);
    // The visitor given to a conversation stays with it.
    book.SetVisitor(kA, b, L"lmj_b", 8);
    EXPECT_EQ(book.VisitorOf(kADrifted, b, 8), L"lmj_b");
    EXPECT_EQ(book.VisitorOf(kA, a, 8), L"");
    EXPECT_TRUE(book.VisitorTaken(L"lmj_b", u1));
    EXPECT_FALSE(book.VisitorTaken(L"lmj_b", b));
}

TEST(ConversationBook, TheLeastRecentGoesBeyondTheCap) {
    ConversationBook book(2);
    const std::wstring first = book.Resolve(kUnknown, {L"今天能发货吗"}, true, 1, 8);
    book.Resolve(kUnknown, {L"尺码偏大吗"}, true, 2, 8);
    book.Resolve(kUnknown, {L"可以开发票吗"}, true, 3, 8);
    EXPECT_EQ(book.Size(), 2u);
    EXPECT_NE(book.Resolve(kUnknown, {L"今天能发货吗"}, true, 4, 8), first) << "forgotten: a new conversation";
}

}  // namespace
}  // namespace lmj
