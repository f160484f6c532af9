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

TEST(SeenMessages, SeenPerBuyerAndByTextOnlyWhereNoBuyerCanBeTold) {
    SeenMessages seen(600);
    seen.Add(L"有白色的吗", kA, 8);
    seen.Add(L"在吗", kUnknown, 8);
    static const struct {
        const char* name;
        const wchar_t* text;
        IdentitySnapshot buyer;
        bool expected;
    } cases[] = {
        {"the buyer who wrote it", L"有白色的吗", kA, true},
        {"the same buyer, drifted", L"有白色的吗", kADrifted, true},
        {"another buyer's identical words are new", L"有白色的吗", kB, false},
        {"read without identity: only the text can be compared", L"有白色的吗", kUnknown, true},
        {"seen without identity counts for every buyer", L"在吗", kB, true},
        {"never seen", L"几天到", kA, false},
    };
    for (const auto& c : cases) EXPECT_EQ(seen.Contains(c.text, c.buyer, 8), c.expected) << c.name;
}

TEST(SeenMessages, EachBuyerOnceAndTheOldestGoesBeyondTheCap) {
    SeenMessages seen(3);
    seen.Add(L"一", kA, 8);
    seen.Add(L"一", kADrifted, 8);
    seen.Add(L"一", kB, 8);
    EXPECT_EQ(seen.Size(), 2u);
    seen.Add(L"二", kA, 8);
    seen.Add(L"三", kA, 8);
    EXPECT_EQ(seen.Size(), 3u);
    EXPECT_FALSE(seen.Contains(L"一", kA, 8)) << "the oldest went";
    EXPECT_TRUE(seen.Contains(L"一", kB, 8));
}

}  // namespace
}  // namespace lmj
