#pragma once
// Who the open conversation is with, told from the screen alone: the shop and buyer regions'
// visual hashes and recognised names, and the keys, visitor ids and display names made from
// them. Pure functions: no capture, no OCR, no lock.

#include <string>

namespace lmj {

struct IdentitySnapshot {
    std::wstring shop_name;       // a recognised line of the shop region, or empty
    std::wstring buyer_nickname;  // a recognised line of the buyer region, or empty
    std::wstring shop_hash;       // 16 lower-case hex digits, empty when that capture failed
    std::wstring buyer_hash;      // 16 lower-case hex digits, empty when that capture failed
};

// The conversation key: (trimmed shop hash, or "noshop") + "|" + trimmed buyer hash; empty
// when both hashes are empty. Names play no part, so OCR misreadings do not split a buyer.
std::wstring MakeSessionKey(const IdentitySnapshot& identity);

// True when both identities carry a buyer hash within max_dist bits of each other (a negative
// max_dist counts as 0) and, when both carry a shop hash, those are within max_dist + 4 bits.
bool SameVisualHash(const IdentitySnapshot& a, const IdentitySnapshot& b, int max_dist);

// Differing bits of two 16-hex-digit hashes (either case), 0 ... 64; -1 when either is malformed.
int VisualHashDistance(const std::wstring& a, const std::wstring& b);

// (trimmed prefix, or "lmj") + "_" + the first 12 hex digits of the 64-bit FNV-1a hash of the
// UTF-8 bytes of NormalizeName(key).
std::wstring MakeVisitorId(const std::wstring& prefix, const std::wstring& key);

// The key form of a name or line: NormalizeLine, ToSimplified, A-Z lowered, white space removed.
std::wstring NormalizeName(const std::wstring& text);

// "鹿鸣集买家#" + the id's last 6 units, then "「" + the cleaned detail (14 units, "…" when cut)
// + "」" when there is a detail.
std::wstring VisitorDisplayName(const std::wstring& visitor_id, const std::wstring& detail);

// "[shop]" (8 units, when read) + nickname (8 units) or "买家" + "#" + the id's last 6 units,
// then "「" + the cleaned detail (10 units, "…" when cut) + "」" when there is a detail.
std::wstring SessionDisplayLabel(const IdentitySnapshot& identity, const std::wstring& visitor_id,
                                 const std::wstring& detail);

}  // namespace lmj
