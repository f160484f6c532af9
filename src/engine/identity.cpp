/*
 * Turns the shop and buyer details of an IdentitySnapshot into keys, comparisons and labels.
 * MakeSessionKey uses the hashes as exact text, while SameVisualHash accepts a few differing bits,
 * so two snapshots can count as the same buyer and still have different keys. MakeVisitorId hashes
 * a normalized key into a short id, and the two label functions show the tail of such an id. The
 * functions share no state, so they can be called in any order.
 */
#include "engine/identity.h"

#include <cstdint>
#include <string>

#include "core/simplified.h"
#include "core/text_util.h"
#include "workbench/ocr_text.h"

namespace lmj {
namespace {

constexpr size_t kHashDigits = 16;
constexpr size_t kVisitorIdDigits = 12;
constexpr size_t kTailUnits = 6;
constexpr size_t kNameUnits = 8;
constexpr size_t kVisitorDetailUnits = 14;
constexpr size_t kLabelDetailUnits = 10;
// The shop hash may differ by this many bits more than the buyer hash: a max_dist of 6 allows the
// shop 10.
constexpr int kShopHashExtraBits = 4;
const wchar_t kDefaultPrefix[] = L"lmj";
const wchar_t kEllipsis[] = L"…";

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Counts the low four bits only, enough for the XOR of two hex digits.
int PopCount4(int v) { return (v & 1) + ((v >> 1) & 1) + ((v >> 2) & 1) + ((v >> 3) & 1); }

// The last 6 units of an id, or the whole id when it is shorter than 7.
std::wstring IdTail(const std::wstring& visitor_id) {
    if (visitor_id.size() <= kTailUnits) return visitor_id;
    return visitor_id.substr(visitor_id.size() - kTailUnits);
}

std::wstring CleanPart(const std::wstring& text) { return TrimWhitespace(NormalizeLine(text)); }

std::wstring Cut(const std::wstring& text, size_t units) { return text.size() > units ? text.substr(0, units) : text; }

// "「" + detail + "」", the detail cut to `units` with an ellipsis; empty for an empty detail.
std::wstring QuotedDetail(const std::wstring& detail, size_t units) {
    if (detail.empty()) return std::wstring();
    std::wstring shown = detail.size() > units ? detail.substr(0, units) + kEllipsis : detail;
    return L"「" + shown + L"」";
}

// The 64-bit FNV-1a hash; the multiplication is meant to wrap. The bytes are read as unsigned,
// since a signed byte of 0x80 or more would be sign-extended and flip the high bits. Visitor ids
// are built from this value, so a change here changes them all.
uint64_t Fnv1a64(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

// One hash is enough for a key: a shop alone gives "S|" and a buyer alone "noshop|B". With
// neither, the empty result means that there is no key.
std::wstring MakeSessionKey(const IdentitySnapshot& identity) {
    const std::wstring shop = TrimWhitespace(identity.shop_hash);
    const std::wstring buyer = TrimWhitespace(identity.buyer_hash);
    if (shop.empty() && buyer.empty()) return std::wstring();
    return (shop.empty() ? std::wstring(L"noshop") : shop) + L"|" + buyer;
}

// Counts differing bits, from 0 to 64: the digits "f" and "8" differ in three. The result -1 means
// not comparable, so a caller must test for it before comparing with a limit, or it would pass as
// a very close match.
int VisualHashDistance(const std::wstring& a, const std::wstring& b) {
    if (a.size() != kHashDigits || b.size() != kHashDigits) return -1;
    int bits = 0;
    for (size_t i = 0; i < kHashDigits; ++i) {
        const int va = HexValue(a[i]);
        const int vb = HexValue(b[i]);
        if (va < 0 || vb < 0) return -1;
        bits += PopCount4(va ^ vb);
    }
    return bits;
}

bool SameVisualHash(const IdentitySnapshot& a, const IdentitySnapshot& b, int max_dist) {
    if (a.buyer_hash.empty() || b.buyer_hash.empty()) return false;
    if (max_dist < 0) max_dist = 0;
    const int d = VisualHashDistance(a.buyer_hash, b.buyer_hash);
    if (d < 0 || d > max_dist) return false;
    // The shop is compared only when both sides have a hash; a missing one does not speak against
    // the match, whereas a missing buyer hash does.
    if (!a.shop_hash.empty() && !b.shop_hash.empty()) {
        const int d2 = VisualHashDistance(a.shop_hash, b.shop_hash);
        if (d2 < 0 || d2 > max_dist + kShopHashExtraBits) return false;
    }
    return true;
}

// Traditional characters, ASCII case and white space no longer make a difference afterwards, so "A
// B" and "ab" give the same name.
std::wstring NormalizeName(const std::wstring& text) {
    return RemoveWhitespace(AsciiLower(ToSimplified(NormalizeLine(text))));
}

std::wstring MakeVisitorId(const std::wstring& prefix, const std::wstring& key) {
    std::wstring p = TrimWhitespace(prefix);
    if (p.empty()) p = kDefaultPrefix;
    const uint64_t h = Fnv1a64(WideToUtf8(NormalizeName(key)));
    // Padded with zeros to 16 digits, so the first 12 can be taken even from a small hash value.
    const std::wstring hex = FormatW(L"%016llx", static_cast<unsigned long long>(h));
    return p + L"_" + hex.substr(0, kVisitorIdDigits);
}

std::wstring VisitorDisplayName(const std::wstring& visitor_id, const std::wstring& detail) {
    return L"鹿鸣集买家#" + IdTail(visitor_id) + QuotedDetail(CleanPart(detail), kVisitorDetailUnits);
}

// Gives "[shop]buyer#tail「detail」". Without a shop name the brackets go too, without a nickname
// "买家" stands in, and an empty detail leaves out the quotes. The names are cut to 8 units without
// a mark, the detail to 10 with an ellipsis.
std::wstring SessionDisplayLabel(const IdentitySnapshot& identity, const std::wstring& visitor_id,
                                 const std::wstring& detail) {
    const std::wstring shop = Cut(CleanPart(identity.shop_name), kNameUnits);
    const std::wstring buyer = Cut(CleanPart(identity.buyer_nickname), kNameUnits);
    std::wstring label;
    if (!shop.empty()) label += L"[" + shop + L"]";
    label += buyer.empty() ? std::wstring(L"买家") : buyer;
    label += L"#" + IdTail(visitor_id);
    label += QuotedDetail(CleanPart(detail), kLabelDetailUnits);
    return label;
}

}  // namespace lmj
