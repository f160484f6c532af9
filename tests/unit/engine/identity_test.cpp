/*
 * Checks how a chat is recognised from its visual hashes and how it is named to people. The shop
 * and buyer hashes of an IdentitySnapshot form the session key, and two snapshots count as the
 * same chat when their hashes differ in few enough bits. Separately, a text key is normalised and
 * hashed into a visitor id, whose tail then marks the buyer in the display names. The expected
 * strings are exact, so a change to trimming, cutting or hashing shows up here.
 */
#include "engine/identity.h"

#include <gtest/gtest.h>

#include "core/text_util.h"

namespace lmj {
namespace {

// Leaves the shop name and nickname empty, so results built from it rest on the hashes alone.
IdentitySnapshot Hashes(const wchar_t* shop, const wchar_t* buyer) {
    IdentitySnapshot s;
    s.shop_hash = shop;
    s.buyer_hash = buyer;
    return s;
}

// The key is shop, a bar, then buyer, each trimmed. A missing shop becomes "noshop", a missing
// buyer leaves the bar at the end, and with both missing the key is empty rather than "noshop|".
TEST(MakeSessionKey, HashesOnlyWithNoshopForAMissingShop) {
    EXPECT_EQ(MakeSessionKey(Hashes(L"", L"0123456789abcdef")), L"noshop|0123456789abcdef");
    EXPECT_EQ(MakeSessionKey(Hashes(L"", L"")), L"");
    EXPECT_EQ(MakeSessionKey(Hashes(L"1111111111111111", L"")), L"1111111111111111|");
    EXPECT_EQ(MakeSessionKey(Hashes(L" 1111111111111111\t", L" 0123456789abcdef ")),
              L"1111111111111111|0123456789abcdef");
    // A hash of white space only counts as missing.
    EXPECT_EQ(MakeSessionKey(Hashes(L"  ", L" ")), L"");
    // Names do not take part: a misread shop name or a nickname change keeps the key.
    IdentitySnapshot named = Hashes(L"1111111111111111", L"0123456789abcdef");
    named.shop_name = L"棠溪家居";
    named.buyer_nickname = L"胡***";
    EXPECT_EQ(MakeSessionKey(named), MakeSessionKey(Hashes(L"1111111111111111", L"0123456789abcdef")));
}

// A well-formed hash is exactly 16 hex digits in either case, that is 64 bits. For example F
// against 1 is 1111 against 0001, so 3 bits differ. Anything else gives -1, even when both texts
// are equal, so -1 has to be told apart from a small distance before comparing with a maximum.
TEST(VisualHashDistance, CountsDifferingBitsOfWellFormedHashesOnly) {
    static const struct {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    } cases[] = {
        {L"0000000000000000", L"0000000000000000", 0},
        {L"0000000000000000", L"000000000000000f", 4},
        {L"0000000000000000", L"ffffffffffffffff", 64},
        {L"00000000000000aa", L"00000000000000AA", 0},
        {L"000000000000000F", L"0000000000000001", 3},
        {L"000000000000000", L"0000000000000000", -1},
        {L"00000000000000000", L"00000000000000000", -1},
        {L"000000000000000g", L"0000000000000000", -1},
        {L"0000000000000000", L"xyz", -1},
        {L"", L"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisualHashDistance(c.a, c.b), c.expected) << WideToUtf8(c.a) << " " << WideToUtf8(c.b);
}

// With a maximum of 8 the buyer may differ in 8 bits and the shop in 12. A negative maximum is
// treated as 0, which still leaves the shop its 4 bits. A shop hash missing on one side is left
// out of the comparison, but a malformed one fails it, and the buyer hash must be valid on both
// sides.
TEST(SameVisualHash, BuyerWithinMaxAndShopWithinMaxPlusFour) {
    const IdentitySnapshot base = Hashes(L"0000000000000000", L"0000000000000000");
    static const struct {
        const wchar_t* shop;
        const wchar_t* buyer;
        int max;
        bool expected;
    } cases[] = {
        {L"0000000000000000", L"00000000000000ff", 8, true},    // buyer 8 bits
        {L"0000000000000000", L"00000000000001ff", 8, false},   // buyer 9 bits
        {L"0000000000000fff", L"0000000000000000", 8, true},    // shop 12 bits
        {L"0000000000001fff", L"0000000000000000", 8, false},   // shop 13 bits
        {L"0000000000000000", L"0000000000000001", -3, false},  // max -3 is 0
        {L"0000000000000000", L"0000000000000000", -3, true},
        {L"000000000000000f", L"0000000000000000", -3, true},  // shop 4 = 0 + 4
        {L"00000000000000ff", L"0000000000000000", -3, false},
        {L"", L"0000000000000000", 0, true},                    // no shop hash: buyer alone
        {L"zz", L"0000000000000000", 8, false},                 // malformed shop hash
        {L"0000000000000000", L"not-a-hash-value", 64, false},  // malformed buyer hash
        {L"0000000000000000", L"", 64, false},                  // no buyer hash
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameVisualHash(base, Hashes(c.shop, c.buyer), c.max), c.expected)
            << WideToUtf8(c.shop) << " " << WideToUtf8(c.buyer) << " " << c.max;
        // The order of the two snapshots must not matter, including when only one of them lacks a
        // hash.
        EXPECT_EQ(SameVisualHash(Hashes(c.shop, c.buyer), base, c.max), c.expected);
    }
    // Two empty snapshots are not the same buyer, even at a maximum that would accept 64 differing
    // bits.
    EXPECT_FALSE(SameVisualHash(Hashes(L"", L""), Hashes(L"", L""), 64));
}

TEST(MakeVisitorId, Fnv1aOfTheNormalisedKey) {
    // The id is a prefix, an underscore and the first 12 hex digits of the 64-bit hash. A blank
    // prefix falls back to "lmj", and case and white space in the key make no difference.
    EXPECT_EQ(MakeVisitorId(L"", L"abc"), L"lmj_e71fa2190541");
    EXPECT_EQ(MakeVisitorId(L"lmj", L"ABC"), L"lmj_e71fa2190541");
    EXPECT_EQ(MakeVisitorId(L"  ", L" a b c "), L"lmj_e71fa2190541");
    // With no bytes to hash, FNV-1a returns its starting value cbf29ce484222325, cut here to 12
    // digits. All empty keys under one prefix therefore share one id.
    EXPECT_EQ(MakeVisitorId(L"lmj", L""), L"lmj_cbf29ce48422");
    EXPECT_EQ(MakeVisitorId(L" shop ", L"abc"), L"shop_e71fa2190541");
    // UTF-8 bytes are hashed: CJK keys differ from each other and keep the 12-digit shape.
    const std::wstring a = MakeVisitorId(L"lmj", L"电磁炉可以用吗");
    // Four units for "lmj_" and 12 digits make 16, however long the key is.
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a, MakeVisitorId(L"lmj", L"电 磁 炉 可 以 用 吗"));
    EXPECT_NE(a, MakeVisitorId(L"lmj", L"电磁炉可以用么"));
}

// Besides case and white space, including the ideographic and no-break spaces, traditional
// characters are turned into simplified ones, so both spellings of a name compare equal.
TEST(NormalizeName, CleansLowersAndDropsWhiteSpace) {
    static const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"电 磁 炉", L"电磁炉"},
        {L" Hello World ", L"helloworld"},
        {L"電磁爐可以用嗎", L"电磁炉可以用吗"},
        {L"OK\u3000Thanks\u00a0", L"okthanks"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeName(c.in), c.out) << WideToUtf8(c.in);
}

// The tail is the last 6 units of the id, or the whole id when it is shorter. The detail is
// trimmed, and a blank one drops its brackets too.
TEST(VisitorDisplayName, TailOfTheIdAndADetailOfAtMost14Units) {
    EXPECT_EQ(VisitorDisplayName(L"lmj_0123456789ab", L""), L"鹿鸣集买家#6789ab");
    EXPECT_EQ(VisitorDisplayName(L"abcdef", L""), L"鹿鸣集买家#abcdef");
    EXPECT_EQ(VisitorDisplayName(L"abcdefg", L"  "), L"鹿鸣集买家#bcdefg");
    EXPECT_EQ(VisitorDisplayName(L"lmj_0123456789ab", L" 有赠品吗 "), L"鹿鸣集买家#6789ab「有赠品吗」");
    EXPECT_EQ(VisitorDisplayName(L"id", L"一二三四五六七八九十一二三四"),
              L"鹿鸣集买家#id「一二三四五六七八九十一二三四」");
    // Fifteen units exceed the limit, so 14 are kept and the ellipsis is added after them; 14
    // units pass uncut.
    EXPECT_EQ(VisitorDisplayName(L"id", L"一二三四五六七八九十一二三四五"),
              L"鹿鸣集买家#id「一二三四五六七八九十一二三四…」");
}

// Without a shop name the square brackets are left out, and without a nickname the buyer is shown
// by a general word. Shop and nickname are cut without an ellipsis; only the detail gets one.
TEST(SessionDisplayLabel, ShopAndNicknameCutTo8AndADetailOfAtMost10Units) {
    IdentitySnapshot none;
    EXPECT_EQ(SessionDisplayLabel(none, L"lmj_1d217d007bd5", L""), L"买家#007bd5");

    IdentitySnapshot shop;
    shop.shop_name = L"棠溪家居生活专营店";  // 9 units
    const std::wstring label = SessionDisplayLabel(shop, L"lmj_1d217d007bd5", L"有赠品吗");
    EXPECT_EQ(label, L"[棠溪家居生活专营]买家#007bd5「有赠品吗」");
    // The 25 units are 10 for the bracketed shop, 2 for the buyer word, 1 for the #, 6 for the id
    // tail and 6 for the bracketed detail.
    EXPECT_EQ(label.size(), 25u);

    IdentitySnapshot both;
    both.shop_name = L" 小店 ";
    both.buyer_nickname = L"abcdefghij";
    EXPECT_EQ(SessionDisplayLabel(both, L"v1", L"一二三四五六七八九十一"),
              L"[小店]abcdefgh#v1「一二三四五六七八九十…」");
    // Ten units are exactly the limit and stay whole, while the eleven above lose the last one to
    // the ellipsis.
    EXPECT_EQ(SessionDisplayLabel(both, L"v1", L"一二三四五六七八九十"), L"[小店]abcdefgh#v1「一二三四五六七八九十」");
}

}  // namespace
}  // namespace lmj
